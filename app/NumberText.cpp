#include "app/NumberText.h"

#include <climits>
#include <cstdlib>
#include <locale.h>

namespace trelvix {

namespace {

// The global locale may be the Japanese one; numbers must always use '.'.
locale_t CLocale() {
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return loc;
}

}  // namespace

double ParseDouble(const char* text) {
    if (!text) return 0.0;
    locale_t loc = CLocale();
    return loc ? strtod_l(text, nullptr, loc) : std::strtod(text, nullptr);
}

std::int64_t ParseInt64(const char* text) {
    if (!text) return 0;
    // strtoll saturates at LLONG_MIN/LLONG_MAX on overflow instead of wrapping.
    locale_t loc = CLocale();
    long long v = loc ? strtoll_l(text, nullptr, 10, loc) : std::strtoll(text, nullptr, 10);
    return static_cast<std::int64_t>(v);
}

int ParseInt(const char* text) {
    std::int64_t v = ParseInt64(text);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

}  // namespace trelvix
