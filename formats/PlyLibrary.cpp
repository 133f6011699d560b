// The PLY file library behind formats/PlyLibrary.h: header parsing and
// writing, the value-by-value read loop with its callbacks, and the value
// writer. Files are read and written through large blocks; binary values are
// decoded from the block in place, big-endian ones with their bytes reversed.
#include "formats/PlyLibrary.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "formats/TextIo.h"

// One property as read from the header or added for writing. type is PLY_LIST for a list, and then
// length_type and value_type hold the entry types; for a scalar both stay PLY_NONE. read_cb, pdata
// and idata are set by ply_set_read_cb and copied into the argument before each callback.
struct t_ply_property_ {
    std::string name;
    e_ply_type type = PLY_NONE;
    e_ply_type length_type = PLY_NONE;
    e_ply_type value_type = PLY_NONE;
    p_ply_read_cb read_cb = nullptr;
    void* pdata = nullptr;
    long idata = 0;
};

// ninstances is the count from the element line. The properties are read and written in header
// order, all of them once for each instance.
struct t_ply_element_ {
    std::string name;
    long ninstances = 0;
    std::deque<t_ply_property_> properties;  // deque: pointers stay valid while it grows
};

// One argument is refilled before each callback throughout ReadData. value_index is -1 when value
// is a list's length, 0 and up for list entries, and 0 for a scalar, whose length is 1.
struct t_ply_argument_ {
    p_ply_element element = nullptr;
    long instance_index = 0;
    p_ply_property property = nullptr;
    long length = 0;
    long value_index = 0;
    double value = 0.0;
    void* pdata = nullptr;
    long idata = 0;
};

namespace {

// Read block of 1 << 20 = 1048576 bytes; ReadBlockFor picks less for a smaller regular file. The
// write block is 1 << 18 = 262144 bytes.
constexpr std::size_t kBlock = std::size_t{1} << 20;
constexpr std::size_t kWriteBlock = std::size_t{1} << 18;
// readLine gives -1 when a header line reaches this many bytes and one more non-end byte follows,
// which bounds a header line's memory.
constexpr std::size_t kMaxHeaderLine = 8192;
// An ascii data word may have at most this many bytes; word buffers hold one more for the
// terminating NUL.
constexpr std::size_t kMaxWord = 256;

// The names follow the order of e_ply_type, which TypeOfName and the header writer index directly.
// The second eight are other spellings of the first eight, so BaseType's t & 7 gives uchar the
// storage kind of uint8.
const char* const kTypeNames[] = {"int8",  "uint8", "int16",  "uint16", "int32", "uint32",
                                  "float32", "float64", "char", "uchar", "short", "ushort",
                                  "int",   "uint",  "float",  "double", "list"};

// Every named type except the list.
bool IsScalarType(int t) { return t >= PLY_INT8 && t <= PLY_DOUBLE; }
// The eight storage kinds: both spellings of a type share one.
int BaseType(int t) { return t & 7; }
// Bytes per storage kind, indexed by BaseType: int8/uint8 1, int16/uint16 2, int32/uint32/float32
// 4, float64 8.
const std::size_t kTypeSize[8] = {1, 1, 2, 2, 4, 4, 4, 8};

// Looks at the first byte in memory of the 16-bit value 1, which is 1 only on a little-endian
// host.
bool HostIsLittleEndian() {
    const std::uint16_t one = 1;
    unsigned char b;
    std::memcpy(&b, &one, 1);
    return b == 1;
}

// NewHandle falls back to this when the caller gives no callback.
void DefaultErrorCallback(p_ply, const char* message) { std::fprintf(stderr, "RPly: %s\n", message); }

// Names from a file go into messages with control and non-ASCII bytes masked.
std::string Printable(const std::string& s) {
    // Keeps at most 64 bytes, masks bytes under 0x20 and from 0x7F up as '?', and marks a cut: a
    // 100-byte name comes out as 64 bytes plus "...".
    std::string out = s.substr(0, 64);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F) c = '?';
    if (s.size() > 64) out += "...";
    return out;
}

// IsBlank splits header words; IsSpace splits ascii data words, so a data word also ends at a line
// end.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A valid name for an element or property: non-empty, no white space.
bool IsValidName(const char* s) {
    // The header writer joins words with single spaces, so a name with white space would not read
    // back as one word.
    if (!s || !*s) return false;
    for (; *s; ++s)
        if (IsSpace(*s)) return false;
    return true;
}

}  // namespace

// One handle either reads or writes. Reading: ply_open, ply_read_header, ply_set_read_cb for the
// wanted properties, ply_read once, ply_close. Writing: ply_create, the add calls,
// ply_write_header, one ply_write per value in header order, ply_close. buf is the input block
// (bytes pos..end still unread) or the output block (end bytes pending).
struct t_ply_ {
    FILE* fp = nullptr;
    bool writing = false;
    int mode = -1;  // the file's storage mode (resolved: never PLY_DEFAULT)
    // Binary values are byte-reversed because the file's order differs from the host's; always
    // false for ascii.
    bool swap = false;
    // A deque, so the element pointers handed out by ply_get_next_element stay valid while
    // elements are appended.
    std::deque<t_ply_element_> elements;
    // Texts without their keyword, in file or call order.
    std::deque<std::string> comments;
    std::deque<std::string> obj_infos;
    p_ply_error_cb error_cb = DefaultErrorCallback;
    void* pdata = nullptr;
    long idata = 0;
    // Set once the header is parsed or written; gates ply_read and ends ply_add_* calls.
    bool headerDone = false;
    // Set at the start of ply_read, so a second call returns 0 even after a failed first one.
    bool readDone = false;
    bool failed = false;  // a write failed: later writes and the close report it

    std::unique_ptr<unsigned char[]> buf;  // not zero-filled: only bytes read or put are used
    std::size_t bufSize = 0;
    std::size_t pos = 0, end = 0;
    // Both flags are sticky: once either is set, fill reads nothing more.
    bool eof = false, ioError = false;

    // Write cursor: element, instance, property, list entries still to come
    // (-1: the property's first value, a scalar or a list length, comes next).
    std::size_t wElement = 0;
    // wInstance counts instances of the current element; wProperty indexes that element's
    // properties.
    long wInstance = 0;
    std::size_t wProperty = 0;
    long wListLeft = -1;
    // An ascii value after the first of its line gets a leading space; reset at each line end.
    bool lineStarted = false;

    // Handle errors pass this handle; only NewHandle's out-of-memory report passes null, as no
    // handle exists yet.
    void error(const std::string& message) {
        if (error_cb) error_cb(this, message.c_str());
    }

    // --- input ---
    bool fill() {
        // Nothing is read after end of file or an error, so every later call returns false at
        // once.
        if (eof || ioError) return false;
        // Unread bytes move to the block's front, so a value split across reads lies whole in the
        // block: with 3 bytes left and a 4-byte value due, those 3 move to offset 0 and fread
        // appends the rest.
        if (pos < end) std::memmove(buf.get(), buf.get() + pos, end - pos);
        end -= pos;
        pos = 0;
        std::size_t got = std::fread(buf.get() + end, 1, bufSize - end, fp);
        // Zero bytes means an error when ferror says so and end of file otherwise.
        if (got == 0) {
            if (std::ferror(fp)) ioError = true;
            else eof = true;
            return false;
        }
        end += got;
        return true;
    }
    // Next byte, -1 at end of file or on a read error.
    int getByte() {
        // Refills only when every byte of the block has been used.
        if (pos == end && !fill()) return -1;
        return buf[pos++];
    }
    // Header lines end as the magic line does. A carriage return alone is
    // then the end of every line; taken line by line it could not be told
    // from a CR LF whose LF is the first byte of binary data.
    bool crLineEnds = false;
    // One header line without its end ("\r\n", "\n", or "\r" alone when the
    // magic line ends so): 1, 0 at end of file, -1 too long.
    int readLine(std::string& line, bool magicLine = false) {
        line.clear();
        for (;;) {
            int c = getByte();
            // A last line without an end still counts; only nothing left gives 0.
            if (c < 0) return line.empty() ? 0 : 1;
            if (c == '\n') break;
            if (c == '\r' && (crLineEnds || magicLine)) {
                if (magicLine) {
                    // After the magic line's CR the next byte decides: an LF makes CR LF the line
                    // end, anything else makes a lone CR end every later header line.
                    const int next = getByte();
                    if (next != '\n') {
                        crLineEnds = true;
                        if (next >= 0) --pos;  // the byte just read is still in the block
                    }
                }
                return 1;
            }
            // Checked before appending, so a line of exactly kMaxHeaderLine bytes is accepted.
            if (line.size() >= kMaxHeaderLine) return -1;
            line.push_back(static_cast<char>(c));
        }
        // With LF line ends, a CR before the LF is dropped here, so CR LF headers give words
        // without a trailing CR.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return 1;
    }
    // Drops a UTF-8 byte-order mark at the start of the file, as some editors write.
    void skipByteOrderMark() {
        // Fills until three bytes are ready or the file ends; a file under three bytes keeps its
        // bytes and gets no mark check.
        while (end - pos < 3 && fill()) {
        }
        if (end - pos >= 3 && std::memcmp(buf.get() + pos, "\xEF\xBB\xBF", 3) == 0) pos += 3;
    }
    // Next ascii word: 1, 0 at end of file, -1 longer than kMaxWord.
    int readWord(char (&word)[kMaxWord + 1], std::size_t& len) {
        int c;
        do {
            // Leading white space is skipped; the end of the file before any word gives 0.
            c = getByte();
            if (c < 0) return 0;
        } while (IsSpace(static_cast<char>(c)));
        len = 0;
        do {
            // Checked before storing, so a 256-byte word is taken and a 257th byte makes the read
            // fail.
            if (len >= kMaxWord) return -1;
            word[len++] = static_cast<char>(c);
            // Reads from the block directly while bytes remain, and through getByte when a refill
            // is due; the white-space byte ending the word is consumed.
            if (pos < end) {
                c = buf[pos++];
            } else {
                c = getByte();
            }
        } while (c >= 0 && !IsSpace(static_cast<char>(c)));
        word[len] = '\0';
        return 1;
    }

    // One value of a scalar type from the data; false on end of file or bad data.
    bool readValue(int type, double& value, bool& atEnd);

    // --- output ---
    bool flushOut() {
        // Once a write has failed nothing more is written, so ply_close reports the failure.
        if (failed) return false;
        if (end > 0 && std::fwrite(buf.get(), 1, end, fp) != end) {
            failed = true;
            error("Error writing to file");
            return false;
        }
        end = 0;
        return true;
    }
    bool put(const void* data, std::size_t n) {
        // Pending bytes are flushed first when the new ones do not fit, so the file keeps the
        // order of the puts.
        if (bufSize - end < n && !flushOut()) return false;
        // Only reached after the flush above, as bufSize - end < n held, so no pending byte is
        // overtaken.
        if (n > bufSize) {  // larger than the whole block: straight through
            if (std::fwrite(data, 1, n, fp) == n) return true;
            failed = true;
            error("Error writing to file");
            return false;
        }
        std::memcpy(buf.get() + end, data, n);
        end += n;
        return true;
    }
    bool put(const std::string& s) { return put(s.data(), s.size()); }
};

namespace {

// Copies through a byte array, so a value at any offset of the block is read without an aligned
// access.
template <typename T>
T Decode(const unsigned char* p, bool swap) {
    unsigned char b[sizeof(T)];
    if (swap) {
        // Reversed for a foreign byte order: bytes 01 02 read as int16 on a host of the other
        // order give 0x0102 = 258.
        for (std::size_t i = 0; i < sizeof(T); ++i) b[i] = p[sizeof(T) - 1 - i];
    } else {
        std::memcpy(b, p, sizeof(T));
    }
    T v;
    std::memcpy(&v, b, sizeof(T));
    return v;
}

// Whole-word integer of [lo, hi]; an optional '+' is allowed.
bool ParseInteger(const char* w, std::size_t len, long long lo, long long hi, double& value) {
    const char* b = w;
    const char* e = w + len;
    // A leading '+' is skipped; a '-' after it ("+-5") is refused, and a plain leading '-' is left
    // to from_chars.
    if (b < e && *b == '+') ++b;
    if (b == e || (*b == '-' && b != w)) return false;
    long long v = 0;
    auto r = std::from_chars(b, e, v);
    // The whole word must be the number and within [lo, hi]: "300" fails for uint8 and "12a" fails
    // everywhere.
    if (r.ec != std::errc() || r.ptr != e || v < lo || v > hi) return false;
    value = static_cast<double>(v);
    return true;
}

// A float property holds a float, in an ascii file as in a binary one. Beyond
// the float range the value rounds as IEEE narrowing does, to the largest
// float or to an infinity, without an out-of-range conversion.
double RoundToFloat(double v) {
    const double largest = std::numeric_limits<float>::max();
    // Only finite values beyond the largest float take this branch, where the cast would be out of
    // range: under the hex bound the result is the largest float, at or above it an infinity, with
    // the input's sign.
    if (std::isfinite(v) && std::fabs(v) > largest)
        return std::copysign(std::fabs(v) < 0x1.ffffffp127 ? largest : HUGE_VAL, v);
    // Within range the cast rounds to the nearest float: 0.1 becomes the float nearest 0.1.
    return static_cast<double>(static_cast<float>(v));
}

// Whole-word real number as strtod reads it in the C locale: overflow gives
// an infinity, underflow a tiny or zero value.
bool ParseReal(const char* w, std::size_t len, double& value) {
    const char* b = w;
    const char* e = w + len;
    if (b < e && *b == '+') ++b;
    // from_chars takes no '+', so one is skipped; "+-1" and "++1" are refused.
    if (b == e || (*b == '-' && b != w) || *b == '+') return false;
    auto r = std::from_chars(b, e, value);
    if (r.ptr != e) return false;
    // On overflow or underflow from_chars leaves value unset, so strtod, which accepts the whole
    // word with its sign, gives the infinity or tiny value.
    if (r.ec == std::errc::result_out_of_range) {
        char* stop = nullptr;
        value = std::strtod(w, &stop);  // rare: the word is NUL-terminated
        return stop == e;
    }
    return r.ec == std::errc();
}

}  // namespace

bool t_ply_::readValue(int type, double& value, bool& atEnd) {
    atEnd = false;
    const int base = BaseType(type);
    // Binary: the value's bytes are taken from the block, refilling once when too few remain.
    if (mode != PLY_ASCII) {
        const std::size_t n = kTypeSize[base];
        const unsigned char* p;
        if (end - pos >= n) {
            p = buf.get() + pos;
            pos += n;
        } else {
            // A value cut off by the file's end sets atEnd, so ReadData reports an unexpected end;
            // after a read error atEnd stays false.
            if (!fill() || end - pos < n) {
                atEnd = !ioError;
                return false;
            }
            p = buf.get() + pos;
            pos += n;
        }
        // Each kind goes to double exactly: uint32 bytes FF FF FF FF give 4294967295.0.
        switch (base) {
            case 0: value = static_cast<std::int8_t>(p[0]); break;
            case 1: value = p[0]; break;
            case 2: value = Decode<std::int16_t>(p, swap); break;
            case 3: value = Decode<std::uint16_t>(p, swap); break;
            case 4: value = Decode<std::int32_t>(p, swap); break;
            case 5: value = Decode<std::uint32_t>(p, swap); break;
            case 6: value = Decode<float>(p, swap); break;
            default: value = Decode<double>(p, swap); break;
        }
        return true;
    }
    char word[kMaxWord + 1];
    std::size_t len = 0;
    int r = readWord(word, len);
    if (r == 0) {
        atEnd = !ioError;
        return false;
    }
    // A word over kMaxWord bytes is bad data, not the file's end.
    if (r < 0) return false;
    switch (base) {
        case 0: return ParseInteger(word, len, -128, 127, value);
        case 1: return ParseInteger(word, len, 0, 255, value);
        case 2: return ParseInteger(word, len, -32768, 32767, value);
        case 3: return ParseInteger(word, len, 0, 65535, value);
        case 4: return ParseInteger(word, len, INT32_MIN, INT32_MAX, value);
        case 5: return ParseInteger(word, len, 0, UINT32_MAX, value);
        case 6:
            if (!ParseReal(word, len, value)) return false;
            // Rounded so an ascii float property yields the same value as a binary one would.
            value = RoundToFloat(value);
            return true;
        default: return ParseReal(word, len, value);
    }
}

namespace {

// Splits a header line into words at blanks and tabs.
std::vector<std::string> Words(const std::string& line) {
    // Runs of blanks count as one separator; leading and trailing blanks give no empty words.
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && IsBlank(line[i])) ++i;
        if (i == line.size()) break;
        std::size_t j = i;
        while (j < line.size() && !IsBlank(line[j])) ++j;
        out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

// The text after the keyword and its blank ("comment text").
std::string RestAfterKeyword(const std::string& line, const char* keyword) {
    // The keyword is the line's first word, so its first occurrence is found. One blank is
    // dropped: "comment  a" gives " a", and "comment" alone gives "".
    std::size_t i = line.find(keyword);
    i = i == std::string::npos ? line.size() : i + std::strlen(keyword);
    if (i < line.size() && IsBlank(line[i])) ++i;
    return line.substr(i);
}

// Exact and case-sensitive over the scalar names only, so "list" or "Float" give PLY_NONE.
int TypeOfName(const std::string& name) {
    for (int t = PLY_INT8; t <= PLY_DOUBLE; ++t)
        if (name == kTypeNames[t]) return t;
    return PLY_NONE;
}

bool ParseCount(const std::string& word, long& count) {
    const char* b = word.data();
    const char* e = b + word.size();
    if (b < e && *b == '+') ++b;
    long v = 0;
    auto r = std::from_chars(b, e, v);
    // A '+' is allowed, any '-' is refused (also "-0"), and the digits must fill the word and fit
    // a long.
    if (b == e || *b == '-' || r.ec != std::errc() || r.ptr != e) return false;
    count = v;
    return true;
}

// A handle with its block, or null (reported, errno ENOMEM) when memory is short.
p_ply NewHandle(p_ply_error_cb error_cb, long idata, void* pdata, std::size_t block) {
    // The handle owns its block; on failure no handle exists, so the callback gets null.
    if (!error_cb) error_cb = DefaultErrorCallback;
    try {
        std::unique_ptr<t_ply_> ply(new t_ply_);
        ply->error_cb = error_cb;
        ply->idata = idata;
        ply->pdata = pdata;
        ply->buf.reset(new unsigned char[block]);
        ply->bufSize = block;
        return ply.release();
    } catch (const std::bad_alloc&) {
        error_cb(nullptr, "Out of memory");
        errno = ENOMEM;
        return nullptr;
    }
}

// A small file needs no full block.
std::size_t ReadBlockFor(const char* name) {
    struct stat st;
    // For a regular file under one block the block is its size plus one byte, but at least 4096: a
    // 1000-byte file gets 4096, a 100000-byte file 100001. The first fread then takes the whole
    // file and the next finds the end. Anything else, or a failed stat, gets kBlock.
    if (name && ::stat(name, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
        static_cast<unsigned long long>(st.st_size) < kBlock)
        return std::max<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, 4096);
    return kBlock;
}

// errno is set so callers can tell memory shortage from other failures.
void OutOfMemory(p_ply ply) {
    if (ply) ply->error("Out of memory");
    errno = ENOMEM;
}

bool ParseHeader(p_ply ply) {
    std::string line;
    // The mark is dropped before the magic line, which must then be exactly "ply" once its line
    // end is removed.
    ply->skipByteOrderMark();
    int r = ply->readLine(line, true);
    if (r <= 0 || line != "ply") {
        ply->error("Not a PLY file. Expected magic number 'ply'");
        return false;
    }
    bool haveFormat = false;
    for (;;) {
        r = ply->readLine(line);
        if (r == 0) {
            ply->error("Unexpected end of file in the header");
            return false;
        }
        if (r < 0) {
            ply->error("Header line too long");
            return false;
        }
        std::vector<std::string> w = Words(line);
        // Blank header lines are skipped.
        if (w.empty()) continue;
        const std::string& key = w[0];
        if (key == "end_header") {
            if (w.size() != 1) {
                ply->error("Unexpected token '" + Printable(w[1]) + "'");
                return false;
            }
            if (!haveFormat) {
                ply->error("Missing format line");
                return false;
            }
            return true;
        }
        if (key == "format") {
            // One format line of exactly three words; the version word is not checked.
            if (haveFormat || w.size() != 3) {
                ply->error("Invalid format line");
                return false;
            }
            if (w[1] == "ascii") ply->mode = PLY_ASCII;
            else if (w[1] == "binary_little_endian") ply->mode = PLY_LITTLE_ENDIAN;
            else if (w[1] == "binary_big_endian") ply->mode = PLY_BIG_ENDIAN;
            else {
                ply->error("Unsupported format '" + Printable(w[1]) + "'");
                return false;
            }
            // Swap whenever the file is binary and its byte order differs from the host's.
            ply->swap = ply->mode != PLY_ASCII && (ply->mode == PLY_LITTLE_ENDIAN) != HostIsLittleEndian();
            haveFormat = true;
        } else if (key == "comment") {
            ply->comments.push_back(RestAfterKeyword(line, "comment"));
        } else if (key == "obj_info") {
            ply->obj_infos.push_back(RestAfterKeyword(line, "obj_info"));
        } else if (key == "element") {
            // An element line must have exactly three words: keyword, name, count. A repeated name
            // is taken as another element.
            if (w.size() < 3) {
                ply->error("Incomplete element line");
                return false;
            }
            if (w.size() > 3) {
                ply->error("Unexpected token '" + Printable(w[3]) + "'");
                return false;
            }
            long count = 0;
            if (!ParseCount(w[2], count)) {
                ply->error("Number expected for the count of element '" + Printable(w[1]) + "'");
                return false;
            }
            ply->elements.emplace_back();
            ply->elements.back().name = w[1];
            ply->elements.back().ninstances = count;
        } else if (key == "property") {
            // Each property belongs to the last element line before it.
            if (ply->elements.empty()) {
                ply->error("Property before any element");
                return false;
            }
            t_ply_property_ p;
            std::size_t nameAt;
            if (w.size() >= 2 && w[1] == "list") {
                // "property list <length type> <entry type> <name>". Any scalar type is taken as
                // the length type here; ReadData checks each length is a whole number.
                nameAt = 4;
                if (w.size() < 5) {
                    ply->error("Incomplete list property line");
                    return false;
                }
                p.type = PLY_LIST;
                int lt = TypeOfName(w[2]), vt = TypeOfName(w[3]);
                if (lt == PLY_NONE || vt == PLY_NONE) {
                    ply->error("Unknown property type '" + Printable(lt == PLY_NONE ? w[2] : w[3]) + "'");
                    return false;
                }
                p.length_type = static_cast<e_ply_type>(lt);
                p.value_type = static_cast<e_ply_type>(vt);
            } else {
                nameAt = 2;
                if (w.size() < 3) {
                    ply->error("Incomplete property line");
                    return false;
                }
                int t = TypeOfName(w[1]);
                if (t == PLY_NONE) {
                    ply->error("Unknown property type '" + Printable(w[1]) + "'");
                    return false;
                }
                p.type = static_cast<e_ply_type>(t);
            }
            // Words after the name are refused.
            if (w.size() > nameAt + 1) {
                ply->error("Unexpected token '" + Printable(w[nameAt + 1]) + "'");
                return false;
            }
            p.name = w[nameAt];
            ply->elements.back().properties.push_back(std::move(p));
        } else {
            // Any other keyword ends the parse as a failure.
            ply->error("Unexpected token '" + Printable(key) + "'");
            return false;
        }
    }
}

// For example "property 'x' of element 'vertex' number 3".
std::string WhereText(const t_ply_element_& e, const t_ply_property_& p, long instance) {
    return "property '" + Printable(p.name) + "' of element '" + Printable(e.name) + "' number " +
           std::to_string(instance);
}

int ReadData(p_ply ply) {
    t_ply_argument_ arg;
    // Values come element by element, instance by instance, property by property in header order.
    for (t_ply_element_& e : ply->elements) {
        // Such an element gives no bytes to read, whatever its count.
        if (e.properties.empty()) continue;  // nothing to read, whatever the count
        arg.element = &e;
        for (long i = 0; i < e.ninstances; ++i) {
            arg.instance_index = i;
            for (t_ply_property_& p : e.properties) {
                arg.property = &p;
                arg.pdata = p.pdata;
                arg.idata = p.idata;
                double v = 0;
                bool atEnd = false;
                // The message depends on the cause: the file's end, a read error, else the given
                // text about bad data.
                auto fail = [&](const char* what) {
                    if (atEnd) ply->error("Unexpected end of file reading " + WhereText(e, p, i));
                    else if (ply->ioError) ply->error("Error reading the file at " + WhereText(e, p, i));
                    else ply->error(std::string(what) + WhereText(e, p, i));
                    return 0;
                };
                if (p.type != PLY_LIST) {
                    if (!ply->readValue(p.type, v, atEnd)) return fail("Error reading value of ");
                    arg.length = 1;
                    arg.value_index = 0;
                    arg.value = v;
                    // A property without a callback is still read, so later values stay in step; a
                    // callback returning 0 stops the read.
                    if (p.read_cb && !p.read_cb(&arg)) {
                        ply->error("Aborted by user");
                        return 0;
                    }
                    continue;
                }
                if (!ply->readValue(p.length_type, v, atEnd)) return fail("Error reading list length of ");
                // A length must be whole, non-negative and fit a long: 3.5 or -1 fail.
                if (!(v >= 0 && v <= static_cast<double>(std::numeric_limits<long>::max()) && v == std::floor(v)))
                    return fail("Invalid list length of ");
                const long length = static_cast<long>(v);
                arg.length = length;
                // The length call comes first, with value_index -1, also for an empty list, so
                // callbacks see every list begin.
                arg.value_index = -1;
                arg.value = v;
                if (p.read_cb && !p.read_cb(&arg)) {
                    ply->error("Aborted by user");
                    return 0;
                }
                for (long j = 0; j < length; ++j) {
                    if (!ply->readValue(p.value_type, v, atEnd)) return fail("Error reading list entry of ");
                    arg.value_index = j;
                    arg.value = v;
                    if (p.read_cb && !p.read_cb(&arg)) {
                        ply->error("Aborted by user");
                        return 0;
                    }
                }
            }
        }
    }
    return 1;
}

// --- writing ---

std::string FormatLine(int mode) {
    // Always version 1.0; ply_create has already turned PLY_DEFAULT into a byte order.
    switch (mode) {
        case PLY_ASCII: return "format ascii 1.0\n";
        case PLY_BIG_ENDIAN: return "format binary_big_endian 1.0\n";
        default: return "format binary_little_endian 1.0\n";
    }
}

template <typename T>
void Encode(unsigned char* out, T v, bool swap) {
    // Reversed bytes give the other byte order, as Decode reads them.
    unsigned char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    for (std::size_t i = 0; i < sizeof(T); ++i) out[i] = swap ? b[sizeof(T) - 1 - i] : b[i];
}

// One value of a scalar type, range-checked, into the output.
bool PutValue(p_ply ply, int type, double value) {
    const int base = BaseType(type);
    static const double lo[6] = {-128, 0, -32768, 0, -2147483648.0, 0};
    static const double hi[6] = {127, 255, 32767, 65535, 2147483647.0, 4294967295.0};
    double v = value;
    // Integer kinds refuse NaN and infinities, then truncate toward zero before the range check:
    // 255.7 becomes 255 and fits uint8, 256 does not, and -1.5 becomes -1.
    if (base < 6) {
        if (!std::isfinite(v)) return false;
        v = std::trunc(v);
        if (v < lo[base] || v > hi[base]) return false;
    } else if (base == 6 && std::isfinite(v) && std::fabs(v) > static_cast<double>(std::numeric_limits<float>::max())) {
        return false;
    }
    if (ply->mode == PLY_ASCII) {
        char text[64];
        std::size_t n = 0;
        // A leading space separates a value from the one before it on the line.
        if (ply->lineStarted) text[n++] = ' ';
        std::to_chars_result r;
        // Reals as the shortest text that reads back to the same value of
        // the property's type, so an ascii file holds what a binary one does.
        if (base < 6) r = std::to_chars(text + n, text + sizeof text, static_cast<long long>(v));
        else if (base == 6) r = std::to_chars(text + n, text + sizeof text, static_cast<float>(v));
        else r = std::to_chars(text + n, text + sizeof text, v);
        ply->lineStarted = true;
        return ply->put(text, static_cast<std::size_t>(r.ptr - text));
    }
    // Values were range-checked above, so each cast is in range.
    unsigned char b[8];
    switch (base) {
        case 0: b[0] = static_cast<unsigned char>(static_cast<std::int8_t>(v)); break;
        case 1: b[0] = static_cast<unsigned char>(v); break;
        case 2: Encode(b, static_cast<std::int16_t>(v), ply->swap); break;
        case 3: Encode(b, static_cast<std::uint16_t>(v), ply->swap); break;
        case 4: Encode(b, static_cast<std::int32_t>(v), ply->swap); break;
        case 5: Encode(b, static_cast<std::uint32_t>(v), ply->swap); break;
        case 6: Encode(b, static_cast<float>(v), ply->swap); break;
        default: Encode(b, v, ply->swap); break;
    }
    return ply->put(b, kTypeSize[base]);
}

// Moves the write cursor past elements that take no values.
void SkipEmptyElements(p_ply ply) {
    // An element with no instances or no properties takes no values; skipping it keeps the cursor
    // on an element that expects the next one, so WriteValue never indexes an empty property list.
    while (ply->wElement < ply->elements.size() &&
           (ply->elements[ply->wElement].ninstances == 0 || ply->elements[ply->wElement].properties.empty()))
        ++ply->wElement;
}

bool WritableHandle(p_ply ply) {
    // Elements, properties and texts added after the header would never reach the file, so they
    // are refused.
    if (!ply || !ply->writing) return false;
    if (ply->headerDone) {
        ply->error("Header already written");
        return false;
    }
    return true;
}

}  // namespace

extern "C" {

p_ply ply_open(const char* name, p_ply_error_cb error_cb, long idata, void* pdata) {
    // Cleared so a caller can check errno for ENOMEM after a null return.
    errno = 0;
    p_ply ply = NewHandle(error_cb, idata, pdata, ReadBlockFor(name));
    if (!ply) return nullptr;
    ply->fp = name ? formatio::OpenToRead(name, "rb") : nullptr;
    if (!ply->fp) {
        // errno from the failed open is kept across the error callback and the delete, so the
        // caller sees its cause.
        int saved = errno;
        ply->error("Unable to open file");
        delete ply;
        errno = saved;
        return nullptr;
    }
    return ply;
}

int ply_read_header(p_ply ply) {
    // The header is read once, on a read handle; after a failure the handle remains and the caller
    // must still close it.
    if (!ply || ply->writing || ply->headerDone) return 0;
    errno = 0;
    try {
        if (!ParseHeader(ply)) return 0;
    } catch (const std::bad_alloc&) {
        OutOfMemory(ply);
        return 0;
    }
    ply->headerDone = true;
    return 1;
}

long ply_set_read_cb(p_ply ply, const char* element_name, const char* property_name, p_ply_read_cb read_cb,
                     void* pdata, long idata) {
    // Binds the first element of that name and, in it, the first property of that name. It returns
    // the element's instance count, and 0 when none matches, the same as a matching element with
    // no instances.
    if (!ply || !element_name || !property_name) return 0;
    for (t_ply_element_& e : ply->elements) {
        if (e.name != element_name) continue;
        for (t_ply_property_& p : e.properties) {
            if (p.name != property_name) continue;
            p.read_cb = read_cb;
            p.pdata = pdata;
            p.idata = idata;
            return e.ninstances;
        }
        return 0;
    }
    return 0;
}

int ply_read(p_ply ply) {
    // Runs once, after the header; a second call returns 0.
    if (!ply || ply->writing || !ply->headerDone || ply->readDone) return 0;
    ply->readDone = true;
    errno = 0;
    try {
        return ReadData(ply);
    } catch (const std::bad_alloc&) {
        OutOfMemory(ply);
        return 0;
    }
}

// -1 for a read handle whose header has not been read.
int ply_get_storage_mode(p_ply ply) { return ply && (ply->headerDone || ply->writing) ? ply->mode : -1; }

// Finds last by its address and returns the element after it; null after the last one or for an
// unknown pointer.
p_ply_element ply_get_next_element(p_ply ply, p_ply_element last) {
    if (!ply || ply->elements.empty()) return nullptr;
    if (!last) return &ply->elements.front();
    for (std::size_t i = 0; i + 1 < ply->elements.size(); ++i)
        if (&ply->elements[i] == last) return &ply->elements[i + 1];
    return nullptr;
}

p_ply_property ply_get_next_property(p_ply_element element, p_ply_property last) {
    if (!element || element->properties.empty()) return nullptr;
    if (!last) return &element->properties.front();
    for (std::size_t i = 0; i + 1 < element->properties.size(); ++i)
        if (&element->properties[i] == last) return &element->properties[i + 1];
    return nullptr;
}

// Compares addresses, so last must be a pointer this handle returned, not an equal copy of the
// text.
static const char* NextText(const std::deque<std::string>& list, const char* last) {
    if (list.empty()) return nullptr;
    if (!last) return list.front().c_str();
    for (std::size_t i = 0; i + 1 < list.size(); ++i)
        if (list[i].c_str() == last) return list[i + 1].c_str();
    return nullptr;
}

const char* ply_get_next_comment(p_ply ply, const char* last) { return ply ? NextText(ply->comments, last) : nullptr; }

const char* ply_get_next_obj_info(p_ply ply, const char* last) {
    return ply ? NextText(ply->obj_infos, last) : nullptr;
}

// Like the other getters, a null output pointer is skipped and a null handle or argument gives 0.
int ply_get_element_info(p_ply_element element, const char** name, long* ninstances) {
    if (!element) return 0;
    if (name) *name = element->name.c_str();
    if (ninstances) *ninstances = element->ninstances;
    return 1;
}

int ply_get_property_info(p_ply_property property, const char** name, e_ply_type* type, e_ply_type* length_type,
                          e_ply_type* value_type) {
    if (!property) return 0;
    if (name) *name = property->name.c_str();
    if (type) *type = property->type;
    if (length_type) *length_type = property->length_type;
    if (value_type) *value_type = property->value_type;
    return 1;
}

int ply_get_ply_user_data(p_ply ply, void** pdata, long* idata) {
    if (!ply) return 0;
    if (pdata) *pdata = ply->pdata;
    if (idata) *idata = ply->idata;
    return 1;
}

int ply_get_argument_element(p_ply_argument argument, p_ply_element* element, long* instance_index) {
    if (!argument) return 0;
    if (element) *element = argument->element;
    if (instance_index) *instance_index = argument->instance_index;
    return 1;
}

int ply_get_argument_property(p_ply_argument argument, p_ply_property* property, long* length,
                              long* value_index) {
    if (!argument) return 0;
    if (property) *property = argument->property;
    if (length) *length = argument->length;
    if (value_index) *value_index = argument->value_index;
    return 1;
}

int ply_get_argument_user_data(p_ply_argument argument, void** pdata, long* idata) {
    if (!argument) return 0;
    if (pdata) *pdata = argument->pdata;
    if (idata) *idata = argument->idata;
    return 1;
}

// 0.0 for a null argument.
double ply_get_argument_value(p_ply_argument argument) { return argument ? argument->value : 0.0; }

p_ply ply_create(const char* name, e_ply_storage_mode storage_mode, p_ply_error_cb error_cb, long idata,
                 void* pdata) {
    errno = 0;
    p_ply ply = NewHandle(error_cb, idata, pdata, kWriteBlock);
    if (!ply) return nullptr;
    ply->writing = true;
    // The mode must lie from PLY_BIG_ENDIAN to PLY_DEFAULT; PLY_DEFAULT becomes the host's byte
    // order.
    if (storage_mode < PLY_BIG_ENDIAN || storage_mode > PLY_DEFAULT) {
        ply->error("Invalid storage mode");
        delete ply;
        return nullptr;
    }
    int mode = storage_mode;
    if (mode == PLY_DEFAULT) mode = HostIsLittleEndian() ? PLY_LITTLE_ENDIAN : PLY_BIG_ENDIAN;
    ply->mode = mode;
    ply->swap = mode != PLY_ASCII && (mode == PLY_LITTLE_ENDIAN) != HostIsLittleEndian();
    // "wb" creates the file or empties an existing one.
    ply->fp = name ? std::fopen(name, "wb") : nullptr;
    if (!ply->fp) {
        int saved = errno;
        ply->error("Unable to create file");
        delete ply;
        errno = saved;
        return nullptr;
    }
    return ply;
}

// A count of zero is allowed: the element appears in the header and takes no values.
int ply_add_element(p_ply ply, const char* name, long ninstances) {
    if (!WritableHandle(ply)) return 0;
    if (!IsValidName(name) || ninstances < 0) {
        ply->error("Invalid element");
        return 0;
    }
    try {
        ply->elements.emplace_back();
        ply->elements.back().name = name;
        ply->elements.back().ninstances = ninstances;
    } catch (const std::bad_alloc&) {
        OutOfMemory(ply);
        return 0;
    }
    return 1;
}

// The property joins the last element added.
static int AddProperty(p_ply ply, const char* name, e_ply_type type, e_ply_type length_type, e_ply_type value_type) {
    if (!WritableHandle(ply)) return 0;
    if (ply->elements.empty()) {
        ply->error("Property before any element");
        return 0;
    }
    if (!IsValidName(name)) {
        ply->error("Invalid property name");
        return 0;
    }
    try {
        t_ply_property_ p;
        p.name = name;
        p.type = type;
        p.length_type = length_type;
        p.value_type = value_type;
        ply->elements.back().properties.push_back(std::move(p));
    } catch (const std::bad_alloc&) {
        OutOfMemory(ply);
        return 0;
    }
    return 1;
}

int ply_add_scalar_property(p_ply ply, const char* name, e_ply_type type) {
    if (ply && !IsScalarType(type)) {
        ply->error("Invalid property type");
        return 0;
    }
    return AddProperty(ply, name, type, PLY_NONE, PLY_NONE);
}

int ply_add_list_property(p_ply ply, const char* name, e_ply_type length_type, e_ply_type value_type) {
    // A list's length is a whole number: its type must be an integer type.
    if (ply && (!IsScalarType(length_type) || BaseType(length_type) >= 6 || !IsScalarType(value_type))) {
        ply->error("Invalid property type");
        return 0;
    }
    return AddProperty(ply, name, PLY_LIST, length_type, value_type);
}

// Each text is written as one header line, so line breaks are refused.
static int AddText(p_ply ply, std::deque<std::string>& list, const char* text) {
    if (!WritableHandle(ply)) return 0;
    if (!text || std::strchr(text, '\n') || std::strchr(text, '\r')) {
        ply->error("Invalid comment");
        return 0;
    }
    try {
        list.emplace_back(text);
    } catch (const std::bad_alloc&) {
        OutOfMemory(ply);
        return 0;
    }
    return 1;
}

int ply_add_comment(p_ply ply, const char* comment) { return ply ? AddText(ply, ply->comments, comment) : 0; }

int ply_add_obj_info(p_ply ply, const char* obj_info) { return ply ? AddText(ply, ply->obj_infos, obj_info) : 0; }

int ply_write_header(p_ply ply) {
    if (!WritableHandle(ply)) return 0;
    try {
        // The whole header is built first and put once: format line, comments, obj_info lines,
        // then elements, whatever order the add calls came in.
        std::string h = "ply\n" + FormatLine(ply->mode);
        for (const std::string& c : ply->comments) h += "comment " + c + "\n";
        for (const std::string& c : ply->obj_infos) h += "obj_info " + c + "\n";
        for (const t_ply_element_& e : ply->elements) {
            h += "element " + e.name + " " + std::to_string(e.ninstances) + "\n";
            for (const t_ply_property_& p : e.properties) {
                if (p.type == PLY_LIST)
                    h += std::string("property list ") + kTypeNames[p.length_type] + " " + kTypeNames[p.value_type] +
                         " " + p.name + "\n";
                else
                    h += std::string("property ") + kTypeNames[p.type] + " " + p.name + "\n";
            }
        }
        h += "end_header\n";
        if (!ply->put(h)) return 0;
    } catch (const std::bad_alloc&) {
        OutOfMemory(ply);
        return 0;
    }
    // Only after the put succeeds; then the cursor moves to the first element that takes values.
    ply->headerDone = true;
    SkipEmptyElements(ply);
    return 1;
}

static int WriteValue(p_ply ply, double value);

int ply_write(p_ply ply, double value) {
    if (!ply || !ply->writing) return 0;
    errno = 0;
    try {
        return WriteValue(ply, value);
    } catch (const std::bad_alloc&) {
        OutOfMemory(ply);
        return 0;
    }
}

// Values come in header order: for each instance of each element, each property gives a scalar, or
// a list length and then its entries. A face with "list uchar int" for a triangle takes 3, a, b,
// c.
static int WriteValue(p_ply ply, double value) {
    if (ply->failed) return 0;
    if (!ply->headerDone) {
        ply->error("Header not written");
        return 0;
    }
    // Every value the header declared has been written.
    if (ply->wElement >= ply->elements.size()) {
        ply->error("Too many values");
        return 0;
    }
    t_ply_element_& e = ply->elements[ply->wElement];
    t_ply_property_& p = e.properties[ply->wProperty];
    bool done;
    if (p.type == PLY_LIST) {
        if (ply->wListLeft < 0) {
            // The length must be a whole non-negative number in range of its type: 300 fails for
            // uchar.
            if (!(value >= 0 && value == std::floor(value)) || !PutValue(ply, p.length_type, value)) {
                // After a failed put the put has already reported, so no second message.
                if (!ply->failed) ply->error("Invalid list length of property '" + p.name + "'");
                return 0;
            }
            ply->wListLeft = static_cast<long>(value);
        } else {
            if (!PutValue(ply, p.value_type, value)) {
                if (!ply->failed) ply->error("Value out of range for property '" + p.name + "'");
                return 0;
            }
            --ply->wListLeft;
        }
        // A length of 0 completes the list at once, with no entries.
        done = ply->wListLeft == 0;
    } else {
        if (!PutValue(ply, p.type, value)) {
            if (!ply->failed) ply->error("Value out of range for property '" + p.name + "'");
            return 0;
        }
        done = true;
    }
    if (!done) return 1;
    // The next property starts with its first value again.
    ply->wListLeft = -1;
    if (++ply->wProperty < e.properties.size()) return 1;
    ply->wProperty = 0;
    // In ascii each instance ends its line.
    if (ply->mode == PLY_ASCII) {
        ply->lineStarted = false;
        if (!ply->put("\n", 1)) return 0;
    }
    // After an element's last instance the cursor moves to the next element that takes values.
    if (++ply->wInstance < e.ninstances) return 1;
    ply->wInstance = 0;
    ++ply->wElement;
    SkipEmptyElements(ply);
    return 1;
}

int ply_close(p_ply ply) {
    if (!ply) return 0;
    int ok = 1;
    // Pending bytes are written, then the stream flushed and closed; any failure gives 0, with a
    // message for the first one only.
    if (ply->writing) {
        if (!ply->flushOut()) ok = 0;
        if (ok && std::fflush(ply->fp) != 0) {
            ply->error("Error writing to file");
            ok = 0;
        }
        if (std::fclose(ply->fp) != 0) {
            if (ok) ply->error("Error closing file");
            ok = 0;
        }
    } else {
        // The result of closing a read file is not checked.
        std::fclose(ply->fp);
    }
    // The handle is freed in every case, so it must not be used after this call.
    delete ply;
    return ok;
}

}  // extern "C"
