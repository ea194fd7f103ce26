#pragma once
// Why a file could not be written, in the operator's words: a full disk, a missing folder or a
// folder without write permission said as such, where the library's own text may be a bare
// "Unknown error" (a full disk found only when the written file is closed).
#include <cstdint>
#include <filesystem>
#include <string>

namespace kx {

// `needed` is the size of the file that was being written; `fallback` the library's text, used
// when none of the known causes is found.
std::string write_failure_reason(const std::filesystem::path& path, std::uintmax_t needed,
                                 const std::string& fallback);

}  // namespace kx
