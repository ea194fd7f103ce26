#include "output/write_failure.h"

#include <unistd.h>

#include <system_error>

namespace kx {

namespace {

// A new file takes whole blocks and the file system keeps some for itself: a write that failed
// with less than this beyond the file's own size free is taken as a full disk.
constexpr std::uintmax_t block_slack = 64 * 1024;

}  // namespace

std::string write_failure_reason(const std::filesystem::path& path, std::uintmax_t needed,
                                 const std::string& fallback) {
    std::filesystem::path folder = path.parent_path();
    if (folder.empty()) folder = ".";
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        return "フォルダがありません: " + folder.string();
    }
    if (::access(folder.c_str(), W_OK) != 0) {
        return "フォルダに書き込む権限がありません: " + folder.string();
    }
    const std::filesystem::space_info space = std::filesystem::space(folder, error);
    if (!error && space.available < needed + block_slack) {
        return "ディスクがいっぱいです（空き " + std::to_string(space.available / 1024) +
               " KB、必要 " + std::to_string((needed + 1023) / 1024) + " KB）";
    }
    return fallback;
}

}  // namespace kx
