/*
 * Checks the trelvix readers that turn text into numbers. ParseInt and ParseInt64 skip leading
 * blanks, take an optional sign and decimal digits, and stop at the first other character. They
 * give 0 when no digit comes or the text is null, and clamp to their type's range instead of
 * overflowing. ParseDouble reads as atof does, hex floats included, turning overflow into infinity
 * and underflow into zero. The locale test puts back the C locale when it ends.
 */
#include "app/NumberText.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <string>

#include "platform/Platform.h"

namespace {

using trelvix::ParseDouble;
using trelvix::ParseInt;
using trelvix::ParseInt64;

TEST(NumberText, IntegersReadLikeAtoiWithinRange) {
    struct Case {
        const char* text;
        int value;
    };
    // Where reading stops: "2.7" and "1e3" end at the dot and the e, "0x10" ends at the x after
    // its 0, and "2147483648", one past INT_MAX, clamps to INT_MAX.
    const Case cases[] = {
        {"42", 42},          {"  -7", -7},         {"\t+3x", 3},     {"2.7", 2},
        {"1e3", 1},          {"abc", 0},           {"", 0},          {"-", 0},
        {"0x10", 0},         {"007", 7},           {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},                   {"-2147483648", INT_MIN},
        {"-2147483649", INT_MIN},                  {"99999999999999999999999", INT_MAX},
        {"-99999999999999999999999", INT_MIN},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseInt(c.text), c.value) << "\"" << c.text << "\"";
    EXPECT_EQ(ParseInt(nullptr), 0);
}

TEST(NumberText, SixtyFourBitIntegersSaturate) {
    EXPECT_EQ(ParseInt64("10"), 10);
    EXPECT_EQ(ParseInt64(" 3000000000 s"), 3000000000LL);
    EXPECT_EQ(ParseInt64("9223372036854775807"), INT64_MAX);
    EXPECT_EQ(ParseInt64("9223372036854775808"), INT64_MAX);
    EXPECT_EQ(ParseInt64("-9223372036854775809"), INT64_MIN);
    EXPECT_EQ(ParseInt64("ten"), 0);
}

TEST(NumberText, DoublesReadLikeAtof) {
    struct Case {
        const char* text;
        double value;
    };
    const Case cases[] = {
        {"0.01", 0.01}, {"  -2.5e-3", -2.5e-3}, {"1e-4xyz", 1e-4}, {"5", 5.0},   {".5", 0.5},
        {"abc", 0.0},   {"", 0.0},              {"1,5", 1.0},      {"+7.", 7.0}, {"0x1p3", 8.0},
    };
    for (const Case& c : cases) EXPECT_EQ(ParseDouble(c.text), c.value) << "\"" << c.text << "\"";
    EXPECT_EQ(ParseDouble(nullptr), 0.0);
    // Out of range: infinity, never undefined behaviour.
    EXPECT_TRUE(std::isinf(ParseDouble("1e999")));
    EXPECT_GT(ParseDouble("1e999"), 0.0);
    EXPECT_TRUE(std::isinf(ParseDouble("-1e999")));
    EXPECT_EQ(ParseDouble("1e-999"), 0.0);
}

TEST(NumberText, DecimalPointSurvivesTheJapaneseLocale) {
    platform::SetJapaneseLocale();
    EXPECT_EQ(ParseDouble("3.25"), 3.25);
    EXPECT_EQ(ParseInt("12"), 12);
    // Puts back the C locale so later tests in this process do not read numbers under the Japanese
    // settings.
    std::setlocale(LC_ALL, "C");
}

}  // namespace
