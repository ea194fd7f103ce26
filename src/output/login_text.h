#pragma once
// What in the typed login makes it impossible to send: FTP carries the account and the password
// each on one command line, so a line break or another control character in them (a password
// pasted with its newline) would end the line early. The client refuses such a login with a bare
// error number; this says why, without ever quoting the password.
#include <string>
#include <string_view>

namespace kx {

// Control characters would end an FTP command line early and start another one.
bool has_control_character(std::string_view text);

// Empty when neither text holds anything that cannot be sent.
std::string login_refusal_reason(const std::string& account, const std::string& password);

}  // namespace kx
