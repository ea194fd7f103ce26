#include "settings/text_encoding.h"

#include <iconv.h>

#include <cerrno>

namespace kx {

namespace {

// glibc's CP932 is the Windows code page itself, with the NEC and IBM extensions Windows writes
// (plain Shift_JIS lacks them); Latin-1 maps every byte to one character and back.
const char* iconv_name(TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::shift_jis:
            return "CP932";
        case TextEncoding::latin1:
            return "ISO-8859-1";
        case TextEncoding::utf8:
            break;
    }
    return "UTF-8";
}

std::optional<std::string> convert(std::string_view bytes, const char* from, const char* to) {
    iconv_t converter = ::iconv_open(to, from);
    if (converter == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string out;
    std::string input(bytes);
    char* in_at = input.data();
    std::size_t in_left = input.size();
    char buffer[1024];
    bool ok = true;
    while (in_left > 0) {
        char* out_at = buffer;
        std::size_t out_left = sizeof buffer;
        const std::size_t done = ::iconv(converter, &in_at, &in_left, &out_at, &out_left);
        out.append(buffer, sizeof buffer - out_left);
        if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
            ok = false;  // EILSEQ: not valid here; EINVAL: cut off in the middle of a character
            break;
        }
    }
    ::iconv_close(converter);
    if (!ok) return std::nullopt;
    return out;
}

}  // namespace

const char* encoding_name(TextEncoding encoding) {
    switch (encoding) {
        case TextEncoding::shift_jis:
            return "Shift-JIS";
        case TextEncoding::latin1:
            return "Latin-1";
        case TextEncoding::utf8:
            break;
    }
    return "UTF-8";
}

bool valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        int follow = 0;
        char32_t value = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            follow = 1, value = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            follow = 2, value = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            follow = 3, value = lead & 0x07;
        } else {
            return false;
        }
        if (i + static_cast<std::size_t>(follow) >= bytes.size()) return false;
        for (int k = 1; k <= follow; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            value = value << 6 | (next & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((follow == 2 && value < 0x800) || (follow == 3 && value < 0x10000) ||
            (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
            return false;
        }
        i += static_cast<std::size_t>(follow) + 1;
    }
    return true;
}

TextEncoding detect_encoding(std::string_view bytes) {
    if (valid_utf8(bytes)) return TextEncoding::utf8;
    if (decode_text(bytes, TextEncoding::shift_jis)) return TextEncoding::shift_jis;
    return TextEncoding::latin1;
}

std::optional<std::string> decode_text(std::string_view bytes, TextEncoding encoding) {
    if (encoding == TextEncoding::utf8) {
        if (!valid_utf8(bytes)) return std::nullopt;
        return std::string(bytes);
    }
    return convert(bytes, iconv_name(encoding), "UTF-8");
}

std::optional<std::string> encode_text(std::string_view text, TextEncoding encoding) {
    if (!valid_utf8(text)) return std::nullopt;
    if (encoding == TextEncoding::utf8) return std::string(text);
    std::optional<std::string> bytes = convert(text, "UTF-8", iconv_name(encoding));
    // Some characters have a form in code page 932 that reads back as another character; such a
    // text would change on its next reading, so it has no form at all.
    if (!bytes || decode_text(*bytes, encoding) != std::string(text)) return std::nullopt;
    return bytes;
}

}  // namespace kx
