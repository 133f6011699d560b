#include "formats/TextIo.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <locale>
#include <sstream>
#include <system_error>

#include <locale.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace formatio {

namespace {

locale_t CLocale() {
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c;
}

// strtod/strtof in the C locale on a copy of [b, e): the fallback for values
// from_chars reports out of range, where atof gives infinity or zero.
template <class T>
T StrtoInC(const char* b, const char* e) {
    std::string copy(b, e);
    locale_t c = CLocale();
    if constexpr (std::is_same_v<T, float>) {
        return c != static_cast<locale_t>(0) ? strtof_l(copy.c_str(), nullptr, c) : std::strtof(copy.c_str(), nullptr);
    } else {
        return c != static_cast<locale_t>(0) ? strtod_l(copy.c_str(), nullptr, c) : std::strtod(copy.c_str(), nullptr);
    }
}

template <class T>
T ParsePrefix(const char* b, const char* e, std::size_t& used) {
    used = 0;
    const char* p = b;
    if (p < e && *p == '+') {
        ++p;
        if (p < e && *p == '-') return T(0);  // "+-" is no number
    }
    T v = T(0);
    std::from_chars_result r = std::from_chars(p, e, v, std::chars_format::general);
    if (r.ec == std::errc::invalid_argument) return T(0);
    if (r.ec == std::errc::result_out_of_range) v = StrtoInC<T>(p, r.ptr);
    used = static_cast<std::size_t>(r.ptr - b);
    return v;
}

}  // namespace

// The buffer grows with what is written, up to about a chunk: a small file
// costs no chunk-sized buffer.
Writer::Writer(FILE* f) : f_(f) {}

void Writer::put(const void* data, std::size_t n) {
    buf_.append(static_cast<const char*>(data), n);
    if (buf_.size() >= kChunk) flush();
}

void Writer::put(const char* s) { put(s, std::strlen(s)); }

bool Writer::flush() {
    if (!buf_.empty()) {
        if (std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size()) failed_ = true;
        buf_.clear();
    }
    if (std::fflush(f_) != 0) failed_ = true;
    return !failed_;
}

void AppendFixed(std::string& out, double v, int decimals) {
    char tmp[400];
    std::to_chars_result r = std::to_chars(tmp, tmp + sizeof tmp, v, std::chars_format::fixed, decimals);
    if (r.ec == std::errc()) {
        out.append(tmp, r.ptr);
        return;
    }
    // Too long for the buffer (about 1e300 and beyond): let printf size it.
    int n = std::snprintf(nullptr, 0, "%.*f", decimals, v);
    if (n <= 0) return;
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(&big[0], big.size(), "%.*f", decimals, v);
    big.resize(static_cast<std::size_t>(n));
    out += big;
}

void AppendInt(std::string& out, long long v) {
    char tmp[24];
    std::to_chars_result r = std::to_chars(tmp, tmp + sizeof tmp, v);
    out.append(tmp, r.ptr);
}

std::string SecondsText(double seconds) {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << seconds;
    return s.str();
}

void PrintLine(const std::string& text) {
    std::cout << text;
    std::cout.flush();
}

std::FILE* OpenToRead(const char* path, const char* mode) {
    std::FILE* f = std::fopen(path, mode);
    struct stat st;
    if (f && fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fclose(f);
        errno = EISDIR;
        return nullptr;
    }
    return f;
}

int ReadAllBytes(FILE* f, std::string& bytes) {
    bytes.clear();
    // A regular file is read in one go; anything else (or a file that grows
    // meanwhile) in steps. The length only sizes the buffer, and only a
    // regular file's length counts: a seek to the end of a directory answers
    // with 2^63 - 1.
    std::size_t step = std::size_t{1} << 16;
    struct stat st;
    const off_t here = ftello(f);
    if (here >= 0 && fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > here)
        step = static_cast<std::size_t>(st.st_size - here) + 1;
    for (;;) {
        const std::size_t old = bytes.size();
        const std::size_t kStep = step;
        bytes.resize(old + kStep);
        const std::size_t got = std::fread(&bytes[old], 1, kStep, f);
        bytes.resize(old + got);
        if (got < kStep) {
            if (std::ferror(f)) return -1;
            break;
        }
        step = std::max(step, std::size_t{1} << 20);
    }
    return 0;
}

void NormalizeText(std::string& text) {
    // Editors on Windows start UTF-8 files with a byte-order mark; it is no
    // part of the first line.
    std::size_t from = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    // "\r\n" and a lone "\r" (classic Mac files) both end a line as "\n".
    char* d = text.empty() ? nullptr : &text[0];
    const char* s = d + from;
    const char* end = d + text.size();
    char* out = d;
    while (s < end) {
        const char* cr = static_cast<const char*>(std::memchr(s, '\r', static_cast<std::size_t>(end - s)));
        if (!cr) {
            if (out != s) std::memmove(out, s, static_cast<std::size_t>(end - s));
            out += end - s;
            break;
        }
        const std::size_t run = static_cast<std::size_t>(cr - s);
        if (out != s) std::memmove(out, s, run);
        out += run;
        if (cr + 1 < end && cr[1] == '\n') {
            s = cr + 1;  // drop the '\r'; the '\n' is copied with the next run
        } else {
            *out++ = '\n';
            s = cr + 1;
        }
    }
    text.resize(static_cast<std::size_t>(out - d));
}

int ReadAll(FILE* f, std::string& text) {
    if (ReadAllBytes(f, text) != 0) return -1;
    NormalizeText(text);
    return 0;
}

int ReadFileText(const char* path, std::string& text) {
    File file(path, "rb");
    if (!file) return -1;
    return ReadAll(file.get(), text) != 0 ? -1 : 0;
}

double ParseDoublePrefix(const char* b, const char* e, std::size_t& used) { return ParsePrefix<double>(b, e, used); }

float ParseFloatPrefix(const char* b, const char* e, std::size_t& used) { return ParsePrefix<float>(b, e, used); }

std::int64_t ParseIntPrefix(const char* b, const char* e, std::size_t& used) {
    used = 0;
    const char* p = b;
    bool negative = false;
    if (p < e && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    const char* digits = p;
    constexpr std::uint64_t kLimit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::uint64_t v = 0;
    bool saturated = false;
    for (; p < e && *p >= '0' && *p <= '9'; ++p) {
        if (v > (kLimit - static_cast<std::uint64_t>(*p - '0')) / 10) saturated = true;
        if (!saturated) v = v * 10 + static_cast<std::uint64_t>(*p - '0');
    }
    if (p == digits) return 0;
    used = static_cast<std::size_t>(p - b);
    if (saturated) return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
}

void TextCursor::skipSpace() {
    while (p_ < end_ && IsSpace(*p_)) ++p_;
}

void TextCursor::skipBlanks() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t')) ++p_;
}

bool TextCursor::word(const char*& b, const char*& e, std::size_t maxLength) {
    skipSpace();
    if (p_ >= end_) return false;
    b = p_;
    const char* limit = static_cast<std::size_t>(end_ - p_) > maxLength ? p_ + maxLength : end_;
    while (p_ < limit && !IsSpace(*p_)) ++p_;
    e = p_;
    return true;
}

template <class T, class Parse>
bool TextCursor::readNumber(T& v, Parse parse) {
    skipSpace();
    std::size_t used = 0;
    const T x = parse(p_, end_, used);
    if (used == 0) return false;
    v = x;
    p_ += used;
    return true;
}

bool TextCursor::readDouble(double& v) { return readNumber(v, ParseDoublePrefix); }
bool TextCursor::readFloat(float& v) { return readNumber(v, ParseFloatPrefix); }
bool TextCursor::readInt(std::int64_t& v) { return readNumber(v, ParseIntPrefix); }

void TextCursor::skipLine(std::size_t limit) {
    const std::size_t left = static_cast<std::size_t>(end_ - p_);
    const std::size_t span = left < limit ? left : limit;
    const char* nl = static_cast<const char*>(std::memchr(p_, '\n', span));
    p_ = nl ? nl + 1 : p_ + span;
}

}  // namespace formatio
