/*
 * Parses the server box into a protocol, a host with an optional port, and a normalized folder,
 * and returns empty for anything it cannot fully account for. parse_server_text trims spaces,
 * strips one scheme matched without regard to case, and splits off the folder at the first slash.
 * It then checks either a bracketed literal of hex digits, colons and dots, or a plain host of
 * host characters. The port must be 1 to 65535, and every folder segment must hold only folder
 * characters. folder_in_server_text turns a refusal into an empty folder.
 */
#include "output/server_text.h"

#include <algorithm>

namespace kx {

bool is_host_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '-' || c == '_';
}

namespace {

// Folder names may be in any script (UTF-8 bytes pass); what would change the URL's meaning or
// break a quoted remote command does not.
bool is_folder_character(unsigned char c) {
    // Space, every byte below it and DEL are refused, so a folder can hold no blanks or control
    // bytes.
    if (c < 0x21 || c == 0x7F) return false;
    switch (c) {
        case '%':
        case '?':
        case '#':
        case '@':
        case '\\':
        case '"':
        case '\'':
        case ';':
            return false;
        default:
            return true;
    }
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        // Only the text side is lowered, so every prefix passed in must already be lower case.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<ServerText> parse_server_text(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    ServerText result;
    bool scheme = true;
    if (starts_with_ignoring_case(text, "ftps://")) {
        result.protocol = ServerProtocol::ftps;
        text.remove_prefix(7);
    } else if (starts_with_ignoring_case(text, "ftp://")) {
        text.remove_prefix(6);
    } else if (starts_with_ignoring_case(text, "sftp://")) {
        result.protocol = ServerProtocol::sftp;
        text.remove_prefix(7);
    } else {
        scheme = false;
    }

    std::string_view folder;
    if (const auto slash = text.find('/'); slash != std::string_view::npos) {
        folder = text.substr(slash);
        text = text.substr(0, slash);
        // Without a scheme only a lone trailing slash passes: "host/" gives the host with no
        // folder, while "host/dir" is refused.
        if (!scheme && folder != "/") return std::nullopt;
    }

    std::string_view host = text, port;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        // A close bracket at index 1 means "[]" with nothing inside, which is refused.
        if (close == std::string_view::npos || close < 2) return std::nullopt;
        for (char c : text.substr(1, close - 1))
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                  c == ':' || c == '.'))
                return std::nullopt;
        // The brackets stay part of host_and_port, as in "[::1]:21".
        host = text.substr(0, close + 1);
        std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            port = rest.substr(1);
            if (port.empty()) return std::nullopt;
        }
    } else {
        // The first colon splits off the port, so "a:b:c" fails later because the port "b:c" is
        // not all digits.
        const auto colon = text.find(':');
        if (colon != std::string_view::npos) {
            host = text.substr(0, colon);
            port = text.substr(colon + 1);
            if (port.empty()) return std::nullopt;
        }
        if (host.empty()) return std::nullopt;
        for (char c : host)
            if (!is_host_character(c)) return std::nullopt;
    }
    // Five digits at most keeps port_number small. The typed digits are kept as they stand, so
    // "host:00021" passes (21) and is stored as "host:00021".
    if (port.size() > 5) return std::nullopt;
    long port_number = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return std::nullopt;
        port_number = port_number * 10 + (c - '0');
    }
    if (!port.empty() && (port_number < 1 || port_number > 65535)) return std::nullopt;
    result.host_and_port = std::string(host);
    if (!port.empty()) result.host_and_port += ":" + std::string(port);

    // "/site//live/" is "/site/live"; "/" alone names no folder.
    for (std::size_t i = 0; i < folder.size();) {
        if (folder[i] == '/') {
            ++i;
            continue;
        }
        // Slashes are skipped above, so each part here is non-empty and ends at the next slash or
        // at the end of the text.
        const auto end = std::min(folder.find('/', i), folder.size());
        const std::string_view part = folder.substr(i, end - i);
        for (unsigned char c : part)
            if (!is_folder_character(c)) return std::nullopt;
        result.folder += "/" + std::string(part);
        i = end;
    }
    return result;
}

std::string folder_in_server_text(std::string_view text) {
    const auto parsed = parse_server_text(text);
    return parsed ? parsed->folder : std::string{};
}

}  // namespace kx
