// Numbers from command-line text, read the way atoi/atof read them (leading
// blanks skipped, the longest leading number taken, 0 when there is none),
// but always in the C locale and without undefined behaviour on overflow.
#pragma once

#include <cstdint>

namespace trelvix {

// A double as strtod reads it in the C locale; an overflow gives +-HUGE_VAL
// (infinity), an underflow the tiny value strtod returns.
double ParseDouble(const char* text);

// An int: the decimal integer strtoll reads, clamped to [INT_MIN, INT_MAX].
// "2.7" gives 2, "abc" gives 0, "99999999999" gives INT_MAX.
int ParseInt(const char* text);

// A signed 64-bit decimal integer as strtoll reads it (saturating at the
// limits on overflow).
std::int64_t ParseInt64(const char* text);

}  // namespace trelvix
