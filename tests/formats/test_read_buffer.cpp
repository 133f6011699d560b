// Read buffers sized to what a file still holds.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <unistd.h>

#include "FormatFiles.h"
#include "formats/TextIo.h"

// Each case first reads alreadyRead bytes and then expects the bytes still left plus one, held to
// the cap. For example, 300 bytes with 100 already read gives 300 - 100 + 1 = 201, and 0 bytes
// gives 1. With a cap of 1000, 998 bytes gives 999, while 999 bytes and 2000 bytes both stop at
// 1000.
TEST(ReadBufferSize, WhatTheFileStillHoldsAndOneByteAtMostTheCap) {
    struct Case {
        std::size_t length, alreadyRead, cap, expected;
    } cases[] = {
        {300, 0, 1 << 20, 301}, {300, 100, 1 << 20, 201}, {300, 300, 1 << 20, 1},
        {0, 0, 1 << 20, 1},     {2000, 0, 1000, 1000},    {999, 0, 1000, 1000},
        {998, 0, 1000, 999},
    };
    const std::string path = formattest::TempPath("readbuffer.bin");
    for (const Case& c : cases) {
        formattest::WriteBytes(path, std::string(c.length, 'x'));
        std::FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        std::string skip(c.alreadyRead, '\0');
        ASSERT_EQ(std::fread(&skip[0], 1, c.alreadyRead, f), c.alreadyRead);
        EXPECT_EQ(formatio::ReadBufferSize(f, c.cap), c.expected) << c.length << " " << c.alreadyRead;
        std::fclose(f);
    }
    std::remove(path.c_str());
}

// Neither a pipe nor /dev/null gives a remaining length to subtract from, and for both the test
// expects the cap itself.
TEST(ReadBufferSize, NoLengthToGoByIsTheCap) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::FILE* f = ::fdopen(fds[0], "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(formatio::ReadBufferSize(f, 4096), 4096u);
    std::fclose(f);
    ::close(fds[1]);
    std::FILE* dev = std::fopen("/dev/null", "rb");
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(formatio::ReadBufferSize(dev, 4096), 4096u);
    std::fclose(dev);
}
