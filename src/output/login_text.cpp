/*
 * Finds control bytes in the typed account and password and builds a refusal message that names
 * which of the two holds one, without quoting either.
 */
#include "output/login_text.h"

#include <string_view>

namespace kx {

bool has_control_character(std::string_view text) {
    for (const unsigned char c : text) {
        // Bytes 0x80 and above pass, so UTF-8 letters are never counted as control characters.
        if (c < 0x20 || c == 0x7F) return true;
    }
    return false;
}

std::string login_refusal_reason(const std::string& account, const std::string& password) {
    const bool bad_account = has_control_character(account);
    const bool bad_password = has_control_character(password);
    if (!bad_account && !bad_password) return {};
    const std::string which = bad_account && bad_password ? "アカウントとパスワード"
                              : bad_account               ? "アカウント"
                                                          : "パスワード";
    return which + "に改行などの制御文字があり、FTPでは送れません（入力し直して下さい）";
}

}  // namespace kx
