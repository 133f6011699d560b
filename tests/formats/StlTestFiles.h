// Scratch files of the format tests.
#pragma once

#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

namespace stltest {

// A path in the test's temporary folder, unique to this process.
inline std::string TempPath(const std::string& name) {
    return ::testing::TempDir() + "trelvix_stl_" + std::to_string(::getpid()) + "_" + name;
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace stltest
