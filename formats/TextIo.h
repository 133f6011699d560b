// File and text helpers the mesh readers and writers share: an fopen/fclose
// pair, a buffered writer that remembers failures, whole-file reading with
// every line end turned into "\n", and a cursor over the text that reads
// words and numbers the way the C library's scanf/atof read them in the C
// locale, without locale lookups or per-character calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include <locale.h>

#include "mesh/PolySoup.h"

namespace formatio {

// Numbers are always read and written with '.', whatever locale the program set.
class ScopedCLocale {
public:
    ScopedCLocale() {
        static locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
        if (cLocale != static_cast<locale_t>(0)) previous_ = uselocale(cLocale);
    }
    ~ScopedCLocale() {
        if (previous_ != static_cast<locale_t>(0)) uselocale(previous_);
    }
    ScopedCLocale(const ScopedCLocale&) = delete;
    ScopedCLocale& operator=(const ScopedCLocale&) = delete;

private:
    locale_t previous_ = static_cast<locale_t>(0);
};

// fopen for reading that refuses a directory: it opens on Linux, but every
// read of it fails and a seek to its end answers with a huge length.
// Null (errno EISDIR) for a directory.
std::FILE* OpenToRead(const char* path, const char* mode);

// fopen/fclose pair that cannot leak on an early return.
class File {
public:
    File(const char* path, const char* mode)
        : f_(!path ? nullptr : mode[0] == 'r' ? OpenToRead(path, mode) : std::fopen(path, mode)) {}
    ~File() {
        if (f_) std::fclose(f_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    FILE* get() const { return f_; }
    explicit operator bool() const { return f_ != nullptr; }
    // Closes now; false when buffered data could not be written.
    bool close() {
        if (!f_) return false;
        int rc = std::fclose(f_);
        f_ = nullptr;
        return rc == 0;
    }

private:
    FILE* f_;
};

// Buffered writer that remembers whether any write failed.
class Writer {
public:
    explicit Writer(FILE* f);
    void put(const void* data, std::size_t n);
    void put(const char* s);
    void put(char c) { put(&c, 1); }
    // Flushes the buffer and the stream; false when anything failed so far.
    bool flush();
    bool ok() const { return !failed_ && !std::ferror(f_); }

private:
    static constexpr std::size_t kChunk = 1 << 20;
    FILE* f_;
    std::string buf_;
    bool failed_ = false;
};

// Appends v in fixed-point notation with `decimals` digits after the point,
// exactly as printf's "%.*f" writes it in the C locale.
void AppendFixed(std::string& out, double v, int decimals);
void AppendInt(std::string& out, long long v);

// Seconds in the stream's default format (6 significant digits).
std::string SecondsText(double seconds);
// Writes text to standard output and flushes it.
void PrintLine(const std::string& text);

// Reads the rest of an open file into bytes as they are. 0, or -1 on a read
// error. Grows with what the file holds, never with what it claims; reads a
// pipe or a device in steps.
int ReadAllBytes(FILE* f, std::string& bytes);
// Text as the readers take it: a leading UTF-8 byte-order mark dropped, and
// every line end ("\r\n", "\n" or a lone "\r") made a "\n".
void NormalizeText(std::string& text);
// ReadAllBytes, then NormalizeText.
int ReadAll(FILE* f, std::string& text);
// Opens path and reads all of it as ReadAll does. 0, or -1 when the file
// cannot be opened or read.
int ReadFileText(const char* path, std::string& text);

// Runs a reader or writer; an allocation failure escaping it (also a size
// beyond what a container can hold) is reported with prefix on standard
// error and becomes -10.
template <class Fn>
int CatchOutOfMemory(const char* prefix, Fn&& fn);

// [b, e) equals keyword (lower case) without regard to ASCII case.
// Inline, so that a literal keyword's length is known where it is compared.
inline bool EqualsKeywordIgnoreCase(const char* b, const char* e, const char* keyword) {
    const std::size_t n = std::strlen(keyword);
    if (static_cast<std::size_t>(e - b) != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = b[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != keyword[i]) return false;
    }
    return true;
}

inline bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// atof over [b, e): the longest leading number, 0 when there is none; out of
// range gives the infinity or zero strtod gives. Sets used to the characters
// taken (0 when no number).
double ParseDoublePrefix(const char* b, const char* e, std::size_t& used);
float ParseFloatPrefix(const char* b, const char* e, std::size_t& used);
// Optional sign and decimal digits; saturates at the int64 range.
std::int64_t ParseIntPrefix(const char* b, const char* e, std::size_t& used);

// A read position in text held in memory.
class TextCursor {
public:
    TextCursor(const char* b, const char* e) : p_(b), end_(e) {}

    bool atEnd() const { return p_ >= end_; }
    // The next character, or -1 at the end.
    int peek() const { return p_ < end_ ? static_cast<unsigned char>(*p_) : -1; }
    void advance() {
        if (p_ < end_) ++p_;
    }

    // Skips white space (line ends included) and takes the next word of at
    // most maxLength characters; the rest of a longer word stays for the next
    // call. False at the end of the text.
    bool word(const char*& b, const char*& e, std::size_t maxLength = 1023);
    // Skips white space (line ends included) and reads a number as scanf's
    // "%lf", "%f" or "%d" would; false when none can be read (nothing taken).
    bool readDouble(double& v);
    bool readFloat(float& v);
    bool readInt(std::int64_t& v);
    // Skips at most limit characters, up to and including the next '\n'.
    void skipLine(std::size_t limit = 1024);
    // Skips blanks and tabs, not line ends.
    void skipBlanks();

private:
    template <class T, class Parse>
    bool readNumber(T& v, Parse parse);
    void skipSpace();
    const char* p_;
    const char* end_;
};

template <class Fn>
int CatchOutOfMemory(const char* prefix, Fn&& fn) {
    try {
        return fn();
    } catch (const std::bad_alloc& e) {
        Vornmesh::ReportOutOfMemory(prefix, e);
        return -10;
    } catch (const std::length_error& e) {
        Vornmesh::ReportOutOfMemory(prefix, e);
        return -10;
    }
}

}  // namespace formatio
