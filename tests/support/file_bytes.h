#pragma once
// Whole files as bytes, for the tests that check what arrived on a server or on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace kx::test {

// The file's bytes; empty when it cannot be read.
inline std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Compares two files without printing megabytes when they differ.
inline ::testing::AssertionResult same_bytes(const std::filesystem::path& arrived,
                                             const std::filesystem::path& local) {
    const std::string a = file_bytes(arrived), b = file_bytes(local);
    if (a == b) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << arrived << " has " << a.size() << " bytes, " << local << " has " << b.size();
}

// `size` bytes that are not all alike, the same for the same seed.
inline std::string varied_bytes(std::size_t size, unsigned seed = 1) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; i += 4) {
        const std::uint32_t word = random();
        std::memcpy(bytes.data() + i, &word, std::min<std::size_t>(4, size - i));
    }
    return bytes;
}

}  // namespace kx::test
