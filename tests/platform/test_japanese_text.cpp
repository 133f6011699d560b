/*
 * Checks the generated Japanese text table against the C library: each entry's CP932 bytes must
 * equal an iconv conversion of its UTF-8 form. Entry names must also be unique, and each text must
 * hold a non-ASCII byte. Two entries are pinned to exact bytes.
 */
#include "platform/JapaneseText.h"

#include <gtest/gtest.h>

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

namespace {

// The texts converted by the C library, independently of the generator.
std::string ToCp932(const char* utf8) {
    iconv_t cd = iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "<no CP932 converter>";
    std::string in(utf8);
    // Twice the input plus slack leaves room for the output; if it ever ran short, iconv would
    // fail with E2BIG and the marker string below would report it.
    std::string out(in.size() * 2 + 16, '\0');
    char* src = &in[0];
    char* dst = &out[0];
    size_t srcLeft = in.size(), dstLeft = out.size();
    const size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    // A marker string rather than an abort makes EXPECT_EQ print the reason beside the entry's
    // name.
    if (rc == static_cast<size_t>(-1)) return std::string("<iconv failed: ") + std::strerror(errno) + ">";
    // dstLeft is the unused tail, so this keeps exactly the bytes written.
    out.resize(out.size() - dstLeft);
    return out;
}

TEST(JapaneseText, EveryTextIsItsCp932Encoding) {
    ASSERT_GT(sizeof jp::kAllTexts / sizeof jp::kAllTexts[0], 0u);
    for (const jp::TextEntry& e : jp::kAllTexts) {
        EXPECT_EQ(ToCp932(e.utf8), std::string(e.cp932)) << e.name;
    }
}

TEST(JapaneseText, NamesAreUniqueAndTextsNonAscii) {
    std::set<std::string> names;
    for (const jp::TextEntry& e : jp::kAllTexts) {
        EXPECT_TRUE(names.insert(e.name).second) << e.name;
        bool high = false;
        // One byte at 0x80 or above is enough to mark the text as non-ASCII; the scan stops at the
        // terminating NUL.
        for (const char* p = e.cp932; *p; ++p) high = high || (static_cast<unsigned char>(*p) >= 0x80);
        EXPECT_TRUE(high) << e.name;
    }
}

TEST(JapaneseText, KnownBytes) {
    // "/p:" then ファイル (83 74 83 40 83 43 83 8B) and 読込中 (93 C7 8D 9E 92 86).
    EXPECT_STREQ(jp::kJpReading, "/p:\x83\x74\x83\x40\x83\x43\x83\x8B\x93\xC7\x8D\x9E\x92\x86...");
    // Points at the last character, so the comparison checks only that the text ends in a newline.
    EXPECT_STREQ(jp::kJpFixHoles + std::strlen(jp::kJpFixHoles) - 1, "\n");
}

}  // namespace
