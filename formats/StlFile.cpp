#include "formats/StlFile.h"

#include "formats/FiniteCoordinates.h"
#include "formats/TextIo.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <locale>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <locale.h>
#include <sys/stat.h>
#include <sys/types.h>

using formatio::File;
using formatio::IsSpace;
using formatio::PrintLine;
using formatio::ScopedCLocale;
using formatio::SecondsText;
using formatio::Writer;
using Vornmesh::IdList;
using Vornmesh::Point3;
using Vornmesh::PolyFace;
using Vornmesh::PolySoup;

namespace {

constexpr std::int64_t kBinaryHeaderSize = 84;
constexpr std::int64_t kBinaryRecordSize = 50;

// Length of an open file, -1 when it cannot be told.
std::int64_t FileLength(FILE* f) {
    if (fseeko(f, 0, SEEK_END) != 0) return -1;
    off_t size = ftello(f);
    if (size < 0 || fseeko(f, 0, SEEK_SET) != 0) return -1;
    return static_cast<std::int64_t>(size);
}

std::uint32_t ReadU32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint16_t ReadU16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

float ReadF32(const unsigned char* p) {
    std::uint32_t bits = ReadU32(p);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

unsigned char* PutU32(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    p[2] = static_cast<unsigned char>(v >> 16);
    p[3] = static_cast<unsigned char>(v >> 24);
    return p + 4;
}

unsigned char* PutU16(unsigned char* p, std::uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
    return p + 2;
}

// double -> float with IEEE rounding; out-of-range values become infinities
// instead of an undefined conversion.
float NarrowToFloat(double v) {
    const double overflow = 0x1.ffffffp127;  // FLT_MAX plus half an ulp
    if (std::isnan(v)) return std::nanf("");
    if (std::fabs(v) >= overflow) return std::copysign(HUGE_VALF, static_cast<float>(v > 0 ? 1 : -1));
    return static_cast<float>(v);
}

unsigned char* PutF32(unsigned char* p, double v) {
    float f = NarrowToFloat(v);
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return PutU32(p, bits);
}

// "%.8e" with an exponent of at least three digits ("1.50000000e+001"), as
// the files have always been written. Returns the length written to out.
int FormatE8(char* out, std::size_t cap, double v) {
    char tmp[64];
    int n = std::snprintf(tmp, sizeof tmp, "%.8e", v);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof tmp) n = 0;
    std::string s(tmp, static_cast<std::size_t>(n));
    if (std::isfinite(v)) {
        std::size_t e = s.find('e');
        if (e != std::string::npos && e + 2 <= s.size()) {
            std::size_t digits = s.size() - (e + 2);
            if (digits < 3) s.insert(e + 2, 3 - digits, '0');
        }
    }
    std::size_t len = s.size() < cap ? s.size() : cap - 1;
    std::memcpy(out, s.data(), len);
    out[len] = '\0';
    return static_cast<int>(len);
}

void PutE8Triple(Writer& w, const char* prefix, double a, double b, double c) {
    char line[256];
    std::size_t len = std::strlen(prefix);
    std::memcpy(line, prefix, len);
    const double v[3] = {a, b, c};
    for (double x : v) {
        line[len++] = ' ';
        len += static_cast<std::size_t>(FormatE8(line + len, sizeof line - len, x));
    }
    line[len++] = '\r';
    line[len++] = '\n';
    w.put(line, len);
}

// Below this edge component the squared length of the face's cross product
// (at most 192 m^4 for a quadrilateral) stays within the double range.
constexpr double kLargeEdge = 1e75;

// Largest coordinate difference along the edges of a face's corners (3 or 4,
// as inq_F_XYZ gives them); infinity when an edge overflows.
double LargestEdgeComponent(const double* xyz, int count) {
    double largest = 0.0;
    for (int k = 0; k < count; ++k) {
        const double* a = xyz + 3 * k;
        const double* b = k + 1 < count ? a + 3 : xyz;
        for (int i = 0; i < 3; ++i) {
            const double d = std::fabs(b[i] - a[i]);
            if (!(d <= largest)) largest = d;
        }
    }
    return largest;
}

// Unit normal of a face's corners from its edges divided by their largest
// component, so that nothing overflows; 0 0 0 when the face has no area. The
// sum of the corner crosses has the direction the mesh gives the face.
Point3 ScaledFaceNormal(const double* xyz, int count, double largest) {
    if (!(largest > 0.0)) return Point3{0.0, 0.0, 0.0};
    double d[4][3];
    for (int k = 0; k < count; ++k)
        for (int i = 0; i < 3; ++i) d[k][i] = (xyz[3 * ((k + 1) % count) + i] - xyz[3 * k + i]) / largest;
    Point3 n{0.0, 0.0, 0.0};
    for (int k = 0; k < count; ++k) {
        const double* u = d[(k + count - 1) % count];
        const double* v = d[k];
        n.x += u[1] * v[2] - u[2] * v[1];
        n.y += u[2] * v[0] - u[0] * v[2];
        n.z += u[0] * v[1] - u[1] * v[0];
    }
    // A sliver's cross product can be tiny: scale it too before its length.
    const double m = std::fmax(std::fabs(n.x), std::fmax(std::fabs(n.y), std::fabs(n.z)));
    if (!(m > 0.0)) return Point3{0.0, 0.0, 0.0};
    n = Point3{n.x / m, n.y / m, n.z / m};
    const double len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    return Point3{n.x / len, n.y / len, n.z / len};
}

// The face's unit normal: the cached one, else computed and cached. Edges so
// long that the mesh's cross product overflows (coordinates about 1e75 and
// beyond) take the scaled computation instead; a normal that still is not
// finite is written as 0 0 0, never as "nan".
Point3 FaceNormalForWrite(PolySoup& mesh, int face, const double* xyz, int count) {
    Point3 n;
    mesh.inq_F_N(n, face, false);
    // An overflowing cross product leaves the mesh's normal zero or not
    // finite; a unit normal is sound, and most faces stop here.
    const bool unit = std::isfinite(n.x) && std::isfinite(n.y) && std::isfinite(n.z) &&
                      (n.x != 0.0 || n.y != 0.0 || n.z != 0.0);
    if (!unit) {
        const double largest = LargestEdgeComponent(xyz, count);
        if (!(largest <= kLargeEdge)) n = ScaledFaceNormal(xyz, count, largest);
    }
    if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z)) n = Point3{0.0, 0.0, 0.0};
    return n;
}

void WriteAsciiFacet(Writer& w, PolySoup& mesh, int face) {
    double xyz[12] = {};
    int count = 0;
    mesh.inq_F_XYZ(face, xyz, count);
    Point3 n = FaceNormalForWrite(mesh, face, xyz, count);
    PutE8Triple(w, "  facet normal", n.x, n.y, n.z);
    w.put("    outer loop\r\n");
    for (int i = 0; i < 3; ++i) PutE8Triple(w, "      vertex", xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]);
    w.put("    endloop\r\n");
    w.put("  endfacet\r\n");
}

void WriteBinaryFacet(Writer& w, PolySoup& mesh, int face, bool withColor) {
    double xyz[12] = {};
    int count = 0;
    mesh.inq_F_XYZ(face, xyz, count);
    Point3 n = FaceNormalForWrite(mesh, face, xyz, count);
    unsigned char rec[kBinaryRecordSize];
    unsigned char* p = rec;
    p = PutF32(p, n.x);
    p = PutF32(p, n.y);
    p = PutF32(p, n.z);
    for (int i = 0; i < 9; ++i) p = PutF32(p, xyz[i]);
    std::uint16_t attribute = 0;
    if (withColor) {
        const unsigned char* c = mesh.F(face).color;
        attribute = static_cast<std::uint16_t>(0x8000 | (c[0] >> 3) << 10 | (c[1] >> 3) << 5 | (c[2] >> 3));
    }
    PutU16(p, attribute);
    w.put(rec, sizeof rec);
}

void WriteBinaryHeader(Writer& w, std::uint32_t count) {
    unsigned char head[kBinaryHeaderSize] = {};
    std::memcpy(head, "STL binary", 10);
    PutU32(head + 80, count);
    w.put(head, sizeof head);
}

bool WordIs(const char* b, const char* e, const char* keyword) {
    return formatio::EqualsKeywordIgnoreCase(b, e, keyword);
}

// An open STL file read once from its start. Its first bytes are taken for
// the kind test and handed out again before the rest. A regular file is read
// on from the file; a pipe or FIFO can neither be opened twice nor tell its
// length, so it is read whole at once.
class StlStream {
public:
    // 0, or -1 when the file cannot be read.
    int open(FILE* f) {
        f_ = f;
        struct stat st;
        if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode)) {
            size_ = FileLength(f);
            if (size_ < 0) return -1;
            start_.assign(kBinaryHeaderSize, '\0');
            const std::size_t got = std::fread(&start_[0], 1, start_.size(), f);
            start_.resize(got);
            if (std::ferror(f)) return -1;
            return 0;
        }
        if (formatio::ReadAllBytes(f, start_) != 0) return -1;
        whole_ = true;
        size_ = static_cast<std::int64_t>(start_.size());
        return 0;
    }

    std::int64_t size() const { return size_; }
    // A buffer that reads it in chunks: the whole file and one byte more to
    // meet its end, but at most cap. A small file costs no large buffer.
    std::size_t bufferSize(std::size_t cap) const {
        return static_cast<std::size_t>(std::min<std::int64_t>(size_, static_cast<std::int64_t>(cap) - 1)) + 1;
    }
    // The first bytes: at least the binary header when the file holds one.
    const std::string& start() const { return start_; }

    // Up to n next bytes; fewer only at the end or on a read error.
    std::size_t read(char* out, std::size_t n) {
        std::size_t k = std::min(n, start_.size() - pos_);
        std::memcpy(out, start_.data() + pos_, k);
        pos_ += k;
        if (k < n && !whole_) {
            k += std::fread(out + k, 1, n - k, f_);
            if (std::ferror(f_)) error_ = true;
        }
        return k;
    }
    bool failed() const { return error_; }

    // Back to the first byte, past a leading UTF-8 byte-order mark when
    // skipMark. False when the file cannot seek back.
    bool rewind(bool skipMark) {
        pos_ = skipMark && start_.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        if (whole_) return true;
        return fseeko(f_, static_cast<off_t>(start_.size()), SEEK_SET) == 0;
    }

private:
    FILE* f_ = nullptr;
    std::string start_;
    std::size_t pos_ = 0;
    std::int64_t size_ = 0;
    bool whole_ = false;
    bool error_ = false;
};

// The kind of a file from its length and first bytes: binary when the count
// at offset 80 fits the length exactly, else ascii when its first 31
// characters (after a byte-order mark) start with blanks and "solid".
int StlKind(const std::string& start, std::int64_t size) {
    if (size >= kBinaryHeaderSize && (size - kBinaryHeaderSize) % kBinaryRecordSize == 0 &&
        start.size() >= static_cast<std::size_t>(kBinaryHeaderSize)) {
        const auto* count = reinterpret_cast<const unsigned char*>(start.data()) + 80;
        if (size == kBinaryHeaderSize + kBinaryRecordSize * static_cast<std::int64_t>(ReadU32(count)))
            return kStlBinary;
    }
    const std::size_t from = start.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    const char* head = start.data() + from;
    const std::size_t n = std::min<std::size_t>(start.size() - from, 31);
    std::size_t i = 0;
    while (i < n && (head[i] == ' ' || head[i] == '\t')) ++i;
    return n - i >= 5 && WordIs(head + i, head + i + 5, "solid") ? kStlAscii : kStlNone;
}

// A byte no text file holds: control characters other than white space and
// the end-of-file mark (Ctrl-Z) that old DOS editors left.
bool IsBinaryByte(unsigned char c) {
    return (c < 0x20 && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r' && c != 0x1A) || c == 0x7F;
}

struct ReadCounts {
    long long polygons = 0;
    long long ng = 0;
};

// Character classes of ascii text: a word byte, a blank, a line end. Every
// byte above the blank is a word byte.
enum : unsigned char { kWordByte = 0, kBlankByte = 1, kLineEndByte = 2 };

struct ByteClasses {
    unsigned char of[256] = {};
    ByteClasses() {
        for (int c = 0; c < 256; ++c)
            of[c] = c == '\n' || c == '\r' ? kLineEndByte : IsSpace(static_cast<char>(c)) ? kBlankByte : kWordByte;
    }
};
const ByteClasses kByteClasses;

inline unsigned char ClassOf(char c) { return kByteClasses.of[static_cast<unsigned char>(c)]; }

// The words the ascii reader acts on. Each begins a statement wherever it
// stands: the words after it up to the next keyword or the end of the line
// are its own. The words after "solid" and "endsolid" on their line are the
// solid's name, keywords or not.
enum class StlWord { kNone, kSolid, kFacet, kOuter, kVertex, kEndFacet, kEndSolid, kOther };

StlWord KeywordOf(const char* b, const char* e) {
    const std::size_t n = static_cast<std::size_t>(e - b);
    if (n < 4 || n > 8) return StlWord::kNone;  // numbers are longer, mostly
    switch (*b | 0x20) {
        case 's': return WordIs(b, e, "solid") ? StlWord::kSolid : StlWord::kNone;
        case 'f': return WordIs(b, e, "facet") ? StlWord::kFacet : StlWord::kNone;
        case 'o': return WordIs(b, e, "outer") ? StlWord::kOuter : StlWord::kNone;
        case 'v': return WordIs(b, e, "vertex") ? StlWord::kVertex : StlWord::kNone;
        case 'n': return WordIs(b, e, "normal") ? StlWord::kOther : StlWord::kNone;
        case 'l': return WordIs(b, e, "loop") ? StlWord::kOther : StlWord::kNone;
        case 'e':
            if (WordIs(b, e, "endfacet")) return StlWord::kEndFacet;
            if (WordIs(b, e, "endsolid")) return StlWord::kEndSolid;
            return WordIs(b, e, "endloop") ? StlWord::kOther : StlWord::kNone;
        default: return StlWord::kNone;
    }
}

// The whitespace-separated words of a text, each with the white space before
// it and whether a line ended there ("\r\n", "\n" and a lone "\r" alike). A
// word or gap that meets the end of the buffer is moved to its front before
// the next chunk, so both stay whole; a gap longer than half the buffer keeps
// its end, and a word longer than that keeps its start and loses the rest,
// unless it is to be read whole (a coordinate): then the buffer grows for it.
// The buffer ends in a NUL byte, which no number holds, so strtod stops at
// the end of a word.
class WordReader {
public:
    struct Word {
        const char* begin = nullptr;
        const char* end = nullptr;
        const char* gap = nullptr;  // the white space before begin (maybe cut)
        bool newLine = false;       // a line ended in the gap, or the first word
    };

    // bufferBytes: the chunk read at a time, 16 at least so that every
    // keyword fits in half of it. watchBytes: note whether any byte read is
    // one no text holds.
    WordReader(StlStream& in, std::size_t bufferBytes, bool watchBytes = false)
        : in_(in), buf_(in.bufferSize(std::max<std::size_t>(bufferBytes, 16)) + 1, '\0'), watch_(watchBytes) {
        cap_ = buf_.size() - 1;
    }

    // 1 a word, 0 the end of the file (w.gap to w.begin is the white space
    // left at its end), -1 a read error. The pointers hold until the next call.
    int next(Word& w) {
        if (again_) {
            again_ = false;
            w = last_;
            return 1;
        }
        if (atEnd_) return finish(w);
        wordStart_ = kNone;
        if (skipTail_) {  // the rest of a word cut short
            skipTail_ = false;
            for (;;) {
                pos_ = WordEnd(pos_);
                gapStart_ = pos_;
                if (pos_ < end_) break;
                if (more() != kMore) return finish(w);
            }
        }
        gapStart_ = pos_;
        for (;;) {
            const char* p = buf_.data() + pos_;
            for (unsigned char c; (c = ClassOf(*p)) != kWordByte; ++p)
                if (c == kLineEndByte) newLine_ = true;
            pos_ = static_cast<std::size_t>(p - buf_.data());
            if (pos_ < end_) break;  // else the final NUL
            if (more() != kMore) return finish(w);
        }
        wordStart_ = pos_;
        for (;;) {
            pos_ = WordEnd(pos_);
            if (pos_ < end_) break;
            const Refill r = more();
            if (r == kEnd) break;
            if (r == kCut) {
                if (whole_) {
                    grow();
                    continue;
                }
                skipTail_ = true;
                break;
            }
        }
        w.begin = buf_.data() + wordStart_;
        w.end = buf_.data() + pos_;
        w.gap = buf_.data() + gapStart_;
        w.newLine = newLine_;
        newLine_ = false;
        last_ = w;
        return 1;
    }

    // The next call gives the last word again.
    void unget() { again_ = true; }

    // The next word as a coordinate: 1 read into v; 0 none (the end of the
    // file, a line end or a keyword comes first, left for next()); -1 a word
    // that is not one whole number, or a read error. Most coordinates are
    // read in place, without finding their end first; a word of any length is
    // read whole, so that its value is never that of its start.
    int coordinate(double& v) {
        if (!again_ && !skipTail_) {
            const char* p = buf_.data() + pos_;
            while (*p == ' ' || *p == '\t') ++p;
            const char* e = buf_.data() + end_;
            if (p < e && ClassOf(*p) == kWordByte) {
                char* stop = nullptr;
                v = std::strtod(p, &stop);
                if (stop > p && stop < e && ClassOf(*stop) != kWordByte) {
                    pos_ = static_cast<std::size_t>(stop - buf_.data());
                    return 1;
                }
            }
        }
        Word w;
        whole_ = true;
        const int r = next(w);
        whole_ = false;
        if (r < 0) return -1;
        if (r == 0 || w.newLine || KeywordOf(w.begin, w.end) != StlWord::kNone) {
            if (r > 0) unget();
            return 0;
        }
        // The whole word is the number: "1,5" is no 1, "x" no 0.
        char* stop = nullptr;
        v = std::strtod(w.begin, &stop);
        return stop == w.end ? 1 : -1;
    }

    bool sawBinaryByte() const { return binary_; }

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    enum Refill { kMore, kEnd, kCut };

    // The end of the word bytes from at: a blank, a line end or end_.
    std::size_t WordEnd(std::size_t at) const {
        const char* p = buf_.data() + at;
        const char* e = buf_.data() + end_;
        for (;;) {
            while (static_cast<unsigned char>(*p) > ' ') ++p;
            if (p == e || ClassOf(*p) != kWordByte) break;
            ++p;
        }
        return static_cast<std::size_t>(p - buf_.data());
    }

    int finish(Word& w) {
        atEnd_ = true;
        w.begin = w.end = buf_.data() + end_;
        w.gap = buf_.data() + gapStart_;
        w.newLine = newLine_;
        return in_.failed() ? -1 : 0;
    }

    // Reads on after end_, keeping the current gap and word (wordStart_ kNone
    // while in a gap). kCut: the word cannot be kept whole; nothing was read.
    Refill more() {
        if (end_ == cap_) {
            std::size_t keep = gapStart_;
            if (end_ - keep > cap_ / 2) {
                if (wordStart_ == kNone) {
                    keep = end_ - cap_ / 2;
                } else {
                    if (end_ - wordStart_ > cap_ / 2) return kCut;
                    keep = wordStart_;
                }
            }
            std::memmove(&buf_[0], &buf_[keep], end_ - keep);
            end_ -= keep;
            pos_ -= keep;
            gapStart_ = gapStart_ > keep ? gapStart_ - keep : 0;
            if (wordStart_ != kNone) wordStart_ -= keep;
        }
        const std::size_t n = in_.read(&buf_[end_], cap_ - end_);
        if (watch_ && !binary_) {
            for (std::size_t k = end_; k < end_ + n && !binary_; ++k)
                binary_ = IsBinaryByte(static_cast<unsigned char>(buf_[k]));
        }
        end_ += n;
        buf_[end_] = '\0';
        return n > 0 ? kMore : kEnd;
    }

    // Twice the room, for a word longer than half the buffer.
    void grow() {
        buf_.resize(2 * cap_ + 1, '\0');
        cap_ = buf_.size() - 1;
    }

    StlStream& in_;
    std::string buf_;
    std::size_t cap_ = 0;
    std::size_t pos_ = 0, end_ = 0;
    std::size_t gapStart_ = 0, wordStart_ = kNone;
    bool newLine_ = true;
    bool atEnd_ = false;
    bool skipTail_ = false;
    bool whole_ = false;  // the word is a coordinate: never cut it
    bool again_ = false;
    bool watch_;
    bool binary_ = false;
    Word last_;
};

// Binary data behind a "solid" header reads as ascii text without a facet:
// true when no line starts a or ends a facet and a byte no text holds is
// there. Adds nothing to any mesh. 0, or -1 on a read error.
int IsBinaryDataWithoutFacets(StlStream& in, std::size_t readBuffer, bool& binary) {
    binary = false;
    if (!in.rewind(true)) return -1;
    WordReader words(in, readBuffer, true);
    WordReader::Word w;
    for (;;) {
        const int r = words.next(w);
        if (r < 0) return -1;
        if (r == 0) break;
        if (w.newLine && (WordIs(w.begin, w.end, "facet") || WordIs(w.begin, w.end, "endfacet"))) return 0;
    }
    binary = words.sawBinaryByte();
    return 0;
}

// The "solid" statement's text for the file record: from the start of its
// line (or from "solid" when a keyword stands before it on the line) to the
// end of the line with one "\n", or to the last word before a facet that
// begins on the line; at most 255 characters.
class SolidHeader {
public:
    explicit SolidHeader(HeaderSideData& side) : side_(side) {}
    bool open() const { return open_; }

    void begin(const WordReader::Word& w) {
        text_.clear();
        const char* from = w.begin;
        if (w.newLine)
            while (from > w.gap && from[-1] != '\n' && from[-1] != '\r') --from;
        append(from, w.end);
        open_ = true;
    }
    // The next word or the end of the file (w.begin == w.end) on the line.
    void add(const WordReader::Word& w) { append(w.gap, w.end); }
    // The text so far, and back to that much: a word is taken before the
    // next one shows whether it belongs to the name, since a refill may move
    // the word's bytes.
    std::size_t length() const { return text_.size(); }
    void cutBack(std::size_t length) { text_.resize(length); }
    // Closed by a word on a later line or the end of the file: the white
    // space before the line end, then "\n" when the line has one.
    void endLine(const WordReader::Word& w) {
        const char* stop = w.gap;
        while (stop < w.begin && *stop != '\n' && *stop != '\r') ++stop;
        append(w.gap, stop);
        if (stop < w.begin) append("\n", "\n" + 1);
        close();
    }
    void close() {
        std::memset(side_.header, 0, sizeof side_.header);
        std::memcpy(side_.header, text_.data(), text_.size());
        open_ = false;
    }

private:
    void append(const char* b, const char* e) {
        const std::size_t room = sizeof side_.header - 1 - text_.size();
        text_.append(b, std::min(room, static_cast<std::size_t>(e - b)));
    }

    HeaderSideData& side_;
    std::string text_;
    bool open_ = false;
};

// Facets are read from the words, so a file with one facet a line, or all on
// one line, reads as the same file with each keyword on a line of its own. A
// facet with more than three vertex lines or a second "outer" is left out
// and counted as NG, as one with fewer than three usable corners is; one that
// meets the next "facet" before its "endfacet" ends there, left out as well.
// The rest of a "solid" line is the solid's name, whatever its words ("solid
// Facet Model"), up to a "facet normal" that begins a facet on the line; the
// rest of an "endsolid" line is skipped as its name, up to a "solid" that
// begins the next solid.
int ReadAsciiBody(StlStream& in, std::size_t readBuffer, HeaderSideData& side, PolySoup& mesh, double tolerance,
                  ReadCounts& counts) {
    if (!in.rewind(true)) return -1;
    WordReader words(in, readBuffer);
    SolidHeader header(side);
    int held = 0;
    int corner[3] = {0, 0, 0};
    bool inFacet = false;
    int vertexLines = 0;
    int loops = 0;
    bool endSolidName = false;  // on an "endsolid" line
    WordReader::Word w;
    for (;;) {
        const int r = words.next(w);
        if (r < 0) {
            if (header.open()) header.close();
            return -1;
        }
        const StlWord word = r > 0 ? KeywordOf(w.begin, w.end) : StlWord::kNone;
        if (header.open() || endSolidName) {
            if (r == 0 || w.newLine) {
                if (header.open()) header.endLine(w);
                endSolidName = false;
            } else if (header.open()) {
                if (word != StlWord::kFacet) {
                    header.add(w);
                    continue;
                }
                const std::size_t name = header.length();
                header.add(w);
                const int n = words.next(w);
                if (n <= 0 || w.newLine || !WordIs(w.begin, w.end, "normal")) {
                    if (n > 0) words.unget();
                    continue;
                }
                // "facet normal": a facet begins, and "normal" is read with it.
                header.cutBack(name);
                header.close();
            } else {
                if (word != StlWord::kSolid) continue;
                endSolidName = false;
            }
        }
        // A facet begun and not ended: the file was cut short.
        if (r == 0) return inFacet ? -1 : 0;
        switch (word) {
            case StlWord::kSolid:
                header.begin(w);
                break;
            case StlWord::kEndSolid:
                endSolidName = true;
                break;
            case StlWord::kFacet:
                if (inFacet) ++counts.ng;
                held = 0;
                vertexLines = 0;
                loops = 0;
                inFacet = true;
                break;
            case StlWord::kOuter:
                if (inFacet) ++loops;
                break;
            case StlWord::kVertex: {
                if (inFacet) ++vertexLines;
                double c[3];
                bool usable = true;
                for (double& v : c) {
                    const int rc = words.coordinate(v);
                    if (rc < 0) return -1;
                    if (rc == 0) {
                        usable = false;  // a missing coordinate is no point at the origin
                        break;
                    }
                    if (!std::isfinite(v)) usable = false;
                }
                if (!usable || held >= 3) break;
                int id = 0;
                const int st = mesh.add_V(Point3{c[0], c[1], c[2]}, tolerance, id);
                if (st != 0) return st;
                corner[held++] = id;
                break;
            }
            case StlWord::kEndFacet:
                if (held < 3 || (inFacet && (vertexLines > 3 || loops > 1))) {
                    ++counts.ng;
                } else if (IsProperTriangle(corner[0], corner[1], corner[2])) {
                    int face = 0;
                    const int st = mesh.add_F(corner, 3, face, 0);
                    if (st != 0) return st;
                    ++counts.polygons;
                }
                held = 0;
                inFacet = false;
                break;
            default:
                break;
        }
    }
}

// Calls fn(record) for every whole 50-byte record left in the file, in order;
// a trailing partial record is ignored. 0, -1 on a read error, or the first
// non-zero status fn returns.
template <typename Fn>
int ForEachBinaryRecord(StlStream& in, Fn&& fn) {
    constexpr std::size_t kRecordsPerChunk = 8192;
    const std::size_t records =
        in.bufferSize(kRecordsPerChunk * kBinaryRecordSize) / kBinaryRecordSize + 1;
    std::string chunk(std::min(records, kRecordsPerChunk) * kBinaryRecordSize, '\0');
    std::size_t carry = 0;
    for (;;) {
        std::size_t got = in.read(&chunk[carry], chunk.size() - carry);
        if (got == 0 && in.failed()) return -1;
        std::size_t avail = carry + got;
        std::size_t records = avail / kBinaryRecordSize;
        const unsigned char* base = reinterpret_cast<const unsigned char*>(chunk.data());
        for (std::size_t r = 0; r < records; ++r) {
            const int st = fn(base + r * kBinaryRecordSize);
            if (st != 0) return st;
        }
        std::size_t used = records * kBinaryRecordSize;
        carry = avail - used;
        if (carry > 0) std::memmove(&chunk[0], &chunk[used], carry);
        if (got == 0) return 0;
    }
}

// Sets the colour of a new face from its record's attribute word.
void SetFacetColor(PolySoup& mesh, int face, std::uint16_t attribute, bool colorMode, const unsigned char* defaultColor) {
    unsigned char* color = mesh.F(face).color;
    bool flagged = (attribute & 0x8000) != 0;
    auto channel = [attribute](int shift) { return static_cast<unsigned char>(((attribute >> shift) & 0x1F) * 8); };
    if (colorMode) {
        if (!flagged) {
            std::memcpy(color, defaultColor, 4);
        } else {
            color[0] = channel(0);
            color[1] = channel(5);
            color[2] = channel(10);
        }
    } else if (flagged) {
        mesh.hasFaceColor = true;
        color[0] = channel(10);
        color[1] = channel(5);
        color[2] = channel(0);
    }
}

// Distinct corners of a binary file in first-occurrence order, found by their
// float bits (+0 and -0 are one coordinate, as the point map compares them).
class CornerTable {
public:
    explicit CornerTable(std::int64_t expected) {
        std::size_t cap = 1024;
        while (cap < static_cast<std::size_t>(expected) * 2 && cap < (std::size_t{1} << 31)) cap *= 2;
        slots_.assign(cap, 0);
        // A small file needs no larger cache than its table.
        recent_.assign(std::min(cap, kRecent), 0);
        points_.reserve(static_cast<std::size_t>(expected) * 3);
    }

    // Index of the point among the distinct ones, adding it when new.
    std::uint32_t find(const float* c) {
        const std::uint64_t h = Hash(c);
        // Corners come back within a few facets: a small table of recent
        // points answers most of them from the cache.
        std::uint32_t& recent = recent_[h & (recent_.size() - 1)];
        if (recent != 0 && Same(point(recent - 1), c)) return recent - 1;
        if ((size() + 1) * 2 > slots_.size()) grow();
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t s = (h >> 20) & mask;; s = (s + 1) & mask) {
            const std::uint32_t slot = slots_[s];
            if (slot == 0) {
                points_.insert(points_.end(), c, c + 3);
                slots_[s] = static_cast<std::uint32_t>(size());
                recent = slots_[s];
                return slots_[s] - 1;
            }
            if (Same(point(slot - 1), c)) {
                recent = slot;
                return slot - 1;
            }
        }
    }

    std::size_t size() const { return points_.size() / 3; }
    const float* point(std::size_t k) const { return &points_[3 * k]; }
    void releaseIndex() {
        std::vector<std::uint32_t>().swap(slots_);
        std::vector<std::uint32_t>().swap(recent_);
    }

private:
    static std::uint64_t Hash(const float* c) {
        std::uint64_t h = 0;
        for (int k = 0; k < 3; ++k) {
            const float v = c[k] + 0.0f;
            std::uint32_t bits;
            std::memcpy(&bits, &v, sizeof bits);
            h = (h ^ bits) * 0x9E3779B97F4A7C15ull;
        }
        // Whole numbers have zero low bits: mix the high ones down.
        h ^= h >> 33;
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
        return h;
    }

    void grow() {
        std::vector<std::uint32_t> bigger(slots_.size() * 2, 0);
        const std::size_t mask = bigger.size() - 1;
        for (std::size_t k = 0; k < size(); ++k) {
            std::size_t s = (Hash(point(k)) >> 20) & mask;
            while (bigger[s] != 0) s = (s + 1) & mask;
            bigger[s] = static_cast<std::uint32_t>(k + 1);
        }
        slots_.swap(bigger);
    }

    static constexpr std::size_t kRecent = std::size_t{1} << 14;
    static bool Same(const float* p, const float* c) { return p[0] == c[0] && p[1] == c[1] && p[2] == c[2]; }

    std::vector<std::uint32_t> slots_;  // distinct index + 1, 0 empty
    std::vector<std::uint32_t> recent_;  // a power of two in size
    std::vector<float> points_;
};

// Tolerance 0 on a map that merges exactly: adding every corner with add_V
// as it is read gives each distinct point the next vertex at its first
// occurrence and hands later occurrences that vertex. So the corners are
// gathered first, the distinct points enter the mesh in one sorted batch, and
// the facets follow in file order: the same vertices, faces and ids.
int ReadBinaryExact(StlStream& in, std::int64_t count, bool colorMode, const unsigned char* defaultColor, PolySoup& mesh,
                    ReadCounts& counts) {
    CornerTable table(count / 2 + 16);
    std::vector<std::uint32_t> corners;  // three distinct-point indices per finite facet
    std::vector<std::uint16_t> attributes;
    corners.reserve(static_cast<std::size_t>(count) * 3);
    attributes.reserve(static_cast<std::size_t>(count));

    const int read = ForEachBinaryRecord(in, [&](const unsigned char* rec) {
        float c[9];
        bool finite = true;
        for (int i = 0; i < 9; ++i) {
            c[i] = ReadF32(rec + 12 + 4 * i);
            if (!std::isfinite(c[i])) finite = false;
        }
        if (!finite) {
            ++counts.ng;
            return 0;
        }
        for (int i = 0; i < 3; ++i) corners.push_back(table.find(c + 3 * i));
        attributes.push_back(ReadU16(rec + 48));
        return 0;
    });
    if (read != 0) return read;
    table.releaseIndex();

    std::vector<int> ids(table.size());
    {
        std::vector<Point3> points(table.size());
        for (std::size_t k = 0; k < points.size(); ++k) {
            const float* p = table.point(k);
            points[k] = Point3{p[0], p[1], p[2]};
        }
        table = CornerTable(0);
        const int st = mesh.AddPointsExact(points.data(), points.size(), ids.data());
        if (st != 0) return st;
    }

    const std::size_t facets = attributes.size();
    for (std::size_t k = 0; k < facets; ++k) {
        const int v[3] = {ids[corners[3 * k]], ids[corners[3 * k + 1]], ids[corners[3 * k + 2]]};
        if (!IsProperTriangle(v[0], v[1], v[2])) continue;
        int face = 0;
        const int st = mesh.add_F(v, 3, face, 0);
        if (st != 0) return st;
        ++counts.polygons;
        SetFacetColor(mesh, face, attributes[k], colorMode, defaultColor);
    }
    return 0;
}

int ReadBinaryBody(StlStream& in, HeaderSideData& side, PolySoup& mesh, double tolerance, ReadCounts& counts) {
    const std::int64_t size = in.size();
    if (!in.rewind(false)) return -1;
    unsigned char head[kBinaryHeaderSize];
    if (in.read(reinterpret_cast<char*>(head), sizeof head) != sizeof head) return -1;
    std::memcpy(side.header, head, 80);

    bool colorMode = false;
    unsigned char defaultColor[4] = {0, 0, 0, 0};
    for (int off = 0; off <= 50; ++off) {
        if (std::memcmp(head + off, "COLOR=", 6) == 0) {
            mesh.hasFaceColor = true;
            std::memcpy(defaultColor, head + off + 6, 4);
            colorMode = true;
            break;
        }
    }

    // The header's count only sizes the pre-allocation; never trust it beyond
    // what the file can hold.
    std::int64_t count = ReadU32(head + 80);
    std::int64_t fits = size >= kBinaryHeaderSize ? (size - kBinaryHeaderSize) / kBinaryRecordSize : 0;
    if (count > fits) count = fits;
    int st = mesh.Reserve(count / 2, count);
    if (st < 0) return st;
    if (tolerance == 0.0 && mesh.ExactPointMapInOrder())
        return ReadBinaryExact(in, count, colorMode, defaultColor, mesh, counts);

    return ForEachBinaryRecord(in, [&](const unsigned char* rec) {
        Point3 pts[3];
        bool finite = true;
        for (int i = 0; i < 3; ++i) {
            const unsigned char* q = rec + 12 + 12 * i;
            pts[i] = Point3{ReadF32(q), ReadF32(q + 4), ReadF32(q + 8)};
            if (!std::isfinite(pts[i].x) || !std::isfinite(pts[i].y) || !std::isfinite(pts[i].z)) finite = false;
        }
        if (!finite) {
            ++counts.ng;
            return 0;
        }
        int ids[3];
        for (int i = 0; i < 3; ++i) {
            const int st = mesh.add_V(pts[i], tolerance, ids[i]);
            if (st != 0) return st;
        }
        if (!IsProperTriangle(ids[0], ids[1], ids[2])) return 0;
        int face = 0;
        const int st = mesh.add_F(ids, 3, face, 0);
        if (st != 0) return st;
        ++counts.polygons;
        SetFacetColor(mesh, face, ReadU16(rec + 48), colorMode, defaultColor);
        return 0;
    });
}

int ImportImpl(const char* path, MeshFileInfo*& info, PolySoup& mesh, double tolerance, std::size_t readBuffer,
               double start) {
    const char* ext = FileExtension(path);
    if (!ext || !EqualsIgnoreCaseAscii(ext, "stl")) return -2;

    info = nullptr;
    // The file is opened once: a pipe gives its bytes only once.
    File file(path, "rb");
    if (!file) return -1;
    StlStream in;
    if (in.open(file.get()) != 0) return -1;
    int kind = StlKind(in.start(), in.size());
    if (kind == kStlAscii) {
        // Binary data behind a "solid" header is judged as binary, and the size
        // test has refused it already.
        bool binary = false;
        if (IsBinaryDataWithoutFacets(in, readBuffer, binary) != 0) return -1;
        if (binary) kind = kStlNone;
    }
    if (kind != kStlAscii && kind != kStlBinary) return -2;

    info = new MeshFileInfo(path, ext);
    HeaderSideData& side = *info->Header();
    side.kind = kind;

    const int verticesBefore = mesh.liveVertexCount();
    ReadCounts counts;
    ScopedCLocale cLocale;
    const int st = kind == kStlAscii ? ReadAsciiBody(in, readBuffer, side, mesh, tolerance, counts)
                                     : ReadBinaryBody(in, side, mesh, tolerance, counts);
    if (st != 0) return st;
    file.close();

    double elapsed = Vornmesh::CpuTime() - start;
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << "ImportFromSTL: path=\"" << path << "\", mode= " << (kind == kStlAscii ? "ascii" : "binary") << ", "
      << (mesh.liveVertexCount() - verticesBefore) << " vertices, " << counts.polygons << " polygons";
    if (counts.ng != 0) s << ", " << counts.ng << " NG(0-area)polygons";
    s << ", elapsed_time= " << SecondsText(elapsed) << " sec.\n";
    PrintLine(s.str());
    return 0;
}

// Writes faces (all live ones when list is null). 0 or -1.
int ExportImpl(const char* caller, const char* path, PolySoup& mesh, const IdList* list, int mode) {
    double start = Vornmesh::CpuTime();
    if (!path || (mode != kStlAscii && mode != kStlBinary)) return -1;
    // A binary file holds floats: a coordinate beyond their range would
    // become an infinity.
    const formatio::CoordinateType type =
        mode == kStlBinary ? formatio::CoordinateType::kFloat : formatio::CoordinateType::kDouble;
    if (formatio::RefuseUnwritableCorners(caller, mesh, list, type) != 0) return -1;
    File file(path, mode == kStlAscii ? "w" : "wb");
    if (!file) return -1;

    ScopedCLocale cLocale;
    Writer w(file.get());
    long long written = 0;
    if (mode == kStlAscii) {
        w.put("solid ascii\r\n");
        if (list) {
            for (int face : *list) {
                if (!mesh.chk_F(face)) continue;
                WriteAsciiFacet(w, mesh, face);
                ++written;
            }
        } else {
            for (int face = 0; mesh.next_F(face) == 0;) {
                WriteAsciiFacet(w, mesh, face);
                ++written;
            }
        }
        w.put("endsolid\r\n");
    } else if (list) {
        std::uint32_t count = 0;
        for (int face : *list) count += mesh.chk_F(face) ? 1u : 0u;
        WriteBinaryHeader(w, count);
        for (int face : *list) {
            if (!mesh.chk_F(face)) continue;
            WriteBinaryFacet(w, mesh, face, false);
            ++written;
        }
    } else {
        WriteBinaryHeader(w, static_cast<std::uint32_t>(mesh.liveFaceCount()));
        for (int face = 0; mesh.next_F(face) == 0;) {
            WriteBinaryFacet(w, mesh, face, mesh.hasFaceColor);
            ++written;
        }
    }
    bool ok = w.flush() && w.ok();
    ok = file.close() && ok;
    if (!ok) return -1;

    double elapsed = Vornmesh::CpuTime() - start;
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << caller << ": path=\"" << path << "\", mode=" << (mode == kStlAscii ? "ascii" : "binary") << ", ";
    if (!list) s << mesh.liveVertexCount() << " vertices, ";
    s << written << " polygons, elapsed_time= " << SecondsText(elapsed) << " sec.\n";
    PrintLine(s.str());
    return 0;
}

}  // namespace

int DetectSTLType(int& kind, const char* path) {
    if (!path) return -1;
    File file(path, "rb");
    if (!file) return -1;
    StlStream in;
    if (in.open(file.get()) != 0) return -1;
    kind = StlKind(in.start(), in.size());
    return 0;
}

int ImportFromSTL(const char* path, MeshFileInfo*& info, PolySoup& mesh, double tolerance) {
    return ImportFromSTL(path, info, mesh, tolerance, std::size_t{1} << 20);
}

int ImportFromSTL(const char* path, MeshFileInfo*& info, PolySoup& mesh, double tolerance, std::size_t readBuffer) {
    double start = Vornmesh::CpuTime();
    return formatio::CatchOutOfMemory("ImportFromSTL ERROR ",
                                      [&] { return ImportImpl(path, info, mesh, tolerance, readBuffer, start); });
}

int ExportToSTL(const char* path, PolySoup& mesh, int mode) {
    return formatio::CatchOutOfMemory("ExportToSTL ERROR ",
                                      [&] { return ExportImpl("ExportToSTL", path, mesh, nullptr, mode); });
}

int ExportFacesToSTL(const char* path, PolySoup& mesh, const IdList& faces, int mode) {
    return formatio::CatchOutOfMemory("ExportFacesToSTL ERROR ",
                                      [&] { return ExportImpl("ExportFacesToSTL", path, mesh, &faces, mode); });
}

bool IsProperTriangle(int a, int b, int c) { return a != b && b != c && a != c; }

int NormalizeQuad(int& a, int& b, int& c, int& d) {
    if (a == c || b == d) return 0;
    if (a == b) {
        b = c;
        c = d;
        return 3;
    }
    if (b == c) {
        c = d;
        return 3;
    }
    if (d == c || d == a) return 3;
    return 4;
}

bool HasRepeatInRow(const IdList& corners) {
    for (std::size_t k = 0; k < corners.size(); ++k)
        if (corners[k] == corners[(k + 1) % corners.size()]) return true;
    return false;
}

IdList WithoutRepeatsInRow(const IdList& corners) {
    IdList reduced;
    reduced.reserve(corners.size());
    for (std::size_t k = 0; k < corners.size(); ++k)
        if (corners[k] != corners[(k + 1) % corners.size()]) reduced.push_back(corners[k]);
    return reduced;
}

std::size_t DistinctCount(const IdList& corners) {
    IdList ids(corners);
    std::sort(ids.begin(), ids.end());
    return static_cast<std::size_t>(std::unique(ids.begin(), ids.end()) - ids.begin());
}
