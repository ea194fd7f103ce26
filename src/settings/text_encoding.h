#pragma once
// The encodings a settings file's texts may come in. Files written on Japanese Windows hold
// Shift-JIS (code page 932); files written here hold UTF-8; anything else is taken byte for byte
// as Latin-1, so no file is ever unreadable. Inside the program every text is UTF-8.
#include <optional>
#include <string>
#include <string_view>

namespace kx {

enum class TextEncoding { utf8, shift_jis, latin1 };

// "UTF-8", "Shift-JIS", "Latin-1": for messages.
const char* encoding_name(TextEncoding encoding);

// The first of UTF-8, Shift-JIS and Latin-1 that reads all of `bytes`.
TextEncoding detect_encoding(std::string_view bytes);

// `bytes` in `encoding` as UTF-8; empty when they are not valid there.
std::optional<std::string> decode_text(std::string_view bytes, TextEncoding encoding);

// UTF-8 `text` as bytes in `encoding`; empty when a character has no form there that reads back
// as the same character.
std::optional<std::string> encode_text(std::string_view text, TextEncoding encoding);

bool valid_utf8(std::string_view bytes);

}  // namespace kx
