// Nastran-style bulk data: field formatting, reading and writing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "FormatFiles.h"
#include "TestMeshes.h"
#include "TextEdit.h"
#include "formats/BulkCoordinates.h"
#include "formats/BulkFile.h"
#include "formats/MeshFileInfo.h"

using formattest::BeforeElapsed;
using formattest::ReadBytes;
using formattest::ReadResult;
using formattest::ReadWith;
using formattest::TempPath;
using formattest::WriteBytes;
using Vornmesh::PolySoup;
using testsupport::ReplaceAll;

namespace {

// Writes x as a small-field real of at most eight characters, failing the test on a non-zero
// status but still returning the text.
std::string Small(double x) {
    char buf[20];
    EXPECT_EQ(FormatSmallField(buf, x), 0) << x;
    return buf;
}

// The same for a large field of at most sixteen characters.
std::string Large(double x) {
    char buf[20];
    EXPECT_EQ(FormatLargeField(buf, x), 0) << x;
    return buf;
}

// ParseBulkReal reads the range [begin, end), so the field needs no terminator and may hold
// blanks.
double Parse(const std::string& s) { return ParseBulkReal(s.data(), s.data() + s.size()); }

// Writes the text to a temporary file of the given name and reads it with the bulk reader,
// capturing its standard output; the name shows up in the summary's path, which is why some tests
// pass their own.
ReadResult ReadBulk(const std::string& text, PolySoup& mesh, const std::string& name = "t.bdf") {
    const std::string path = TempPath(name);
    WriteBytes(path, text);
    return ReadWith(&ImportFromBulk, path, mesh);
}

// Runs fn with standard output captured and hands its status back; the captured text is stored
// only when out is given.
template <class Fn>
int Quiet(Fn fn, std::string* out = nullptr) {
    ::testing::internal::CaptureStdout();
    const int st = fn();
    const std::string o = ::testing::internal::GetCapturedStdout();
    if (out) *out = o;
    return st;
}

// Splits on LF and drops one trailing CR, so the exporter's CR LF lines compare as plain text; a
// last line without LF is kept too.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
    }
    return lines;
}

// Small-field cards in columns, built by hand.
std::string Grid(int id, const char* x, const char* y, const char* z) {
    // Field 1 holds the name, field 2 the id right-aligned, field 3 (CP) stays blank and fields 4
    // to 6 hold x, y and z: Grid(1, "0.", "0.", "0.") gives "GRID           1              0.
    // 0.      0.".
    char buf[100];
    std::snprintf(buf, sizeof buf, "GRID    %8d        %8s%8s%8s\n", id, x, y, z);
    return buf;
}
std::string Tria(int id, int a, int b, int c) {
    char buf[100];
    // Property 1 in field 3, then the three grid ids.
    std::snprintf(buf, sizeof buf, "CTRIA3  %8d%8d%8d%8d%8d\n", id, 1, a, b, c);
    return buf;
}
std::string Quad(int id, int a, int b, int c, int d) {
    char buf[100];
    std::snprintf(buf, sizeof buf, "CQUAD4  %8d%8d%8d%8d%8d%8d\n", id, 1, a, b, c, d);
    return buf;
}
// Large-field elements and their continuation.
std::string TriaLarge(int id, int a, int b, int c) {
    char buf[200];
    // The name and four 16-column fields (id, property, a, b) fill 72 columns, and "*" with the id
    // in seven digits takes columns 73 to 80; the continuation repeats that marker and holds c.
    // The first line with its LF is 81 characters, where one test cuts it.
    std::snprintf(buf, sizeof buf, "CTRIA3* %16d%16d%16d%16d*%07d\n*%07d%16d\n", id, 1, a, b, id, id, c);
    return buf;
}
std::string QuadLarge(int id, int a, int b, int c, int d) {
    char buf[200];
    // The same for a quad, with c and d on the continuation.
    std::snprintf(buf, sizeof buf, "CQUAD4* %16d%16d%16d%16d*%07d\n*%07d%16d%16d\n", id, 1, a, b, id, id, c, d);
    return buf;
}
constexpr char kEnd[] = "ENDDATA\n";
// Reads a sample deck from the source tree's fuzz seeds for bulk data.
std::string Seed(const char* name) { return ReadBytes(std::string(TRELVIX_SOURCE_DIR) + "/fuzz/seeds/bulk/" + name); }
// Grid points 1 to 4 on the corners of the unit square in z = 0, in order around it.
std::string Square() {
    return Grid(1, "0.", "0.", "0.") + Grid(2, "1.", "0.", "0.") + Grid(3, "1.", "1.", "0.") + Grid(4, "0.", "1.", "0.");
}

}  // namespace

// ---------------------------------------------------------------- fields

TEST(BulkField, SmallFieldTable) {
    struct Case {
        double x;
        const char* text;
    } cases[] = {
        // The table's examples.
        {1.23e10, "1.23e+10"}, {2.5e6, "2.500e+6"}, {123.456, "123.4560"}, {0.000123, "1.230e-4"},
        {1.23e-10, "1.23e-10"}, {0.0, "0.00000"}, {-1.5e-10, "-1.5e-10"}, {-0.000123, "-1.23e-4"},
        {-123.456, "-123.456"}, {-12345, "-1.23e+4"}, {-1.5e10, "-1.5e+10"}, {0.5, "0.500000"},
        {-0.5, "-0.50000"}, {-999.9, "-999.900"}, {-0.001, "-0.00100"},
        // Every boundary of the ranges, from both sides.
        {1e10, "1.00e+10"}, {9.9e9, "9.900e+9"}, {1e6, "1.000e+6"}, {999999.0, "999999.0"},
        {0.001, "0.001000"}, {0.00099, "9.900e-4"}, {1e-9, "1.000e-9"}, {9.9e-10, "9.90e-10"},
        {-9.9e-10, "-9.9e-10"}, {-1e-9, "-1.00e-9"}, {-0.00099, "-9.90e-4"}, {-999.0, "-999.000"},
        {-1000.0, "-1.00e+3"}, {-9.9e9, "-9.90e+9"}, {-1e10, "-1.0e+10"},
        // Rounding that carries a value over a boundary is written in the
        // form of the range it lands in, never as a wrong value.
        {9.9996e9, "1.00e+10"}, {-9.996e9, "-1.0e+10"}, {999999.99, "1.000e+6"}, {9.99999999, "10.00000"},
        {-999.9996, "-1.00e+3"}, {0.00099999996, "0.001000"}, {-0.00099999996, "-0.00100"},
        {9.999e-10, "1.000e-9"},
        // Three-digit exponents keep the field by leaving out the letter.
        {1e100, "1.00+100"}, {-2.5e-200, "-2.5-200"},
    };
    // Each value must match its text exactly, sign, digits and exponent form included; in the
    // rounding cases a carry, such as 9.99999999 to 10.00000, takes the form of the range it
    // reaches.
    for (const Case& c : cases) EXPECT_EQ(Small(c.x), c.text) << c.x;
    char buf[20];
    // Values that are not finite get no field and a status of -1.
    EXPECT_EQ(FormatSmallField(buf, std::nan("")), -1);
    EXPECT_EQ(FormatSmallField(buf, -HUGE_VAL), -1);
}

TEST(BulkField, LargeFieldTable) {
    struct Case {
        double x;
        const char* text;
    } cases[] = {
        {1.5e14, "1.500000000e+014"}, {-1.5e13, "-1.50000000e+013"}, {123.456, "123.456000000000"},
        {0.0, "0.0000000000000"}, {1e-5, "0.00001000000000"}, {9e-6, "9.000000000e-006"},
        {-1e-5, "-0.0000100000000"}, {-9e-6, "-9.00000000e-006"}, {-1e13 + 1, "-9999999999999.0"},
        {99999999999999.99, "1.000000000e+014"}, {9.9999999999999999, "10.0000000000000"},
        {1e300, "1.000000000e+300"},
    };
    // Large fields keep up to sixteen characters, with three-digit exponents.
    for (const Case& c : cases) EXPECT_EQ(Large(c.x), c.text) << c.x;
    char buf[20];
    // +infinity is refused as the small field refuses NaN and -infinity.
    EXPECT_EQ(FormatLargeField(buf, HUGE_VAL), -1);
}

// Any finite value: the field fits and reads back as the value it was.
TEST(BulkField, RandomValuesFitAndReadBack) {
    // The fixed seed repeats the same 20000 values each run: mantissas in [1, 10) times 10 to
    // powers from -40 to 40, every other one negated.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> mant(1.0, 10.0);
    std::uniform_int_distribution<int> expo(-40, 40);
    for (int i = 0; i < 20000; ++i) {
        double x = mant(rng) * std::pow(10.0, expo(rng));
        if (i % 2) x = -x;
        const std::string s = Small(x), l = Large(x);
        // Sizes are checked against the field widths, 8 and 16 characters.
        EXPECT_LE(s.size(), 8u) << x;
        EXPECT_LE(l.size(), 16u) << x;
        // Eight columns can leave only two significant digits, as in "-1.5e-10", so the small
        // field is allowed an error of 6 percent; sixteen columns must hold it within 1e-8.
        EXPECT_NEAR(Parse(s), x, std::fabs(x) * 6e-2) << x << " " << s;
        EXPECT_NEAR(Parse(l), x, std::fabs(x) * 1e-8) << x << " " << l;
    }
}

TEST(BulkField, NastranRealsReadAsTheirValues) {
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"7.85-6", 7.85e-6}, {"1.5+3", 1500.0}, {"1.5D3", 1500.0}, {"-2.5d-2", -0.025}, {" 1.0E+2", 100.0},
        {"", 0.0}, {"        ", 0.0}, {"1.", 1.0}, {".5", 0.5}, {"abc", 0.0}, {"1.5 +3", 1.5},
        {"+3.0", 3.0}, {"-.5-1", -0.05}, {"21000.", 21000.0}, {"12", 12.0}, {"1.0e", 1.0}, {"4.+", 4.0},
    };
    // ParseBulkReal is lenient by itself: an empty, blank or word field is 0, a sign after the
    // digits starts an exponent ("7.85-6"), D works as E, and reading stops at a blank or an
    // incomplete exponent ("1.5 +3" is 1.5, "1.0e" is 1.0). The reader's own field checks, tested
    // below, reject the text this leaves unread.
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(Parse(c.text), c.value) << c.text;
}

// ---------------------------------------------------------------- reading

TEST(BulkRead, TableOfDecks) {
    // Each case gives the deck, the status, whether a file record comes back, and the live
    // vertices and faces left. As the rows show, -2 comes without a record when no line starts the
    // section or it is empty, -4 when an element names an undefined grid id, and -1 for an
    // unreadable card or a cut file, keeping what came before.
    struct Case {
        const char* name;
        std::string text;
        int status;
        bool record;
        // A CQUAD4 becomes two triangles, a quad with G1 = G3 is skipped and one with G1 = G2
        // becomes a triangle. In "an element whose grid point lies beyond an unreadable card" the
        // bad GRID 4 ends the section, so grid 3 is never read, the element names an undefined id,
        // and the status is -4 with grids 1 and 2 kept.
        int vertices, faces;
    } cases[] = {
        {"cards before any begin bulk", Square() + Tria(1, 1, 2, 3), -2, false, 0, 0},
        {"begin bulk after a blank", " BEGIN BULK\n" + Square() + Tria(1, 1, 2, 3), -2, false, 0, 0},
        {"begin bulk in a comment", "$BEGIN BULK\n" + Square(), -2, false, 0, 0},
        {"lower case start, mixed-case cards", "begin bulk\nGrid           1              0.      0.      0.\n"
                                               "gRID           2              1.      0.      0.\n"
                                               "Grid           3              0.      1.      0.\nCtria3         1       1       1       2       3\n"
                                               "enddata\n",
         0, true, 3, 1},
        {"undefined grid id", "BEGIN BULK\n" + Square() + Tria(1, 1, 2, 9) + kEnd, -4, true, 4, 0},
        {"two undefined grid ids", "BEGIN BULK\n" + Square() + Tria(1, 8, 9, 3) + Tria(2, 1, 2, 3) + kEnd, -4, true, 4, 0},
        {"one undefined grid id named twice", "BEGIN BULK\n" + Square() + Tria(1, 9, 9, 3) + kEnd, -4, true, 4, 0},
        {"a triangle naming one grid twice: skipped", "BEGIN BULK\n" + Square() + Tria(1, 1, 1, 3) + Tria(2, 1, 2, 3) + kEnd,
         0, true, 4, 1},
        {"quad with G1 = G3: skipped", "BEGIN BULK\n" + Square() + Quad(1, 1, 2, 1, 4) + kEnd, 0, true, 4, 0},
        {"quad with G1 = G2: a triangle", "BEGIN BULK\n" + Square() + Quad(1, 1, 1, 2, 3) + kEnd, 0, true, 4, 1},
        {"quad split in two", "BEGIN BULK\n" + Square() + Quad(1, 1, 2, 3, 4) + "ENDDATA\n", 0, true, 4, 2},
        {"last card a triangle, then ENDDATA", "BEGIN BULK\n" + Square() + Tria(1, 1, 2, 3) + "ENDDATA", 0, true, 4, 1},
        {"cards after ENDDATA are not read", "BEGIN BULK\n" + Square() + "ENDDATA\n" + Tria(1, 1, 2, 3) + Grid(5, "0.", "0.", "1."),
         0, true, 4, 0},
        {"unreadable cards after ENDDATA", "BEGIN BULK\n" + Square() + Tria(1, 1, 2, 3) + "ENDDATA\nGRID,5,,0.,0.,0.\n" +
             Grid(6, "x", "0.", "0.") + "GRID\t7\nCTRIA3         2       1       1       2\n",
         0, true, 4, 1},
        // Only fixed columns are read: a card they cannot be read from fails
        // the read, and what came before it stays.
        {"free-field deck", ReadBytes(std::string(TRELVIX_SOURCE_DIR) + "/fuzz/seeds/bulk/found_free_field.bdf"), -1, true,
         0, 0},
        {"free-field element", "BEGIN BULK\n" + Square() + Tria(1, 1, 2, 3) + "CTRIA3,2,1,1,3,4\n" + kEnd, -1, true, 4, 1},
        {"free-field large grid point", "BEGIN BULK\nGRID*,1,,0.,0.\n*,0.\n" + std::string(kEnd), -1, true, 0, 0},
        {"comma within the first field", "BEGIN BULK\nGRID  ,1,,0.,0.,0.\n" + std::string(kEnd), -1, true, 0, 0},
        {"a word in a coordinate", "BEGIN BULK\n" + Grid(1, "0.", "zero", "0.") + kEnd, -1, true, 0, 0},
        {"a word in a grid id", "BEGIN BULK\n" + Square() + "CTRIA3         1       1       1       2     abc\n" + kEnd,
         -1, true, 4, 0},
        {"a word in a continuation", "BEGIN BULK\nGRID*                  1                              0.              0.\n"
                                     "*0000001           z\n" + std::string(kEnd),
         -1, true, 0, 0},
        // A field holds one number and blanks; anything after the number
        // fails the read as a word does.
        {"two numbers in a field", "BEGIN BULK\n" + Square() + Grid(5, "1.0 2.0", "0.", "0.") + kEnd, -1, true, 4, 0},
        {"two points in a number", "BEGIN BULK\n" + Square() + Grid(5, "0.", "1..0", "0.") + kEnd, -1, true, 4, 0},
        {"a comma after a number", "BEGIN BULK\n" + Square() + Grid(5, "0.", "0.", "1.0,") + kEnd, -1, true, 4, 0},
        {"an infinity as one compiler prints it", "BEGIN BULK\n" + Square() + Grid(5, "1.#INF", "0.", "0.") + kEnd, -1,
         true, 4, 0},
        {"a real where a grid id belongs", "BEGIN BULK\n" + Square() + "CTRIA3         1       1       1       2     3.0\n" + kEnd,
         -1, true, 4, 0},
        {"blanks around numbers, implicit exponents",
         "BEGIN BULK\n" + Grid(1, " 1.5-3  ", "2.0+1  ", "  4.") + Grid(2, "1.", "", "") + Grid(3, "", "1.", "") +
             "CTRIA3         1       1" + "  1     " + "    2   " + "   3    " + "\n" + kEnd,
         0, true, 3, 1},
        // A tab has no column: a card that holds one fails.
        {"tab-separated grid points", "BEGIN BULK\nGRID\t1\t\t0.\t0.\t0.\nGRID\t2\t\t1.\t0.\t0.\n" + std::string(kEnd), -1, true,
         0, 0},
        {"a tab inside the fixed columns", "BEGIN BULK\n" + Square() + "GRID           5        2.5\t3.5\t4.5\n" + kEnd, -1,
         true, 4, 0},
        {"a tab in a continuation", "BEGIN BULK\nGRID*                  1                              0.              0.\n"
                                    "*0000001\t0.\n" + std::string(kEnd),
         -1, true, 0, 0},
        {"a tab in an element", "BEGIN BULK\n" + Square() + "CTRIA3\t1\t1\t1\t2\t3\n" + kEnd, -1, true, 4, 0},
        {"tabs in comments and ignored cards", "BEGIN BULK\n$\tnote\nPSHELL\t1\t1\n" + Square() + Tria(1, 1, 2, 3) + kEnd, 0,
         true, 4, 1},
        {"tabs as found", Seed("found_tab_card.bdf"), -1, true, 0, 0},
        {"junk after numbers as found", Seed("found_junk_number.bdf"), -1, true, 0, 0},
        {"a byte-order mark and lone carriage returns", Seed("found_bom_cr_lines.bdf"), 0, true, 3, 1},
        // A file cut short: what came before stays, the cut card is not taken.
        {"cut as found", Seed("found_cut_card.bdf"), -1, true, 3, 1},
        // A line is one line however long: its tail is never a card.
        {"GRDSET as found", Seed("found_grdset.bdf"), 0, true, 4, 1},
        {"GRDSET* as found", Seed("found_large_grdset.bdf"), 0, true, 3, 1},
        {"a long comment as found", Seed("found_long_comment.bdf"), 0, true, 3, 1},
        {"a long card as found", Seed("found_long_card.bdf"), 0, true, 3, 1},
        {"a long comment before a continuation as found", Seed("found_long_comment_continuation.bdf"), 0, true, 3, 1},
        {"a long free-field card of another kind", "BEGIN BULK\nPARAM,POST," + std::string(1013, '0') +
             Grid(5, "0.", "0.", "1.") + Square() + Tria(1, 1, 2, 3) + kEnd, 0, true, 4, 1},
        {"a tab far past the columns of a card",
         "BEGIN BULK\n" + Square() + Tria(1, 1, 2, 3).substr(0, 48) + std::string(2000, ' ') + "\t$\n" + kEnd, -1, true,
         4, 0},
        {"no ENDDATA", "BEGIN BULK\n" + Square() + Tria(1, 1, 2, 3), -1, true, 4, 0},
        {"cut inside a grid point", "BEGIN BULK\n" + Grid(1, "0.", "0.", "0.") + Grid(2, "1.", "0.", "0.") + "GRID       3   ",
         -1, true, 2, 0},
        {"a large-field grid point without its continuation",
         "BEGIN BULK\n" + Square() + "GRID*                  5                              0.              0.\n" + kEnd, -1,
         true, 4, 0},
        {"a large-field element without its continuation",
         "BEGIN BULK\n" + Square() + TriaLarge(1, 1, 2, 3).substr(0, 81) + Tria(2, 1, 2, 3) + kEnd, -1, true, 4, 0},
        {"a large-field grid point at the end of the file",
         "BEGIN BULK\n" + Square() + "GRID*                  5                              0.              0.\n", -1,
         true, 4, 0},
        {"a large-field grid point after ENDDATA", "BEGIN BULK\n" + Square() + kEnd +
             "GRID*                  5                              0.              0.\n", 0, true, 4, 0},
        // A large-field card's continuation is the next line that is
        // neither blank nor a comment.
        {"blank lines and comments before continuations",
         "BEGIN BULK\n" + Square() + "GRID*                  5                              0.              0.\n\n  \n"
         "$ z follows\n*                     1.\n" + ReplaceAll(TriaLarge(1, 1, 2, 5), "\n*", "\n\n$\n*") + kEnd,
         0, true, 5, 1},
        {"a continuation without its marker",
         "BEGIN BULK\n" + Square() + "GRID*                  5                              0.              0.\n"
         "                      1.\n" + kEnd, -1, true, 4, 0},
        // Cards in any order: grid ids are resolved against the whole section.
        {"elements before all their grid points",
         "BEGIN BULK\n" + Quad(1, 1, 2, 3, 4) + Tria(2, 1, 3, 4) + Square() + kEnd, 0, true, 4, 3},
        {"elements before some of their grid points",
         "BEGIN BULK\n" + Grid(1, "0.", "0.", "0.") + Tria(1, 1, 2, 3) + Grid(2, "1.", "0.", "0.") +
             Grid(3, "1.", "1.", "0.") + kEnd, 0, true, 3, 1},
        {"an element before an undefined grid id", "BEGIN BULK\n" + Tria(1, 1, 2, 9) + Square() + kEnd, -4, true, 4, 0},
        // A deck that cannot be read whole is built from the cards before the
        // card that fails, as if the section ended there.
        {"an element whose grid point lies beyond an unreadable card",
         "BEGIN BULK\n" + Tria(1, 1, 2, 3) + Grid(1, "0.", "0.", "0.") + Grid(2, "1.", "0.", "0.") + Grid(4, "x", "0.", "0.") +
             Grid(3, "1.", "1.", "0.") + kEnd, -4, true, 2, 0},
        {"an element before an unreadable card",
         "BEGIN BULK\n" + Tria(1, 1, 2, 3) + Square() + Grid(5, "x", "0.", "0.") + kEnd, -1, true, 4, 1},
        // Large-field elements read as their small-field forms; the last
        // field may run into the continuation marker.
        {"large-field elements", "BEGIN BULK\n" + Square() + TriaLarge(1, 1, 2, 3) + QuadLarge(2, 1, 2, 3, 4) + kEnd, 0,
         true, 4, 3},
        {"a marker against the last field",
         "BEGIN BULK\n" + Square() + "CTRIA3*                1               1               1              2*A\n"
                                     "*A                     3\n" + kEnd,
         0, true, 4, 1},
        {"free-field cards of other kinds are ignored", "BEGIN BULK\nPARAM,POST,0\n" + Square() + Tria(1, 1, 2, 3) + kEnd, 0, true,
         4, 1},
        {"carriage returns", "BEGIN BULK\r\nGRID           1              0.      0.      0.\r\n"
                             "GRID           2              1.      0.      0.\r\n"
                             "GRID           3              0.      1.      0.\r\nCTRIA3         1       1       1       2       3\r\n"
                             "ENDDATA\r\n",
         0, true, 3, 1},
    };
    for (const Case& c : cases) {
        PolySoup mesh;
        ::testing::internal::CaptureStderr();
        // Standard error is captured because none of these decks, failing ones included, may write
        // anything there.
        ReadResult r = ReadBulk(c.text, mesh);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(static_cast<bool>(r.info), c.record) << c.name;
        EXPECT_EQ(mesh.liveVertexCount(), c.vertices) << c.name;
        EXPECT_EQ(mesh.liveFaceCount(), c.faces) << c.name;
        // Every live face must be a triangle, since quads are split on reading.
        EXPECT_EQ(formattest::CountTriangles(mesh), mesh.liveFaceCount()) << c.name;
        // A summary line comes only from a successful read: the output is empty exactly when the
        // status is not 0.
        EXPECT_EQ(r.out.empty(), c.status != 0) << c.name;
    }
}

namespace {

// A read of text that fails with -1, no summary line, err (after the path;
// empty: nothing) on standard error and the given vertices kept.
void ExpectFailedRead(const char* name, const std::string& text, const std::string& err, int vertices) {
    // Standard error must be empty when err is, and otherwise one line of the reader's name and
    // the temporary path followed by err.
    PolySoup mesh;
    ::testing::internal::CaptureStderr();
    ReadResult r = ReadBulk(text, mesh);
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(r.status, -1) << name;
    EXPECT_EQ(r.out, "") << name;
    EXPECT_EQ(written, err.empty() ? "" : "ImportFromBulk: path=\"" + TempPath("t.bdf") + "\"" + err + "\n") << name;
    EXPECT_EQ(mesh.liveVertexCount(), vertices) << name;
}

}  // namespace

// An id or CP beyond int fails the read with a line naming the card, once
// the card can be read otherwise.
TEST(BulkRead, IdsBeyondInt) {
    // 2147483648 is one past the largest 32-bit signed integer. The card must otherwise be
    // readable: a word in a coordinate makes it unreadable, so no line is written; and when
    // several fields overflow, only the element id is named.
    const struct {
        const char* name;
        std::string text;
        std::string err;  // after the path; empty: none
        int vertices;
    } cases[] = {
        {"grid ids as found", Seed("found_big_ids.bdf"),
         ", GRID* card: grid id 2147483648 does not fit a 32-bit signed integer", 1},
        {"a CP as found", Seed("found_big_cp.bdf"), ", GRID* card: CP 2147483648 does not fit a 32-bit signed integer",
         3},
        {"a word in another field: unreadable, no line",
         "BEGIN BULK\nGRID*         2147483648                              0.             one\n"
         "*                     0.\n" + std::string(kEnd),
         "", 0},
        {"the first id of the card is named",
         "BEGIN BULK\n" + Square() + "CTRIA3*      99999999999               1               1     -2147483649\n"
                                     "*            2147483648\n" + kEnd,
         ", CTRIA3* card: element id 99999999999 does not fit a 32-bit signed integer", 4},
        {"a number too long for any integer",
         "BEGIN BULK\n" + Square() + "GRID*   9999999999999999                              0.              0.\n"
                                     "*       0.\n" + kEnd,
         ", GRID* card: grid id 9999999999999999 does not fit a 32-bit signed integer", 4},
    };
    for (const auto& c : cases) ExpectFailedRead(c.name, c.text, c.err, c.vertices);
}

TEST(BulkRead, ColumnsBlankFieldsAndMerging) {
    PolySoup mesh;
    // z left blank (the line ends after y); two GRID cards on one point stay
    // two vertices; two GRID* cards on one point become one.
    const std::string text = "BEGIN BULK\n"
                             "GRID           1          1.5+3 7.85-6\n"
                             "GRID           2              0.      0.      0.\n"
                             "GRID           3              0.      0.      0.\n"
                             "GRID*                 10                     2.5D0           -1.25*0000010\n"
                             "*0000010              4.\n"
                             "GRID*                 11                     2.5D0           -1.25*0000011\n"
                             "*0000011              4.\n"
                             "ENDDATA\n";
    ReadResult r = ReadBulk(text, mesh);
    ASSERT_EQ(r.status, 0);
    // With GRID* cards in the deck the record's kind is 1 and the summary says Large Field Format;
    // the all small-field deck of the next test gives 0.
    EXPECT_EQ(r.info->PayloadKind(), 1);
    // Five grid cards leave four vertices, since GRID* 10 and 11 merge; the summary still reports
    // five.
    EXPECT_EQ(mesh.liveVertexCount(), 4);
    // Vertices are numbered from 1 in card order, so V(4) is the merged GRID* point.
    EXPECT_DOUBLE_EQ(mesh.V(1).x, 1500.0);
    EXPECT_DOUBLE_EQ(mesh.V(1).y, 7.85e-6);
    EXPECT_DOUBLE_EQ(mesh.V(1).z, 0.0);
    EXPECT_DOUBLE_EQ(mesh.V(4).x, 2.5);
    EXPECT_DOUBLE_EQ(mesh.V(4).y, -1.25);
    EXPECT_DOUBLE_EQ(mesh.V(4).z, 4.0);
    EXPECT_EQ(BeforeElapsed(r.out), "ImportFromBulk: path=\"" + TempPath("t.bdf") +
                                        "\", mode= Large Field Format, 5 vertices, 0 polygons, elapsed_time= ");
}

TEST(BulkRead, SummaryReportsSplitQuads) {
    PolySoup mesh;
    ReadResult r = ReadBulk("BEGIN BULK\n" + Square() + Quad(1, 1, 2, 3, 4) + Tria(2, 1, 3, 4) + kEnd, mesh, "q.NAS");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.info->PayloadKind(), 0);
    const std::string s = r.out;
    EXPECT_EQ(BeforeElapsed(s), "ImportFromBulk: path=\"" + TempPath("q.NAS") +
                                    "\", mode= Small Field Format, 4 vertices, 2 polygons, elapsed_time= ");
    // The summary counts elements, the quad as one polygon, and notes the split after the seconds;
    // the mesh itself holds three triangles.
    EXPECT_EQ(formattest::AfterSeconds(s), " sec. 1 quads are splitted.\n");
    PolySoup other;
    // A section with no cards at all also gives -2, whatever the file name.
    EXPECT_EQ(ReadBulk("BEGIN BULK\n", other, "x.dat").status, -2);
}

// Elements this reader does not build are counted by kind on standard
// error; the read still succeeds. Property and material cards say nothing.
TEST(BulkRead, OtherElementsAreCountedAndLeftOut) {
    // The CHEXA runs over a second line: "+" in column 73 and a next line starting with "+".
    const std::string chexa = "CHEXA          7       1       1       2       3       4       5       6+\n+              7       8\n";
    const struct {
        std::string cards;
        std::string err;  // after the path
    } cases[] = {
        {chexa + "ctetra         8       1       1       2       3       4\n" +
             "CHEXA*                 9               1               1               2*\n*                      3\n" +
             "INCLUDE 'more.bdf'\n",
         "\", left out 1 CTETRA, 2 CHEXA, 1 INCLUDE cards\n"},
        {"CQUAD8        10       1       1       2       3       4\n", "\", left out 1 CQUAD8 card\n"},
        {"PSHELL         1       11.000000       1\nMAT1           1  21000.             0.3\n", ""},
    };
    // Names are counted without regard to case ("ctetra" counts as CTETRA) and small and large
    // forms together (2 CHEXA); the word is "card" for a total of one and "cards" otherwise.
    for (const auto& c : cases) {
        PolySoup mesh;
        ::testing::internal::CaptureStderr();
        ReadResult r = ReadBulk("BEGIN BULK\n" + Square() + c.cards + Tria(1, 1, 2, 3) + kEnd, mesh);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.status, 0) << c.cards;
        EXPECT_EQ(mesh.liveFaceCount(), 1) << c.cards;
        // Left-out cards do not appear in the summary's counts.
        EXPECT_NE(BeforeElapsed(r.out).find(", 4 vertices, 1 polygons, "), std::string::npos) << r.out;
        EXPECT_EQ(err, c.err.empty() ? "" : "ImportFromBulk: path=\"" + TempPath("t.bdf") + c.err) << c.cards;
    }
}

// ---------------------------------------------------------------- writing

TEST(BulkWrite, CardColumns) {
    PolySoup mesh;
    // The faces use the last four points, so (5, 5, 5) is on none and gets no GRID; the others are
    // numbered 1 to 4 in order.
    const int a = testsupport::AddPoints(mesh, {{5, 5, 5}, {0, 0, 0}, {1.5, -2.25, 1e-7}, {0, 1, 123456.7}, {3, 3, 3}});
    testsupport::AddFace(mesh, {a + 1, a + 2, a + 3});
    testsupport::AddFace(mesh, {a + 1, a + 3, a + 4, a + 2});
    const std::string path = TempPath("cards.bdf");
    std::string out;
    // Format 0 writes small fields with CR LF line ends; every field is exactly eight columns, so
    // "1.500000-2.250001.000e-7" runs three values together with no blank.
    ASSERT_EQ(Quiet([&] { return ExportToBulk(0, path.c_str(), mesh); }, &out), 0);
    EXPECT_EQ(BeforeElapsed(out),
              "ExportToBulk: path=\"" + path + "\", mode=Small Field Format, 4 vertices, 2 polygons, elapsed_time= ");
    EXPECT_EQ(ReadBytes(path),
              "BEGIN BULK\r\n"
              "GRID           1         0.00000 0.00000 0.00000\r\n"
              "GRID           2        1.500000-2.250001.000e-7\r\n"
              "GRID           3         0.000001.000000123456.7\r\n"
              "GRID           4        3.0000003.0000003.000000\r\n"
              "CTRIA3         1       1       1       2       3\r\n"
              "CQUAD4         2       1       1       3       4       2\r\n"
              "ENDDATA\r\n");
    // Format 1 writes GRID* cards: id, blank CP, x and y in 16-column fields, then a marker the
    // continuation repeats before z. lines[3] is grid 2, after BEGIN BULK and the two lines of
    // grid 1.
    ASSERT_EQ(Quiet([&] { return ExportToBulk(1, path.c_str(), mesh); }, &out), 0);
    EXPECT_NE(out.find("mode=Large Field Format"), std::string::npos);
    const std::vector<std::string> lines = Lines(ReadBytes(path));
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[3], "GRID*   " + std::string(15, ' ') + "2" + std::string(16, ' ') + "1.50000000000000" +
                            "-2.2500000000000*0000002");
    // z is written as 1.000000000e-007, with a three-digit exponent, to fill sixteen columns.
    EXPECT_EQ(lines[4], "*00000021.000000000e-007");
    // Read by columns: the values come back.
    PolySoup back;
    ReadResult r = ReadBulk(ReadBytes(path), back);
    ASSERT_EQ(r.status, 0);
    // Three faces come back: the triangle and the quad's two halves.
    EXPECT_EQ(formattest::FaceSet(back).size(), 3u);
    // The fields hold enough digits for 1e-7 and 123456.7 to return exactly.
    EXPECT_DOUBLE_EQ(back.V(2).z, 1e-7);
    EXPECT_DOUBLE_EQ(back.V(3).z, 123456.7);
}

// A deck of two shells, read back: same grid points and elements, and the
// elements of shell 2 carry property 2.
TEST(BulkWrite, DeckOfTwoShellsReadsBack) {
    PolySoup mesh;
    // Two shells in one mesh; the summary's 12 vertices and 16 polygons are those of both.
    testsupport::MakeCube(mesh, 2.0, 0.5, 0.25, -1.0);
    testsupport::MakeTetrahedron(mesh);
    for (int format : {0, 1}) {
        const std::string path = TempPath("deck.bdf");
        std::string out;
        ASSERT_EQ(Quiet([&] { return ExportToBulkDeck(path.c_str(), mesh, format); }, &out), 0);
        EXPECT_NE(out.find(", 12 vertices, 16 polygons, "), std::string::npos) << out;
        const std::string text = ReadBytes(path);
        EXPECT_EQ(text.substr(0, 30), "SOL    101\r\nCEND\r\nBEGIN BULK\r\n");
        // Each shell gets its own PSHELL, numbered 1 and 2, and one MAT1 comes last before
        // ENDDATA.
        EXPECT_NE(text.find("PSHELL         1       11.000000       1               1                +\r\n"
                            "+       -0.500000.500000\r\n"
                            "PSHELL         2       11.000000       1               1                +\r\n"),
                  std::string::npos);
        EXPECT_NE(text.find("$$\r\n$$ MATERIAL DATA\r\n$$\r\nMAT1           1  21000.             0.3  7.85-6\r\n"
                            "ENDDATA\r\n"),
                  std::string::npos);
        // Counts CTRIA3 lines with 2 in columns 17 to 24, where the small-field card holds its
        // property; the tetrahedron's four faces must carry it.
        int property2 = 0;
        for (const std::string& l : Lines(text))
            if (l.compare(0, 6, "CTRIA3") == 0 && std::atoi(l.substr(16, 8).c_str()) == 2) ++property2;
        EXPECT_EQ(property2, 4) << format;
        for (int l = 1; l < mesh.layerCount(); ++l) EXPECT_FALSE(mesh.isLiveLayer(l));  // shell layers gone
        PolySoup back;
        ReadResult r = ReadBulk(text, back);
        ASSERT_EQ(r.status, 0);
        // The kind read back equals the format written, 0 for small and 1 for large fields.
        EXPECT_EQ(r.info->PayloadKind(), format);
        EXPECT_EQ(formattest::FaceSet(back), formattest::FaceSet(mesh)) << format;
    }
    // Even an empty mesh gets a deck with PSHELL 1.
    PolySoup empty;
    const std::string path = TempPath("empty.bdf");
    ASSERT_EQ(Quiet([&] { return ExportToBulkDeck(path.c_str(), empty, 0); }), 0);
    EXPECT_NE(ReadBytes(path).find("PSHELL         1 "), std::string::npos);
}

TEST(BulkWrite, IsolatedVerticesGetNoGridAndIdsHaveNoGaps) {
    PolySoup mesh;
    // (9, 9, 9) and (8, 8, 8) are on no face; the grid points written are numbered 1 to 3 with no
    // gap where they were.
    const int a = testsupport::AddPoints(mesh, {{9, 9, 9}, {0, 0, 0}, {8, 8, 8}, {1, 0, 0}, {0, 1, 0}});
    testsupport::AddFace(mesh, {a + 1, a + 3, a + 4});
    const std::string path = TempPath("gaps.bdf");
    ASSERT_EQ(Quiet([&] { return ExportToBulk(0, path.c_str(), mesh); }), 0);
    const std::vector<std::string> lines = Lines(ReadBytes(path));
    // BEGIN BULK, three GRID lines, one CTRIA3 and ENDDATA.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[1].substr(0, 16), "GRID           1");
    EXPECT_EQ(lines[3].substr(0, 16), "GRID           3");
    EXPECT_EQ(lines[4], "CTRIA3         1       1       1       2       3");
}

TEST(BulkWrite, FailuresAreMinus1WithoutSummary) {
    PolySoup mesh;
    testsupport::MakeTetrahedron(mesh);
    // /dev/full opens but fails writes with no space left; a path in a missing directory cannot be
    // opened. Both writers must give -1 and print no summary.
    for (const char* path : {"/dev/full", "/nonexistent-dir/x.bdf"}) {
        std::string out;
        EXPECT_EQ(Quiet([&] { return ExportToBulk(0, path, mesh); }, &out), -1) << path;
        EXPECT_EQ(out, "");
        EXPECT_EQ(Quiet([&] { return ExportToBulkDeck(path, mesh, 1); }, &out), -1) << path;
        EXPECT_EQ(out, "");
    }
    // A NaN coordinate cannot be formatted: the write fails with -1 and a line on standard error.
    mesh.V(2).y = std::numeric_limits<double>::quiet_NaN();
    std::string out;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Quiet([&] { return ExportToBulk(0, TempPath("nan.bdf").c_str(), mesh); }, &out), -1);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("not finite"), std::string::npos);
    EXPECT_EQ(out, "");
}

// ---------------------------------------------------------------- coordinate systems

namespace {

// Small-field CORD2R/C/S (kind 'R', 'C' or 'S') with its continuation.
std::string Cord2(char kind, int id, int ref, const std::vector<const char*>& abc) {
    // The first line holds name, id, reference system and the six values of A and B, then "+C"
    // with the id; the second starts with that marker padded to eight columns and holds C. A is
    // the origin, B a point on the z axis and C one in the xz plane.
    char buf[300];
    std::snprintf(buf, sizeof buf, "CORD2%c  %8d%8d%8s%8s%8s%8s%8s%8s+C%d\n+C%-6d%8s%8s%8s\n", kind, id, ref, abc[0],
                  abc[1], abc[2], abc[3], abc[4], abc[5], id, id, abc[6], abc[7], abc[8]);
    return buf;
}
// The same in large fields: two continuations.
std::string Cord2Large(char kind, int id, int ref, const std::vector<const char*>& abc) {
    // Name, id, reference and A's first two values, then two lines starting "*": the rest of A
    // with B, then C.
    char buf[400];
    std::snprintf(buf, sizeof buf, "CORD2%c* %16d%16d%16s%16s*\n*       %16s%16s%16s%16s*\n*       %16s%16s%16s\n",
                  kind, id, ref, abc[0], abc[1], abc[2], abc[3], abc[4], abc[5], abc[6], abc[7], abc[8]);
    return buf;
}
// The first n lines of text.
std::string FirstLines(const std::string& text, int n) {
    std::size_t at = 0;
    // Assumes at least n lines; used to cut a system card after its first lines.
    for (int k = 0; k < n; ++k) at = text.find('\n', at) + 1;
    return text.substr(0, at);
}
// A grid point in system cp (and a CD field, which moves nothing).
std::string GridIn(int id, int cp, const char* x, const char* y, const char* z, int cd = 0) {
    char buf[100];
    // CP in field 3 places the point in that system; CD in field 7 is written but moves nothing.
    std::snprintf(buf, sizeof buf, "GRID    %8d%8d%8s%8s%8s%8d\n", id, cp, x, y, z, cd);
    return buf;
}
std::string GridLargeIn(int id, int cp, const char* x, const char* y, const char* z) {
    char buf[200];
    // Large-field form with CP; z goes on the continuation marked "*G" and the id.
    std::snprintf(buf, sizeof buf, "GRID*   %16d%16d%16s%16s*G%d\n*G%-6d%16s\n", id, cp, x, y, id, id, z);
    return buf;
}

// A system moved to (1, 2, 3) and turned by 90 degrees about z: its x axis
// is basic y, its y axis basic -x.
const std::vector<const char*> kTurned = {"1.", "2.", "3.", "1.", "2.", "4.", "1.", "3.", "3."};
// The basic axes, origin at (0, 0, 10).
const std::vector<const char*> kRaised = {"0.", "0.", "10.", "0.", "0.", "11.", "1.", "0.", "10."};
// Origin at 0, z axis along basic z, x axis along basic x: the identity.
const std::vector<const char*> kBasic = {"0.", "0.", "0.", "0.", "0.", "1.", "1.", "0.", "0."};

}  // namespace

TEST(BulkRead, GridPointsInCoordinateSystems) {
    // A rectangular point is A + x·ex + y·ey + z·ez: in kTurned (1, 2, 3) + 1·(0, 1, 0) + 2·(-1,
    // 0, 0) + 3·(0, 0, 1) = (-1, 3, 6). Cylindrical R 2, theta 90, z 5 in kRaised is (0, 2, 15);
    // spherical R 4, theta 90, phi 180 is (-4, 0, 10).
    const double r3 = std::sqrt(3.0);
    const struct {
        const char* name;
        std::string cards;
        // In the chain, system 5's A, B and C are cylindrical in system 4, which is basic: A is
        // (0, 10, 0), B (0, 10, 1), C (0, 20, 0), so y runs along basic -x and (1, 2, 3) lands at
        // (0, 10, 0) + (0, 1, 0) + (-2, 0, 0) + (0, 0, 3) = (-2, 11, 3).
        std::vector<Vornmesh::Point3> points;  // hand-computed, in vertex order
    } cases[] = {
        {"rectangular, moved and turned", Cord2('R', 1, 0, kTurned) + GridIn(1, 1, "1.", "2.", "3."), {{-1, 3, 6}}},
        {"the system defined after the grid point",
         GridIn(1, 1, "1.", "2.", "3.") + Cord2('R', 1, 0, kTurned),
         {{-1, 3, 6}}},
        // A small-field continuation begins with "+" or "*" or leaves its
        // first 8 columns blank; blank and comment lines may come before it.
        {"continuations with blank columns and with \"*\", after comments",
         ReplaceAll(Cord2('R', 1, 0, kTurned), "\n+C1     ", "\n\n$ C\n        ") +
             ReplaceAll(Cord2('C', 2, 0, kRaised), "\n+C2     ", "\n*       ") + GridIn(1, 1, "1.", "2.", "3.") +
             GridIn(2, 2, "2.", "90.", "5."),
         {{-1, 3, 6}, {0, 2, 15}}},
        {"large-field system and grid point",
         Cord2Large('R', 1, 0, kTurned) + GridLargeIn(1, 1, "1.", "2.", "3."),
         {{-1, 3, 6}}},
        {"cylindrical (R, theta, z)",
         Cord2('C', 2, 0, kRaised) + GridIn(1, 2, "2.", "90.", "5.") + GridIn(2, 2, "2.", "180.", "-1.") +
             GridIn(3, 2, "2.", "30.", "0.") + GridIn(4, 2, "2.", "-90.", "0."),
         {{0, 2, 15}, {-2, 0, 9}, {r3, 1, 10}, {0, -2, 10}}},
        {"spherical (R, theta, phi)",
         Cord2('S', 3, 0, kRaised) + GridIn(1, 3, "4.", "90.", "180.") + GridIn(2, 3, "2.", "0.", "0.") +
             GridIn(3, 3, "2.", "90.", "90.") + GridIn(4, 3, "2.", "60.", "0."),
         {{-4, 0, 10}, {0, 0, 12}, {0, 2, 10}, {r3, 0, 11}}},
        // System 5 is given in the cylindrical system 4: its origin at
        // R = 10, theta = 90 is basic (0, 10, 0), its x axis basic y.
        {"a chain of two systems",
         Cord2('R', 5, 4, {"10.", "90.", "0.", "10.", "90.", "1.", "20.", "90.", "0."}) + Cord2('C', 4, 0, kBasic) +
             GridIn(1, 5, "1.", "2.", "3."),
         {{-2, 11, 3}}},
        {"CP 0 and blank, and a CD field, move nothing",
         Cord2('R', 1, 0, kTurned) + GridIn(1, 0, "1.", "2.", "3.", 1) + Grid(2, "4.", "5.", "6."),
         {{1, 2, 3}, {4, 5, 6}}},
        // Placed first, merged after: a large-field point in a system on a
        // basic one is one vertex.
        {"merged where it is placed",
         Cord2('R', 1, 0, kTurned) + GridLargeIn(1, 1, "1.", "2.", "3.") + GridLargeIn(2, 0, "-1.", "3.", "6."),
         {{-1, 3, 6}}},
        {"a system of another kind that no grid point names",
         "CORD1R         7       1       2       3\n" + Grid(1, "1.", "2.", "3."),
         {{1, 2, 3}}},
    };
    for (const auto& c : cases) {
        PolySoup mesh;
        ::testing::internal::CaptureStderr();
        // Every case must succeed without a line on standard error.
        ReadResult r = ReadBulk("BEGIN BULK\n" + c.cards + kEnd, mesh);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << c.name;
        ASSERT_EQ(r.status, 0) << c.name;
        ASSERT_EQ(mesh.liveVertexCount(), static_cast<int>(c.points.size())) << c.name;
        for (std::size_t k = 0; k < c.points.size(); ++k) {
            // Vertices are compared in card order, numbered from 1, to within 1e-12.
            const Vornmesh::PolyVertex& v = mesh.V(static_cast<int>(k + 1));
            EXPECT_NEAR(v.x, c.points[k].x, 1e-12) << c.name << " " << k;
            EXPECT_NEAR(v.y, c.points[k].y, 1e-12) << c.name << " " << k;
            EXPECT_NEAR(v.z, c.points[k].z, 1e-12) << c.name << " " << k;
        }
    }
}

// A point that no system of the deck can place fails the read with one line
// naming the system; the vertices before it stay.
TEST(BulkRead, GridPointsThatCannotBePlaced) {
    // Two grid points read before the failing one; cases without them expect no vertex kept.
    const std::string before = Grid(1, "0.", "0.", "0.") + Grid(2, "1.", "0.", "0.");
    // In "A = B" both are (1, 1, 1); in "C on the line AB" C = (0, 0, -3) lies on the z axis
    // through A = 0 and B = (0, 0, 1); down the chain, system 2 has A = B = 0.
    const std::string degenerate = "is degenerate (A = B, C on the line AB, or a value not finite)";
    const struct {
        const char* name;
        std::string cards;
        std::string err;  // after the path; empty: none
        int vertices;
    } cases[] = {
        {"an undefined system", before + GridIn(3, 9, "1.", "0.", "0."),
         ", grid 3 cannot be placed: coordinate system 9 is not defined", 2},
        {"a system of another kind",
         "CORD1C         4       1       2       3       7       1       2       3\n" + before +
             GridIn(3, 7, "1.", "0.", "0."),
         ", grid 3 cannot be placed: coordinate system 7 is a CORD1C system (only CORD2R, CORD2C and CORD2S are "
         "applied)",
         2},
        {"a large-field system of another kind",
         "CORD1S*                4               1               2               3*\n"
         "*                      8               1               2               3\n" +
             GridIn(3, 8, "1.", "0.", "0."),
         ", grid 3 cannot be placed: coordinate system 8 is a CORD1S system (only CORD2R, CORD2C and CORD2S are "
         "applied)",
         0},
        {"a system that refers to itself", Cord2('R', 1, 1, kTurned) + GridIn(3, 1, "1.", "0.", "0."),
         ", grid 3 cannot be placed: coordinate system 1 is in a loop of reference systems", 0},
        {"a chain into a loop",
         Cord2('R', 1, 2, kTurned) + Cord2('R', 2, 3, kTurned) + Cord2('C', 3, 2, kTurned) +
             GridIn(3, 1, "1.", "0.", "0."),
         ", grid 3 cannot be placed: coordinate system 1 refers to system 2, which is in a loop of reference systems",
         0},
        {"a chain to an undefined system", before + Cord2('R', 1, 6, kTurned) + GridIn(3, 1, "1.", "0.", "0."),
         ", grid 3 cannot be placed: coordinate system 1 refers to system 6, which is not defined", 2},
        {"A = B",
         before + Cord2('R', 1, 0, {"1.", "1.", "1.", "1.", "1.", "1.", "2.", "0.", "0."}) +
             GridIn(3, 1, "1.", "0.", "0."),
         ", grid 3 cannot be placed: coordinate system 1 " + degenerate, 2},
        {"C on the line AB",
         before + Cord2('S', 1, 0, {"0.", "0.", "0.", "0.", "0.", "1.", "0.", "0.", "-3."}) +
             GridIn(3, 1, "1.", "0.", "0."),
         ", grid 3 cannot be placed: coordinate system 1 " + degenerate, 2},
        {"degenerate down the chain",
         Cord2('R', 1, 2, kTurned) + Cord2('C', 2, 0, {"0.", "0.", "0.", "0.", "0.", "0.", "1.", "0.", "0."}) +
             GridIn(3, 1, "1.", "0.", "0."),
         ", grid 3 cannot be placed: coordinate system 1 refers to system 2, which " + degenerate, 0},
        {"a system after ENDDATA is not read",
         before + GridIn(3, 1, "1.", "0.", "0.") + kEnd + Cord2('R', 1, 0, kTurned),
         ", grid 3 cannot be placed: coordinate system 1 is not defined", 2},
        // Cut or unreadable system cards fail as other cards do, without a line.
        {"a small-field system without its continuation",
         before + FirstLines(Cord2('R', 1, 0, kTurned), 1) + Grid(3, "0.", "1.", "0."), "", 2},
        {"a small-field system whose next line is another card",
         before + FirstLines(Cord2('R', 1, 0, kTurned), 1) + "$\n\n" + Grid(3, "0.", "1.", "0."), "", 2},
        {"a large-field system without its second continuation",
         before + FirstLines(Cord2Large('R', 1, 0, kTurned), 2) + Grid(3, "0.", "1.", "0."), "", 2},
        {"a word in a system's field",
         before + Cord2('C', 1, 0, {"0.", "0.", "0.", "0.", "0.", "1.", "one", "0.", "0."}), "", 2},
    };
    // Each case is wrapped in BEGIN BULK and ENDDATA and must fail with -1.
    for (const auto& c : cases) ExpectFailedRead(c.name, "BEGIN BULK\n" + c.cards + kEnd, c.err, c.vertices);
}

TEST(BulkCoordinates, AnglesInDegreesAreExactAtRightAngles) {
    const struct {
        double degrees, s, c;
    } cases[] = {{0, 0, 1},   {90, 1, 0},   {180, 0, -1}, {270, -1, 0},
                 {360, 0, 1}, {-90, -1, 0}, {450, 1, 0},  {-540, 0, -1}};
    for (const auto& k : cases) {
        // Preset to 9 so that a call leaving either output unset fails.
        double s = 9, c = 9;
        bulkdata::SinCosDegrees(k.degrees, s, c);
        // Exact at multiples of 90 degrees, beyond one turn and for negative angles too: a radian
        // sine of 180 degrees would give about 1.2e-16, not 0.
        EXPECT_EQ(s, k.s) << k.degrees;
        EXPECT_EQ(c, k.c) << k.degrees;
        // EXPECT_EQ takes -0.0 as equal to 0.0, so the sign bit is checked on its own.
        EXPECT_FALSE(std::signbit(s) && s == 0.0) << k.degrees;
        EXPECT_FALSE(std::signbit(c) && c == 0.0) << k.degrees;
    }
    double s, c;
    // Between right angles only closeness is asked: sin 30 = 0.5 and cos 30 = sqrt(0.75) to 1e-15.
    bulkdata::SinCosDegrees(30.0, s, c);
    EXPECT_NEAR(s, 0.5, 1e-15);
    EXPECT_NEAR(c, std::sqrt(0.75), 1e-15);
    // Infinity gives NaN for both.
    bulkdata::SinCosDegrees(std::numeric_limits<double>::infinity(), s, c);
    EXPECT_TRUE(std::isnan(s) && std::isnan(c));
}

// Any length of chain is followed without recursion, each system once.
TEST(BulkCoordinates, LongChainsAndLoops) {
    // Each system's origin lies at (1, 0, 0) of the one before, with parallel axes, so each shifts
    // one unit along x: (0.5, 0, 0) in system 200000 is 200000.5 in basic, exact in double.
    bulkdata::CoordinateSystems systems;
    const int n = 200000;
    for (int id = 1; id <= n; ++id) {
        bulkdata::SystemCard card;
        card.id = id;
        card.reference = id - 1;  // each one unit along the x axis of the one before
        card.a = {1, 0, 0};
        card.b = {1, 0, 1};
        card.c = {2, 0, 0};
        // B at (1, 0, 1) and C at (2, 0, 0) keep z along z and x along x.
        systems.Define(card);
    }
    Vornmesh::Point3 p;
    bulkdata::SystemFailure why;
    ASSERT_EQ(systems.ToBasic(n, {0.5, 0, 0}, p, why), 0);
    EXPECT_EQ(p.x, n + 0.5);
    EXPECT_EQ(p.y, 0.0);
    EXPECT_EQ(p.z, 0.0);
    // A second definition of an id changes nothing; id 0 is never defined.
    bulkdata::SystemCard again;
    again.id = 1;
    again.reference = 1;
    systems.Define(again);
    again.id = 0;
    systems.Define(again);
    // System 1 still maps its origin to (1, 0, 0), as first defined on basic 0.
    ASSERT_EQ(systems.ToBasic(1, {0, 0, 0}, p, why), 0);
    EXPECT_EQ(p.x, 1.0);

    // 10 is not in the loop but refers into it, while 11 and 12 refer to each other; why tells the
    // two apart, as the two messages show.
    bulkdata::CoordinateSystems loop;
    for (int id : {10, 11, 12}) {
        bulkdata::SystemCard card;
        card.id = id;
        card.reference = id == 12 ? 11 : id + 1;  // 10 -> 11 -> 12 -> 11
        card.b = {0, 0, 1};
        card.c = {1, 0, 0};
        loop.Define(card);
    }
    EXPECT_EQ(loop.ToBasic(10, {}, p, why), -1);
    EXPECT_EQ(bulkdata::DescribeFailure(10, why),
              "coordinate system 10 refers to system 11, which is in a loop of reference systems");
    EXPECT_EQ(loop.ToBasic(12, {}, p, why), -1);
    EXPECT_EQ(bulkdata::DescribeFailure(12, why), "coordinate system 12 is in a loop of reference systems");
}
