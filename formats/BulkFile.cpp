#include "formats/BulkFile.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <locale>
#include <map>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "formats/BulkCoordinates.h"
#include "formats/FiniteCoordinates.h"
#include "formats/StlFile.h"
#include "formats/TextIo.h"

using formatio::File;
using Vornmesh::IdList;
using Vornmesh::Point3;
using Vornmesh::PolySoup;

namespace {

struct Line {
    const char* b;
    const char* e;  // without the line feed
};

// Whole lines, however long: a long comment stays a comment, and the tail of
// a long card is no card of its own.
class LineSource {
public:
    LineSource(const std::string& text) : p_(text.data()), end_(text.data() + text.size()) {}
    bool next(Line& line) {
        if (p_ >= end_) return false;
        const char* nl = static_cast<const char*>(std::memchr(p_, '\n', static_cast<std::size_t>(end_ - p_)));
        line.b = p_;
        line.e = nl ? nl : end_;
        p_ = nl ? nl + 1 : end_;
        return true;
    }
    // No line left: the one handed out last was the file's last.
    bool atEnd() const { return p_ >= end_; }

private:
    const char* p_;
    const char* end_;
};

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool StartsWithIgnoreCase(const Line& l, const char* text) {
    const std::size_t n = std::strlen(text);
    if (static_cast<std::size_t>(l.e - l.b) < n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (Lower(l.b[i]) != text[i]) return false;
    return true;
}

// Columns first..last (1-based, inclusive) of the line; empty beyond its end.
void Field(const Line& l, int first, int last, const char*& b, const char*& e) {
    const std::size_t len = static_cast<std::size_t>(l.e - l.b);
    const std::size_t from = static_cast<std::size_t>(first - 1);
    const std::size_t to = static_cast<std::size_t>(last);
    b = l.b + (from < len ? from : len);
    e = l.b + (to < len ? to : len);
}

const char* SkipBlanks(const char* b, const char* e) {
    while (b < e && formatio::IsSpace(*b)) ++b;
    return b;
}

// The number at the start of [b, e) after blanks, read as ParseBulkReal
// reads it; returns where it ends (where it began when there is none).
const char* ScanBulkReal(const char* b, const char* e, double& value) {
    b = SkipBlanks(b, e);
    const char* p = b;
    std::string number;
    if (p < e && (*p == '+' || *p == '-')) number += *p++;
    bool any = false;
    while (p < e && *p >= '0' && *p <= '9') {
        number += *p++;
        any = true;
    }
    if (p < e && *p == '.') {
        number += *p++;
        while (p < e && *p >= '0' && *p <= '9') {
            number += *p++;
            any = true;
        }
    }
    std::size_t used = 0;
    if (!any) {
        // No decimal digits: atof's other forms (inf, nan), else 0.
        value = formatio::ParseDoublePrefix(b, e, used);
        return b + used;
    }
    const char* q = p;
    bool letter = false;
    if (q < e && (*q == 'e' || *q == 'E' || *q == 'd' || *q == 'D')) {
        letter = true;
        ++q;
    }
    std::string exponent;
    if (q < e && (*q == '+' || *q == '-')) exponent += *q++;
    const char* expDigits = q;
    while (q < e && *q >= '0' && *q <= '9') exponent += *q++;
    const bool hasExponent = q > expDigits && (letter || !exponent.empty());
    if (hasExponent) number += 'e' + exponent;
    value = formatio::ParseDoublePrefix(number.data(), number.data() + number.size(), used);
    return hasExponent ? q : p;
}

// True when [p, e) holds blanks only, or, with marker, blanks and then a
// continuation marker ("*..."), which a large-field card's last field may run
// into.
bool OnlyBlanksLeft(const char* p, const char* e, bool marker) {
    p = SkipBlanks(p, e);
    return p == e || (marker && *p == '*');
}

// The first id field of a card that holds a whole number beyond int: which
// field, and its number as written.
struct Misfit {
    const char* field = nullptr;  // null: none
    std::string digits;
};

constexpr const char kGridId[] = "grid id";
constexpr const char kSystemId[] = "coordinate system id";
constexpr const char kReferenceId[] = "reference system id";

bool FitsInt(std::int64_t v) {
    return v >= std::numeric_limits<int>::min() && v <= std::numeric_limits<int>::max();
}

// The fields of one card. A field is empty (0) or holds one number and
// blanks; anything else in it ("1.0 2.0", "1..0", "1.0,", a word) makes the
// card unreadable. marker: the field ends at column 72 of a large-field card.
// Id fields whose number does not fit an int are noted in the misfit, the
// first one only, for the card to fail with.
class Fields {
public:
    Fields(const Line& l, Misfit& misfit) : l_(l), misfit_(misfit) {}
    bool ok() const { return ok_; }

    double Real(int first, int last, bool marker = false) {
        const char *b, *e;
        Field(l_, first, last, b, e);
        b = SkipBlanks(b, e);
        if (b == e) return 0.0;
        double v = 0.0;
        const char* end = ScanBulkReal(b, e, v);
        if (end == b || !OnlyBlanksLeft(end, e, marker)) ok_ = false;
        return v;
    }

    // An id; 0 when the field is empty or does not fit.
    int Int(int first, int last, const char* field, bool marker = false) {
        const char *b, *e;
        Field(l_, first, last, b, e);
        b = SkipBlanks(b, e);
        if (b == e) return 0;
        std::size_t used = 0;
        const std::int64_t v = formatio::ParseIntPrefix(b, e, used);
        if (used == 0 || !OnlyBlanksLeft(b + used, e, marker)) {
            ok_ = false;
            return 0;
        }
        if (!FitsInt(v)) {
            Note(field, b, used);
            return 0;
        }
        return static_cast<int>(v);
    }

    // A field that is otherwise not read: only a whole number that does not
    // fit is noted; anything else there is ignored.
    void CheckFits(int first, int last, const char* field) {
        const char *b, *e;
        Field(l_, first, last, b, e);
        b = SkipBlanks(b, e);
        std::size_t used = 0;
        const std::int64_t v = formatio::ParseIntPrefix(b, e, used);
        if (used != 0 && OnlyBlanksLeft(b + used, e, false) && !FitsInt(v)) Note(field, b, used);
    }

    bool Empty(int first, int last) const {
        const char *b, *e;
        Field(l_, first, last, b, e);
        return SkipBlanks(b, e) == e;
    }

private:
    void Note(const char* field, const char* b, std::size_t used) {
        if (misfit_.field) return;
        misfit_.field = field;
        misfit_.digits.assign(b, used);
    }

    const Line& l_;
    Misfit& misfit_;
    bool ok_ = true;
};

enum class Card {
    kNone,
    kGrid,
    kGridLarge,
    kTria,
    kTriaLarge,
    kQuad,
    kQuadLarge,
    kSystem,
    kSystemLarge,
    kOtherSystem,
    kGridDefaults,
    kGridDefaultsLarge,
    kEndData,
    kLeftOut
};

// Cards that hold geometry this reader does not build: counted and left out.
// Elements also in their large-field form (name and "*").
constexpr const char* kLeftOutCards[] = {"ctria6", "ctriar", "cquad8", "cquadr", "ctetra", "cpenta", "chexa", "include"};
constexpr std::size_t kLeftOutKinds = sizeof kLeftOutCards / sizeof kLeftOutCards[0];

// Coordinate systems that are applied, in the order of bulkdata::SystemKind.
constexpr const char* kSystemCards[] = {"cord2r", "cord2c", "cord2s"};
// Coordinate systems of other kinds: their ids are known, their points never placed.
constexpr const char* kOtherSystemCards[] = {"cord1r", "cord1c", "cord1s", "cord3g", "cord3r"};
constexpr const char* kOtherSystemNames[] = {"CORD1R", "CORD1C", "CORD1S", "CORD3G", "CORD3R"};

bool NameIs(const Line& word, const char* name, bool large) {
    const std::size_t n = std::strlen(name), len = static_cast<std::size_t>(word.e - word.b);
    if (len != n + (large ? 1 : 0) || !StartsWithIgnoreCase(word, name)) return false;
    return !large || word.b[n] == '*';
}

// The card named by the line's first word; detail receives the index into
// kLeftOutCards, kSystemCards or kOtherSystemCards. large: the word ends in
// "*". freeField: the first field holds a comma, as cards of the free-field
// form do ("GRID,1,,0.,0.,0.").
Card CardOf(const Line& l, bool& freeField, std::size_t& detail, bool& large) {
    const char* b = SkipBlanks(l.b, l.e);
    const char* e = b;
    while (e < l.e && !formatio::IsSpace(*e) && *e != ',') ++e;
    const char *f1, *f8;
    Field(l, 1, 8, f1, f8);
    freeField = (e < l.e && *e == ',') || std::memchr(f1, ',', static_cast<std::size_t>(f8 - f1)) != nullptr;
    const Line word{b, e};
    large = e > b && e[-1] == '*';
    if (NameIs(word, "grid", false)) return Card::kGrid;
    if (NameIs(word, "grid", true)) return Card::kGridLarge;
    if (NameIs(word, "ctria3", false)) return Card::kTria;
    if (NameIs(word, "ctria3", true)) return Card::kTriaLarge;
    if (NameIs(word, "cquad4", false)) return Card::kQuad;
    if (NameIs(word, "cquad4", true)) return Card::kQuadLarge;
    if (NameIs(word, "grdset", false)) return Card::kGridDefaults;
    if (NameIs(word, "grdset", true)) return Card::kGridDefaultsLarge;
    if (NameIs(word, "enddata", false)) return Card::kEndData;
    for (std::size_t k = 0; k < 3; ++k) {
        detail = k;
        if (NameIs(word, kSystemCards[k], false)) return Card::kSystem;
        if (NameIs(word, kSystemCards[k], true)) return Card::kSystemLarge;
    }
    for (std::size_t k = 0; k < sizeof kOtherSystemCards / sizeof kOtherSystemCards[0]; ++k) {
        detail = k;
        if (NameIs(word, kOtherSystemCards[k], large)) return Card::kOtherSystem;
    }
    for (std::size_t k = 0; k < kLeftOutKinds; ++k) {
        const bool element = k + 1 < kLeftOutKinds;  // all but INCLUDE
        if (NameIs(word, kLeftOutCards[k], false) || (element && NameIs(word, kLeftOutCards[k], true))) {
            detail = k;
            return Card::kLeftOut;
        }
    }
    return Card::kNone;
}

bool HoldsTab(const Line& l) { return std::memchr(l.b, '\t', static_cast<std::size_t>(l.e - l.b)) != nullptr; }

bool IsBlank(const Line& l) { return SkipBlanks(l.b, l.e) == l.e; }

// The next line that is neither blank nor a "$" comment: the next card, or
// the continuation of the one before.
bool NextCardLine(LineSource& lines, Line& l) {
    while (lines.next(l))
        if (!IsBlank(l) && *l.b != '$') return true;
    return false;
}

// The continuation of a large-field card begins with "*".
bool NextLargeContinuation(LineSource& lines, Line& l) {
    return NextCardLine(lines, l) && *l.b == '*' && !HoldsTab(l);
}

// The continuation of a small-field card begins with "+" or "*", or leaves
// its first 8 columns blank.
bool NextSmallContinuation(LineSource& lines, Line& l) {
    if (!NextCardLine(lines, l) || HoldsTab(l)) return false;
    if (*l.b == '+' || *l.b == '*') return true;
    const char *b, *e;
    Field(l, 1, 8, b, e);
    return SkipBlanks(b, e) == e;
}

// The card's name as the reader knows it, in capitals: "GRID*", "CTRIA3".
std::string CardName(const Line& l) {
    std::string name;
    for (const char* p = SkipBlanks(l.b, l.e); p < l.e && !formatio::IsSpace(*p) && *p != ','; ++p) name += Upper(*p);
    return name;
}

// An id of a card that is not read field by field: 0 when the field does
// not hold one, or one that does not fit (noted in the misfit).
int IdOrZero(const Line& l, int first, int last, Misfit& misfit) {
    Misfit own;
    Fields f(l, own);
    const int v = f.Int(first, last, kSystemId);
    if (!f.ok()) return 0;
    if (own.field && !misfit.field) misfit = own;
    return v;
}

struct GridRecord {
    int id;
    int system;    // CP: 0 basic
    bool blankCp;  // then GRDSET's CP applies
    Point3 p;      // in that system
    bool large;
};

struct ElementRecord {
    int grids[4];
    int count;  // 3 or 4
};

// The section is read whole before the mesh is built, for its cards come in
// any order: elements may name grid points defined after them, and a grid
// point's coordinate system may be defined anywhere.
struct BulkReader {
    BulkReader(const char* p, PolySoup& m, HeaderSideData& s) : path(p), mesh(m), side(s) {}
    const char* path;
    PolySoup& mesh;
    HeaderSideData& side;
    std::vector<GridRecord> gridRecords;
    std::vector<ElementRecord> elementRecords;
    bulkdata::CoordinateSystems systems;
    std::map<int, int> grids;  // grid id -> vertex id
    IdList quads;
    long long gridCount = 0, elementCount = 0;
    formatio::NonFinitePoints skipped;
    long long leftOut[kLeftOutKinds] = {};
    bool gridDefaultsRead = false;
    int gridDefaultsCp = 0;  // GRDSET's CP: 0 basic

    int AddGrid(int grid, const Point3& p, bool merge) {
        int id = 0;
        const int st = skipped.Create(mesh, p, id, merge);
        if (st != 0) return st;
        grids.emplace(grid, id);  // the first definition of a grid id wins
        if (id != formatio::kNoFiniteVertex) ++gridCount;
        return 0;
    }

    // False when a grid id has no grid point in the section.
    bool VerticesOf(const ElementRecord& c, int* ids) const {
        for (int k = 0; k < c.count; ++k) {
            auto it = grids.find(c.grids[k]);
            if (it == grids.end()) return false;
            ids[k] = it->second;
        }
        return true;
    }

    int AddFace(const int* ids, int count) {
        int face = 0;
        const int st = mesh.add_F(ids, count, face, 0);
        if (st == -2) return -4;
        if (st != 0) return st;
        if (count == 4) quads.push_back(face);
        ++elementCount;
        return 0;
    }

    int AddElement(const ElementRecord& c) {
        int q[4] = {0, 0, 0, 0};
        if (!VerticesOf(c, q)) return -4;
        if (skipped.LeavesOut(q, static_cast<std::size_t>(c.count))) return 0;
        if (c.count == 3) return IsProperTriangle(q[0], q[1], q[2]) ? AddFace(q, 3) : 0;
        const int kind = NormalizeQuad(q[0], q[1], q[2], q[3]);
        // A triangle that still names a vertex twice is no face.
        if (kind == 3 && IsProperTriangle(q[0], q[1], q[2])) return AddFace(q, 3);
        if (kind == 4) return AddFace(q, 4);
        return 0;
    }

    // One card, with its continuations. 0; 1 for ENDDATA; -1 for a card the
    // fixed columns cannot be read from (a comma, a tab, a field that holds
    // more than a number) or one cut short, and for an id that does not fit
    // an int (one line on standard error).
    int Read(const Line& l, LineSource& lines) {
        bool freeField = false, large = false;
        std::size_t detail = 0;
        const Card card = CardOf(l, freeField, detail, large);
        switch (card) {
            case Card::kNone: return 0;
            case Card::kEndData: return 1;
            case Card::kLeftOut: ++leftOut[detail]; return 0;
            case Card::kOtherSystem: return ReadOtherSystem(l, lines, detail, large);
            default: break;
        }
        // Only fixed columns are read, and a tab has no column.
        if (freeField || HoldsTab(l)) return -1;
        Line cont{l.e, l.e}, cont2{l.e, l.e};
        // GRDSET*'s continuation holds only fields that are not read; the
        // main loop passes over it as over any line it does not know.
        if (large && card != Card::kGridDefaultsLarge && !NextLargeContinuation(lines, cont)) return -1;
        if (card == Card::kSystemLarge && !NextLargeContinuation(lines, cont2)) return -1;
        if (card == Card::kSystem && !NextSmallContinuation(lines, cont)) return -1;
        // Without ENDDATA the file may end inside its last card: not taken.
        if (lines.atEnd()) return -1;
        Misfit misfit;
        Fields f(l, misfit), c(cont, misfit), c2(cont2, misfit);
        // A card that cannot be read fails without a line; a readable one
        // with an id beyond int says which.
        auto checked = [&](bool ok) {
            if (!ok) return -1;
            if (misfit.field) {
                ReportMisfit(CardName(l), misfit);
                return -1;
            }
            return 0;
        };
        switch (card) {
            case Card::kGrid: {
                const int grid = f.Int(9, 16, kGridId), cp = f.Int(17, 24, "CP");
                const bool blankCp = f.Empty(17, 24);
                const Point3 p{f.Real(25, 32), f.Real(33, 40), f.Real(41, 48)};
                if (checked(f.ok()) != 0) return -1;
                gridRecords.push_back(GridRecord{grid, cp, blankCp, p, false});
                return 0;
            }
            case Card::kGridLarge: {
                side.kind = 1;
                const int grid = f.Int(9, 24, kGridId), cp = f.Int(25, 40, "CP");
                const bool blankCp = f.Empty(25, 40);
                const Point3 p{f.Real(41, 56), f.Real(57, 72, true), c.Real(9, 24)};
                if (checked(f.ok() && c.ok()) != 0) return -1;
                gridRecords.push_back(GridRecord{grid, cp, blankCp, p, true});
                return 0;
            }
            case Card::kTria: {
                f.CheckFits(9, 16, "element id");
                const ElementRecord e{{f.Int(25, 32, kGridId), f.Int(33, 40, kGridId), f.Int(41, 48, kGridId), 0}, 3};
                return checked(f.ok()) == 0 ? KeepElement(e) : -1;
            }
            case Card::kTriaLarge: {
                f.CheckFits(9, 24, "element id");
                const ElementRecord e{{f.Int(41, 56, kGridId), f.Int(57, 72, kGridId, true), c.Int(9, 24, kGridId), 0},
                                      3};
                return checked(f.ok() && c.ok()) == 0 ? KeepElement(e) : -1;
            }
            case Card::kQuad: {
                f.CheckFits(9, 16, "element id");
                const ElementRecord e{
                    {f.Int(25, 32, kGridId), f.Int(33, 40, kGridId), f.Int(41, 48, kGridId), f.Int(49, 56, kGridId)},
                    4};
                return checked(f.ok()) == 0 ? KeepElement(e) : -1;
            }
            case Card::kQuadLarge: {
                f.CheckFits(9, 24, "element id");
                const ElementRecord e{{f.Int(41, 56, kGridId), f.Int(57, 72, kGridId, true), c.Int(9, 24, kGridId),
                                       c.Int(25, 40, kGridId)},
                                      4};
                return checked(f.ok() && c.ok()) == 0 ? KeepElement(e) : -1;
            }
            case Card::kSystem: {
                bulkdata::SystemCard s;
                s.kind = static_cast<bulkdata::SystemKind>(detail);
                s.id = f.Int(9, 16, kSystemId);
                s.reference = f.Int(17, 24, kReferenceId);
                s.a = Point3{f.Real(25, 32), f.Real(33, 40), f.Real(41, 48)};
                s.b = Point3{f.Real(49, 56), f.Real(57, 64), f.Real(65, 72)};
                s.c = Point3{c.Real(9, 16), c.Real(17, 24), c.Real(25, 32)};
                if (checked(f.ok() && c.ok()) != 0) return -1;
                systems.Define(s);
                return 0;
            }
            case Card::kSystemLarge: {
                bulkdata::SystemCard s;
                s.kind = static_cast<bulkdata::SystemKind>(detail);
                s.id = f.Int(9, 24, kSystemId);
                s.reference = f.Int(25, 40, kReferenceId);
                s.a = Point3{f.Real(41, 56), f.Real(57, 72, true), c.Real(9, 24)};
                s.b = Point3{c.Real(25, 40), c.Real(41, 56), c.Real(57, 72, true)};
                s.c = Point3{c2.Real(9, 24), c2.Real(25, 40), c2.Real(41, 56)};
                if (checked(f.ok() && c.ok() && c2.ok()) != 0) return -1;
                systems.Define(s);
                return 0;
            }
            case Card::kGridDefaults:
            case Card::kGridDefaultsLarge: {
                // Only CP is read: CD, PS and SEID move no point.
                const int cp = large ? f.Int(25, 40, "CP") : f.Int(17, 24, "CP");
                if (checked(f.ok()) != 0) return -1;
                // A deck holds one GRDSET; should there be more, the first counts.
                if (!gridDefaultsRead) gridDefaultsCp = cp;
                gridDefaultsRead = true;
                return 0;
            }
            default: break;
        }
        return 0;
    }

    int KeepElement(const ElementRecord& e) {
        elementRecords.push_back(e);
        return 0;
    }

    // CORD1R and its kin define systems by grid points; their ids are noted
    // so that a grid point in one is refused for what it is. Only an id that
    // does not fit an int fails the read here: nothing else on such cards
    // was ever read.
    int ReadOtherSystem(const Line& l, const LineSource& lines, std::size_t kind, bool large) {
        const char* name = kOtherSystemNames[kind];
        const bool two = kind < 3;  // a CORD1x card may define a second system
        Misfit misfit;
        if (!large) {
            const int first = IdOrZero(l, 9, 16, misfit);
            const int second = two ? IdOrZero(l, 41, 48, misfit) : 0;
            if (misfit.field) {
                ReportMisfit(CardName(l), misfit);
                return -1;
            }
            systems.DefineOther(first, name);
            if (two) systems.DefineOther(second, name);
            return 0;
        }
        const int first = IdOrZero(l, 9, 24, misfit);
        int second = 0;
        LineSource ahead = lines;  // the continuation stays for the main loop, which ignores it
        Line cont;
        if (two && NextLargeContinuation(ahead, cont)) second = IdOrZero(cont, 9, 24, misfit);
        if (misfit.field) {
            ReportMisfit(CardName(l), misfit);
            return -1;
        }
        systems.DefineOther(first, name);
        if (two) systems.DefineOther(second, name);
        return 0;
    }

    // Vertices in grid-card order, then faces in element-card order.
    int Build() {
        for (const GridRecord& g : gridRecords) {
            Point3 p = g.p;
            // GRDSET's CP stands for a blank one, wherever the GRDSET card is.
            const int system = g.blankCp ? gridDefaultsCp : g.system;
            if (system != 0) {
                bulkdata::SystemFailure failure;
                if (systems.ToBasic(system, g.p, p, failure) != 0) {
                    ReportUnplaced(g.id, system, failure);
                    return -1;
                }
            }
            const int st = AddGrid(g.id, p, g.large);
            if (st != 0) return st;
        }
        for (const ElementRecord& e : elementRecords) {
            const int st = AddElement(e);
            if (st != 0) return st;
        }
        return 0;
    }

    void ReportUnplaced(int grid, int system, const bulkdata::SystemFailure& failure) const {
        std::ostringstream s;
        s.imbue(std::locale::classic());
        s << "ImportFromBulk: path=\"" << path << "\", grid " << grid
          << " cannot be placed: " << bulkdata::DescribeFailure(system, failure) << "\n";
        std::cerr << s.str();
        std::cerr.flush();
    }

    void ReportMisfit(const std::string& card, const Misfit& misfit) const {
        std::cerr << "ImportFromBulk: path=\"" + std::string(path) + "\", " + card + " card: " + misfit.field + " " +
                         misfit.digits + " does not fit a 32-bit signed integer\n";
        std::cerr.flush();
    }

    // "ImportFromBulk: path=\"...\", left out 2 CHEXA, 1 INCLUDE cards" on
    // standard error, when any card was left out.
    void ReportLeftOut() const {
        long long total = 0;
        std::ostringstream s;
        s.imbue(std::locale::classic());
        s << "ImportFromBulk: path=\"" << path << "\", left out";
        for (std::size_t k = 0; k < kLeftOutKinds; ++k) {
            if (leftOut[k] == 0) continue;
            s << (total ? ", " : " ") << leftOut[k] << " ";
            for (const char* n = kLeftOutCards[k]; *n; ++n) s << Upper(*n);
            total += leftOut[k];
        }
        if (total == 0) return;
        s << (total == 1 ? " card\n" : " cards\n");
        std::cerr << s.str();
        std::cerr.flush();
    }
};

int ImportImpl(const char* path, MeshFileInfo*& info, PolySoup& mesh, double start) {
    const char* ext = FileExtension(path);
    if (!ext || !(EqualsIgnoreCaseAscii(ext, "nas") || EqualsIgnoreCaseAscii(ext, "bdf") ||
                  EqualsIgnoreCaseAscii(ext, "blk")))
        return -2;
    info = nullptr;
    std::string text;
    if (formatio::ReadFileText(path, text) != 0) return -1;

    LineSource lines(text);
    Line l;
    bool begun = false;
    while (lines.next(l)) {
        if (l.b < l.e && *l.b == '$') continue;
        if (StartsWithIgnoreCase(l, "begin bulk")) {
            begun = true;
            break;
        }
    }
    if (!begun) return -2;

    info = new MeshFileInfo(path, ext);
    BulkReader reader(path, mesh, *info->Header());
    // Cards up to ENDDATA; nothing after it is read. A card that cannot be
    // read, or a section without ENDDATA, fails the read, and the mesh is
    // built from the cards before it, as if the section ended there.
    int readStatus = -1;
    while (NextCardLine(lines, l)) {
        const int st = reader.Read(l, lines);
        if (st == 0) continue;
        readStatus = st == 1 ? 0 : st;
        break;
    }
    const int built = reader.Build();
    if (built != 0) return built;
    if (readStatus != 0) return readStatus;
    if (!reader.quads.empty()) {
        const int st = mesh.SplitQuadrangle(reader.quads);
        if (st < 0) return st;
    }

    reader.skipped.Report("ImportFromBulk", path);
    reader.ReportLeftOut();
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << "ImportFromBulk: path=\"" << path << "\", mode= "
      << (reader.side.kind == 1 ? "Large Field Format" : "Small Field Format") << ", " << reader.gridCount
      << " vertices, " << reader.elementCount << " polygons, elapsed_time= "
      << formatio::SecondsText(Vornmesh::CpuTime() - start) << " sec.";
    if (!reader.quads.empty()) s << " " << reader.quads.size() << " quads are splitted.";
    s << "\n";
    formatio::PrintLine(s.str());
    return 0;
}

// ---------------------------------------------------------------------------
// Field formatting

// Digits of |x| before the decimal point, plus one for a sign or zero.
int FixedWidth(double x) {
    double a = std::fabs(x);
    int w = 1;
    while (a >= 10.0) {
        a /= 10.0;
        ++w;
    }
    if (x < 0.0 || x == 0.0) ++w;
    return w;
}

enum class Form { kFixed, kExp, kExpDrop };

struct Row {
    int index;
    Form form;
    int precision;  // exponent forms: digits after the point
};

Row SmallRow(double x) {
    if (x >= 1e10) return {0, Form::kExp, 2};
    if (x >= 1e6) return {1, Form::kExpDrop, 3};
    if (x >= 0.001) return {2, Form::kFixed, 0};
    if (x >= 1e-9) return {3, Form::kExpDrop, 3};
    if (x > 0.0) return {4, Form::kExp, 2};
    if (x == 0.0) return {5, Form::kFixed, 0};
    if (x > -1e-9) return {6, Form::kExp, 1};
    if (x > -0.001) return {7, Form::kExpDrop, 2};
    if (x > -1000.0) return {8, Form::kFixed, 0};
    if (x > -1e10) return {9, Form::kExpDrop, 2};
    return {10, Form::kExp, 1};
}

Row LargeRow(double x) {
    if (x >= 1e14 || (x > 0.0 && x < 1e-5)) return {0, Form::kExp, 9};
    if (x <= -1e13 || (x < 0.0 && x > -1e-5)) return {1, Form::kExp, 8};
    return {2, Form::kFixed, 0};
}

// printf's text for the row (exponents as printf writes them, two digits at least).
std::string Printed(const Row& row, double x, int fieldWidth) {
    char buf[64];
    if (row.form == Form::kFixed) {
        const int w = FixedWidth(x);
        std::snprintf(buf, sizeof buf, "%*.*f", w, fieldWidth - 1 - w, x);
    } else {
        std::snprintf(buf, sizeof buf, "%.*e", row.precision, x);
    }
    return buf;
}

double ValueOf(const std::string& text) {
    std::size_t used = 0;
    return formatio::ParseDoublePrefix(text.data(), text.data() + text.size(), used);
}

// The row and text of x, after rounding: when the printed value belongs to
// another row (9.9996e9 prints as 1.000e+10) or needs another fixed width
// (9.99999999 prints as 10.000000), it is printed again by its own row.
template <class RowFn>
std::string Choose(double x, RowFn rowOf, int fieldWidth, Row& row) {
    row = rowOf(x);
    std::string text = Printed(row, x, fieldWidth);
    const double y = ValueOf(text);
    const Row again = rowOf(y);
    if (again.index != row.index || (row.form == Form::kFixed && FixedWidth(y) != FixedWidth(x))) {
        row = again;
        text = Printed(row, y, fieldWidth);
    }
    return text;
}

void CopyOut(char* out, const std::string& text) {
    const std::size_t n = text.size() < 19 ? text.size() : 19;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

}  // namespace

int FormatSmallField(char* out, double value) {
    out[0] = '\0';
    if (!std::isfinite(value)) return -1;
    Row row{};
    std::string text = Choose(value, SmallRow, 8, row);
    const std::size_t e = text.find('e');
    if (row.form == Form::kExpDrop && e != std::string::npos && e + 2 < text.size()) {
        text.erase(e + 2, 1);  // the ranges make this digit 0
    } else if (row.form == Form::kExp && e != std::string::npos && text.size() - (e + 2) >= 3) {
        // A three-digit exponent would not fit: Nastran's form without the letter.
        text.erase(e, 1);
    }
    CopyOut(out, text);
    return 0;
}

int FormatLargeField(char* out, double value) {
    out[0] = '\0';
    if (!std::isfinite(value)) return -1;
    Row row{};
    std::string text = Choose(value, LargeRow, 16, row);
    const std::size_t e = text.find('e');
    if (row.form == Form::kExp && e != std::string::npos && text.size() - (e + 2) < 3) text.insert(e + 2, "0");
    CopyOut(out, text);
    return 0;
}

double ParseBulkReal(const char* b, const char* e) {
    double v = 0.0;
    ScanBulkReal(b, e, v);
    return v;
}

// ---------------------------------------------------------------------------
// Writers

namespace {

// Formats one grid card (and its continuation) into line; -1 for a coordinate
// that no field can hold.
int GridCard(std::string& line, int grid, const Vornmesh::PolyVertex& v, int fieldFormat) {
    char x[20], y[20], z[20];
    char buf[160];
    if (fieldFormat == 1) {
        if (FormatLargeField(x, v.x) || FormatLargeField(y, v.y) || FormatLargeField(z, v.z)) return -1;
        // The continuation marker keeps its 8 columns for any grid id.
        const int marker = grid % 10000000;
        std::snprintf(buf, sizeof buf, "GRID*   %16d                %16s%16s*%07d\r\n*%07d%16s\r\n", grid, x, y, marker,
                      marker, z);
    } else {
        if (FormatSmallField(x, v.x) || FormatSmallField(y, v.y) || FormatSmallField(z, v.z)) return -1;
        std::snprintf(buf, sizeof buf, "GRID    %8d        %8s%8s%8s\r\n", grid, x, y, z);
    }
    line = buf;
    return 0;
}

int ElementCard(std::string& line, int element, int property, const Vornmesh::PolyFace& f, const std::vector<int>& grid) {
    char buf[160];
    const int g0 = grid[static_cast<std::size_t>(f.corners[0])], g1 = grid[static_cast<std::size_t>(f.corners[1])],
              g2 = grid[static_cast<std::size_t>(f.corners[2])];
    if (f.cornerCount() == 3) {
        std::snprintf(buf, sizeof buf, "CTRIA3  %8d%8d%8d%8d%8d\r\n", element, property, g0, g1, g2);
    } else {
        std::snprintf(buf, sizeof buf, "CQUAD4  %8d%8d%8d%8d%8d%8d\r\n", element, property, g0, g1, g2,
                      grid[static_cast<std::size_t>(f.corners[3])]);
    }
    line = buf;
    return 0;
}

int WriteRecords(int& elementCount, PolySoup& mesh, formatio::Writer& w, int fieldFormat, bool deck, int& gridCount,
                 int* shellCount, IdList& shells) {
    elementCount = 0;
    gridCount = 0;
    if (deck) {
        // A failed split would silently leave elements out of the deck.
        const int st = mesh.SplitToShells(shells);
        if (st < 0) return st;
        if (shellCount) *shellCount = static_cast<int>(shells.size());
    }
    std::vector<int> grid(static_cast<std::size_t>(mesh.vertexTableSize()), 0);
    std::string line;
    for (int v = 0; mesh.next_V(v) == 0;) {
        const Vornmesh::PolyVertex& rec = mesh.V(v);
        if (rec.faces.empty()) continue;
        if (GridCard(line, gridCount + 1, rec, fieldFormat) != 0) {
            formatio::ReportUnwritable("ExportToBulk", v, formatio::CoordinateType::kDouble);
            return -1;
        }
        grid[static_cast<std::size_t>(v)] = ++gridCount;
        w.put(line.data(), line.size());
    }
    if (!deck) {
        for (int f = 0; mesh.next_F(f) == 0;) {
            ElementCard(line, ++elementCount, 1, mesh.F(f), grid);
            w.put(line.data(), line.size());
        }
        return w.ok() ? 0 : -1;
    }
    for (std::size_t s = 0; s < shells.size(); ++s) {
        for (int f = 0; mesh.next_F_L(shells[s], f) == 0;) {
            ElementCard(line, ++elementCount, static_cast<int>(s + 1), mesh.F(f), grid);
            w.put(line.data(), line.size());
        }
    }
    return w.ok() ? 0 : -1;
}

// Shell layers live only while the cards are written.
int WriteRecordsTo(int& elementCount, PolySoup& mesh, formatio::Writer& w, int fieldFormat, bool deck, int& gridCount,
                   int* shellCount) {
    IdList shells;
    int st = 0;
    try {
        st = WriteRecords(elementCount, mesh, w, fieldFormat, deck, gridCount, shellCount, shells);
    } catch (...) {
        for (int l : shells) mesh.del_L(l);
        throw;
    }
    for (int l : shells) mesh.del_L(l);
    return st;
}

void PrintWriteSummary(const char* path, int fieldFormat, int grids, int elements, double start) {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << "ExportToBulk: path=\"" << path << "\", mode=" << (fieldFormat != 0 ? "Large Field Format" : "Small Field Format")
      << ", " << grids << " vertices, " << elements << " polygons, elapsed_time= "
      << formatio::SecondsText(Vornmesh::CpuTime() - start) << " sec.\n";
    formatio::PrintLine(s.str());
}

constexpr char kDeckHead[] = "SOL    101\r\nCEND\r\nBEGIN BULK\r\n";
constexpr char kPropertyHead[] = "$$\r\n$$ PROPERTY DATA\r\n$$\r\n";
constexpr char kFirstShell[] =
    "PSHELL         1       11.000000       1               1                +\r\n+       -0.500000.500000\r\n";
constexpr char kShellFormat[] =
    "PSHELL  %8d       11.000000       1               1                +\r\n+       -0.500000.500000\r\n";
constexpr char kMaterial[] = "$$\r\n$$ MATERIAL DATA\r\n$$\r\nMAT1           1  21000.             0.3  7.85-6\r\n";

int ExportImpl(const char* path, PolySoup& mesh, int fieldFormat, bool deck, double start) {
    if (!path) return -1;
    // Refused before the file exists: a deck cut short would read as sound.
    if (formatio::RefuseUnwritable("ExportToBulk", mesh, formatio::CoordinateType::kDouble,
                                   formatio::WrittenVertices::kWithFaces) != 0)
        return -1;
    File file(path, "wb");
    if (!file) return -1;
    formatio::ScopedCLocale cLocale;
    formatio::Writer w(file.get());
    w.put(deck ? kDeckHead : "BEGIN BULK\r\n");
    int elements = 0, grids = 0, shells = 0;
    const int st = WriteRecordsTo(elements, mesh, w, fieldFormat == 1 ? 1 : 0, deck, grids, &shells);
    if (st != 0) return st;
    if (deck) {
        w.put(kPropertyHead);
        w.put(kFirstShell);
        char buf[200];
        for (int i = 2; i <= shells; ++i) {
            std::snprintf(buf, sizeof buf, kShellFormat, i);
            w.put(buf);
        }
        w.put(kMaterial);
    }
    w.put("ENDDATA\r\n");
    const bool ok = w.flush() && w.ok();
    if (!file.close() || !ok) return -1;
    PrintWriteSummary(path, fieldFormat, grids, elements, start);
    return 0;
}

}  // namespace

int WriteBulkRecords(int& elementCount, PolySoup& mesh, FILE* file, int fieldFormat, bool deck, int& gridCount,
                     int* shellCount) {
    formatio::ScopedCLocale cLocale;
    formatio::Writer w(file);
    const int st = WriteRecordsTo(elementCount, mesh, w, fieldFormat == 1 ? 1 : 0, deck, gridCount, shellCount);
    const bool ok = w.flush();
    return st != 0 ? st : (ok ? 0 : -1);
}

int ImportFromBulk(const char* path, MeshFileInfo*& info, PolySoup& mesh) {
    const double start = Vornmesh::CpuTime();
    return formatio::CatchOutOfMemory("ImportFromBulk ERROR ", [&] { return ImportImpl(path, info, mesh, start); });
}

int ExportToBulk(int fieldFormat, const char* path, PolySoup& mesh) {
    const double start = Vornmesh::CpuTime();
    return formatio::CatchOutOfMemory("ExportToBulk ERROR ",
                                      [&] { return ExportImpl(path, mesh, fieldFormat, false, start); });
}

int ExportToBulkDeck(const char* path, PolySoup& mesh, int fieldFormat) {
    const double start = Vornmesh::CpuTime();
    return formatio::CatchOutOfMemory("ExportToBulk ERROR ",
                                      [&] { return ExportImpl(path, mesh, fieldFormat, true, start); });
}
