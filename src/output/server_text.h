#pragma once
// The server box's text: "host", "host:port", or a URL "ftp://", "ftps://" or "sftp://" with an
// optional port and an optional folder ("sftp://host:2222/site/live/").
#include <optional>
#include <string>
#include <string_view>

namespace kx {

enum class ServerProtocol { ftp, ftps, sftp };

struct ServerText {
    ServerProtocol protocol = ServerProtocol::ftp;
    std::string host_and_port;  // "host", "host:21", "[::1]:21"
    std::string folder;         // "/site/live" without a trailing "/"; empty = none named
};

// Empty where the text names no server this program will talk to: a user or a password in it,
// a query, escapes ("%2F"), blanks, control characters, another protocol. A folder is taken
// only after a scheme ("host/dir" is refused), so a plain host keeps its old meaning.
std::optional<ServerText> parse_server_text(std::string_view text);
// Letters, digits, '.', '-' and '_': what a host name in the server box may hold.
bool is_host_character(char c);

// The folder named in the server text, or empty where it names none (or is not a server text).
std::string folder_in_server_text(std::string_view text);

}  // namespace kx
