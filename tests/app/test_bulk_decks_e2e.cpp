// Bulk-data decks as analysis tools and people write them, through the
// program: continuations after blank and comment lines, cards in any order,
// nothing read after ENDDATA, grid points in coordinate systems of the deck
// and in GRDSET's, lines of any length, ids that do not fit an int. Each row
// gives the status, the whole of standard error and the exact mesh.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "MeshioRun.h"
#include "RunProgram.h"
#include "TextEdit.h"

namespace {

using clitest::FileExists;
using clitest::ReadFile;
using clitest::Result;
using clitest::RunTrelvix;
using clitest::ScratchDir;
using clitest::WriteFile;
using testsupport::ReplaceAll;

// A card in fixed columns: the name in columns 1-8, each field right-aligned
// in its width (8 small, 16 large).
std::string Card(const char* name, const std::vector<const char*>& fields, int width = 8) {
    // Builds one small- or large-field line: Card("GRID", {"1", "", "0."}) is "GRID" and four
    // blanks, then seven blanks and "1", eight blanks for the empty CP field, six blanks and "0.",
    // then a line feed. A name longer than eight columns is not cut, so it would shift every field
    // to the right.
    char buf[64];
    std::snprintf(buf, sizeof buf, "%-8s", name);
    std::string line = buf;
    for (const char* f : fields) {
        // The width comes from the argument, so with 16 each large field fills 16 columns; an
        // empty field becomes all blanks, which is how CP is left blank.
        std::snprintf(buf, sizeof buf, "%*s", width, f);
        line += buf;
    }
    return line + "\n";
}

// meshio's large-field grid point: id left-aligned, CP blank, z on the
// continuation.
std::string MeshioGrid(int id, const char* x, const char* y, const char* z) {
    char buf[200];
    // The first line is 8 + 4 × 16 = 72 columns before its line feed; the continuation marker "*"
    // is padded to eight columns like a card name, so z fills columns 9 to 24 of the second line.
    std::snprintf(buf, sizeof buf, "GRID*   %-16d%16s%16s%16s\n*       %16s\n", id, "", x, y, z);
    return buf;
}
std::string MeshioTria(int id, int a, int b, int c) {
    char buf[100];
    // Small field with the id and the three grid ids left-aligned and the property field blank,
    // unlike Card, which right-aligns every field.
    std::snprintf(buf, sizeof buf, "CTRIA3  %-8d%8s%-8d%-8d%-8d\n", id, "", a, b, c);
    return buf;
}

// A CR LF file converted once more, as file transfers do.
std::string CrCrLf(const std::string& lf) { return ReplaceAll(lf, "\n", "\r\r\n"); }

// Five grid points with CP blank, so each lands in the basic system unless a GRDSET names another;
// point 5 at (2, 0, 0) lies outside the unit square.
const std::string kSquare = Card("GRID", {"1", "", "0.", "0.", "0."}) + Card("GRID", {"2", "", "1.", "0.", "0."}) +
                            Card("GRID", {"3", "", "1.", "1.", "0."}) + Card("GRID", {"4", "", "0.", "1.", "0."}) +
                            Card("GRID", {"5", "", "2.", "0.", "0."});
// A quadrilateral over 1-2-3-4 and a triangle over 2-5-3, both with property 1; kSquareObj is the
// mesh these make with kSquare in either card order.
const std::string kSquareElements =
    Card("CQUAD4", {"1", "1", "1", "2", "3", "4"}) + Card("CTRIA3", {"2", "1", "2", "5", "3"});
// CR LF line ends and eight decimals per coordinate; the quadrilateral is cut along 1-3 into 1 2 3
// and 1 3 4, and 1 3 4 is written after the triangle.
const std::string kSquareObj =
    "# 5 vertices.\r\n# 3 faces.\r\n"
    "v 0.00000000 0.00000000 0.00000000\r\nv 1.00000000 0.00000000 0.00000000\r\n"
    "v 1.00000000 1.00000000 0.00000000\r\nv 0.00000000 1.00000000 0.00000000\r\n"
    "v 2.00000000 0.00000000 0.00000000\r\nf 1 2 3\r\nf 2 5 3\r\nf 1 3 4\r\n";

// What a failed read keeps of the square: its quadrilateral is not split.
const std::string kSquareKeptObj =
    "# 5 vertices.\r\n# 2 faces.\r\n"
    "v 0.00000000 0.00000000 0.00000000\r\nv 1.00000000 0.00000000 0.00000000\r\n"
    "v 1.00000000 1.00000000 0.00000000\r\nv 0.00000000 1.00000000 0.00000000\r\n"
    "v 2.00000000 0.00000000 0.00000000\r\nf 1 2 3 4\r\nf 2 5 3\r\n";

// Four large-field grid points whose z values, 1.5 and 2.5, sit only on the continuation lines, so
// matching kMeshioObj shows each continuation was joined to its GRID*.
const std::string kMeshioDeck =
    "$ Nastran file written by meshio v5.0.0\nBEGIN BULK\n" + MeshioGrid(1, "0.0E+0", "0.0E+0", "1.5E+0") +
    MeshioGrid(2, "1.0E+0", "0.0E+0", "1.5E+0") + MeshioGrid(3, "0.0E+0", "1.0E+0", "2.5E+0") +
    MeshioGrid(4, "1.0E+0", "1.0E+0", "2.5E+0") + MeshioTria(1, 1, 2, 3) + MeshioTria(2, 2, 4, 3) + "ENDDATA\n";
const std::string kMeshioObj =
    "# 4 vertices.\r\n# 2 faces.\r\n"
    "v 0.00000000 0.00000000 1.50000000\r\nv 1.00000000 0.00000000 1.50000000\r\n"
    "v 0.00000000 1.00000000 2.50000000\r\nv 1.00000000 1.00000000 2.50000000\r\n"
    "f 1 2 3\r\nf 2 4 3\r\n";

// Systems: 1 rectangular, moved to (1, 2, 3) and turned by 90 degrees about
// z (its x axis is basic y); 2 cylindrical and 3 spherical, both on the basic
// axes at (0, 0, 10); 4 cylindrical on the basic system, and 5 rectangular
// given in 4: origin at R = 10, theta = 90 (basic (0, 10, 0)), x axis basic y.
const std::string kSystems =
    Card("CORD2R", {"1", "", "1.", "2.", "3.", "1.", "2.", "4.", "+R1"}) + Card("+R1", {"1.", "3.", "3."}) +
    Card("CORD2C", {"2", "", "0.", "0.", "10.", "0.", "0.", "11.", "+C2"}) + Card("+C2", {"1.", "0.", "10."}) +
    Card("CORD2S", {"3", "0", "0.", "0.", "10.", "0.", "0.", "11.", "+S3"}) + Card("+S3", {"1.", "0.", "10."}) +
    Card("CORD2R", {"5", "4", "10.", "90.", "0.", "10.", "90.", "1.", "+R5"}) + Card("+R5", {"20.", "90.", "0."});
// Hand-computed: (1, 2, 3) in 1 is (1 - 2, 2 + 1, 3 + 3); (R 2, theta 90,
// z 5) in 2 is (0, 2, 15); (R 4, theta 90, phi 180) in 3 is (-4, 0, 10);
// (1, 2, 3) in 5 is (0 - 2, 10 + 1, 0 + 3).
const std::string kInSystems =
    Card("GRID", {"1", "1", "1.", "2.", "3."}) + Card("GRID", {"2", "2", "2.", "90.", "5."}) +
    Card("GRID", {"3", "3", "4.", "90.", "180."}) + Card("GRID", {"4", "5", "1.", "2.", "3."}) +
    Card("CTRIA3", {"1", "1", "1", "2", "3"}) + Card("CTRIA3", {"2", "1", "1", "3", "4"});
// Vertices in GRID order 1 to 4, each the hand-computed basic point from the comment above; both
// faces keep their element's grid order.
const std::string kInSystemsObj =
    "# 4 vertices.\r\n# 2 faces.\r\n"
    "v -1.00000000 3.00000000 6.00000000\r\nv 0.00000000 2.00000000 15.00000000\r\n"
    "v -4.00000000 0.00000000 10.00000000\r\nv -2.00000000 11.00000000 3.00000000\r\n"
    "f 1 2 3\r\nf 1 3 4\r\n";

// Grid points 1 and 4 leave CP blank, 2 writes 0 and 3 names system 2; under
// a GRDSET CP of 1, 1 and 4 are placed in system 1: (x, y, z) there is
// (1 - y, 2 + x, 3 + z).
const std::string kBlankCp = Card("GRID", {"1", "", "1.", "2.", "3."}) + Card("GRID", {"2", "0", "4.", "5.", "6."}) +
                             Card("GRID", {"3", "2", "2.", "90.", "5."}) + Card("GRID*", {"4", "", "1.", "1."}, 16) +
                             Card("*", {"0."}, 16) + Card("CTRIA3", {"1", "1", "1", "2", "3"}) +
                             Card("CTRIA3", {"2", "1", "1", "3", "4"});
// Grid 1 at (1, 2, 3) goes to (1 - 2, 2 + 1, 3 + 3) = (-1, 3, 6); grid 2 with CP 0 stays (4, 5,
// 6); grid 3 in system 2 is (0, 2, 15) as before; large-field grid 4, (1, 1) with z 0 on its
// continuation, goes to (1 - 1, 2 + 1, 3 + 0) = (0, 3, 3).
const std::string kBlankCpInSystem1Obj =
    "# 4 vertices.\r\n# 2 faces.\r\n"
    "v -1.00000000 3.00000000 6.00000000\r\nv 4.00000000 5.00000000 6.00000000\r\n"
    "v 0.00000000 2.00000000 15.00000000\r\nv 0.00000000 3.00000000 3.00000000\r\n"
    "f 1 2 3\r\nf 1 3 4\r\n";
// kSystems plus the cylindrical system 4 that system 5 is given in, so every system it defines can
// be resolved to the basic one.
const std::string kSystemsDeck = kSystems + Card("CORD2C", {"4", "", "0.", "0.", "0.", "0.", "0.", "1.", "+C4"}) +
                                 Card("+C4", {"1.", "0.", "0."});

// A line of n characters: text, then blanks.
std::string Padded(const std::string& text, std::size_t n) { return text + std::string(n - text.size(), ' '); }
// The square with a sixth grid point that no element names: what a read
// that took a line's tail as a card would make.
const std::string kSquareAndSixthObj = ReplaceAll(kSquareObj, "# 5 vertices.", "# 6 vertices.");
// GRID 6 at (9, 9, 9), named by no element. Card makes 8 + 5 × 8 = 48 characters plus a line feed,
// so kFirstGrid below is the first GRID of kSquare without its feed; the long-card row pads it to
// 1023 columns and puts GRID 6 on the same line.
const std::string kSixth = Card("GRID", {"6", "", "9.", "9.", "9."});
// Without the line feed: a line that goes on.
const std::string kFirstGrid = Card("GRID", {"1", "", "0.", "0.", "0."}).substr(0, 48);

// One end-to-end case: the deck written under name in a fresh folder, the status and standard
// error expected from reading it, and the OBJ expected afterwards.
struct Row {
    const char* shows;
    std::string name;  // the deck's file name
    std::string deck;
    // Expected exit status; the rows pair 255, 254 and 252 with read statuses -1, -2 and -4, which
    // are their low eight bits.
    int exitCode;
    std::string err;  // the whole of standard error
    // The OBJ written after the read; after a failed one, of what the read
    // kept (empty: not checked).
    std::string obj;
};

// Every failing row's standard error ends with this line, which quotes the file name and the
// read's negative status.
std::string ReadError(const std::string& name, int status) {
    return "I/O error on reading \"" + name + "\", status= " + std::to_string(status) + "\n";
}

// Standard error of a grid point that no system of the deck can place.
std::string Unplaced(const std::string& name, int grid, const std::string& why) {
    // The placement message comes first and the generic read error with status -1 follows, so a
    // row that uses this expects both lines.
    return "ImportFromBulk: path=\"" + name + "\", grid " + std::to_string(grid) + " cannot be placed: " + why + "\n" +
           ReadError(name, -1);
}

// Standard error of an id beyond int.
std::string TooBig(const std::string& name, const std::string& card, const std::string& field,
                   const std::string& digits) {
    // No ReadError is appended here: rows add it themselves, or, when an unplaced grid point is
    // reported after the bad card, Unplaced supplies it.
    return "ImportFromBulk: path=\"" + name + "\", " + card + " card: " + field + " " + digits +
           " does not fit a 32-bit signed integer\n";
}

// The rows run one after another, each in its own ScratchDir. When a failed read keeps something,
// the expected OBJ shows it. In grdset-undefined, GRID 7 has CP 0 and is placed before grid 1
// fails on GRDSET's system 9, which leaves one vertex and no faces. In big-grids, only grid 1 is
// read before the GRID* id 2147483648 stops the read.
TEST(CliBulkDecks, EachReadsAsWritten) {
    // In the int-ends row the grid ids 2147483647, -2147483648 and 3 become vertices 1, 2 and 3 in
    // GRID order. So CTRIA3* 2147483647 over (2147483647, -2147483648, 3) is f 1 2 3, and the one
    // whose id is the word "first", over (-2147483648, 3, 2147483647), is f 2 3 1.
    const std::vector<Row> rows = {
        // Continuations.
        {"a meshio deck with CR CR LF line ends: a blank line before every continuation", "crcrlf.nas",
         CrCrLf(kMeshioDeck), 0, "", kMeshioObj},
        {"the same deck with LF line ends", "lf.nas", kMeshioDeck, 0, "", kMeshioObj},
        {"comment lines before continuations", "comment.nas", ReplaceAll(kMeshioDeck, "\n*", "\n$ z\n$\n*"), 0, "",
         kMeshioObj},
        {"a GRID* followed by the next card, not its continuation", "nocont.nas",
         "BEGIN BULK\n" + Card("GRID*", {"1", "", "0.", "0."}, 16) + MeshioGrid(2, "1.", "0.", "0.") + "ENDDATA\n", 255,
         ReadError("nocont.nas", -1), ""},
        // Card order.
        {"a sorted deck: elements ahead of the grid points", "sorted.bdf",
         "BEGIN BULK\n" + kSquareElements + kSquare + "ENDDATA\n", 0, "", kSquareObj},
        {"grid points first, as before", "first.bdf", "BEGIN BULK\n" + kSquare + kSquareElements + "ENDDATA\n", 0, "",
         kSquareObj},
        {"an element ahead of the grid points naming an undefined id", "undefined.bdf",
         "BEGIN BULK\n" + Card("CTRIA3", {"7", "1", "1", "2", "9"}) + kSquare + "ENDDATA\n", 252,
         ReadError("undefined.bdf", -4), ""},
        {"an element naming two undefined ids", "two.bdf",
         "BEGIN BULK\n" + kSquare + Card("CTRIA3", {"7", "1", "8", "9", "1"}) + kSquareElements + "ENDDATA\n", 252,
         ReadError("two.bdf", -4), ""},
        {"an element naming one grid twice is skipped", "twice.bdf",
         "BEGIN BULK\n" + Card("CTRIA3", {"7", "1", "1", "1", "2"}) + kSquareElements + kSquare + "ENDDATA\n", 0, "",
         kSquareObj},
        // ENDDATA.
        {"a GRID, a CTRIA3, a free-field card and junk after ENDDATA", "after.bdf",
         "BEGIN BULK\n" + kSquare + kSquareElements + "ENDDATA\n" + Card("GRID", {"6", "", "5.", "5.", "5."}) +
             Card("CTRIA3", {"3", "1", "1", "2", "6"}) + "GRID,7,,0.,0.,0.\n" +
             Card("GRID", {"8", "", "x", "0.", "0."}),
         0, "", kSquareObj},
        {"no ENDDATA", "open.bdf", "BEGIN BULK\n" + kSquare + kSquareElements, 255, ReadError("open.bdf", -1), ""},
        {"no BEGIN BULK", "nobegin.bdf", kSquare + kSquareElements + "ENDDATA\n", 254, ReadError("nobegin.bdf", -2),
         ""},
        // Coordinate systems.
        {"grid points in CORD2R (moved and turned), CORD2C, CORD2S and a chain of two", "systems.bdf",
         "BEGIN BULK\n" + kInSystems + kSystems + Card("CORD2C", {"4", "", "0.", "0.", "0.", "0.", "0.", "1.", "+C4"}) +
             Card("+C4", {"1.", "0.", "0."}) + "ENDDATA\n",
         0, "", kInSystemsObj},
        {"the same in large fields", "large.bdf",
         "BEGIN BULK\n" + Card("GRID*", {"1", "1", "1.", "2."}, 16) + Card("*", {"3."}, 16) +
             Card("GRID*", {"2", "2", "2.", "90."}, 16) + Card("*", {"5."}, 16) +
             Card("GRID*", {"3", "3", "4.", "90."}, 16) + Card("*", {"180."}, 16) +
             Card("GRID*", {"4", "5", "1.", "2."}, 16) + Card("*", {"3."}, 16) +
             Card("CTRIA3", {"1", "1", "1", "2", "3"}) + Card("CTRIA3", {"2", "1", "1", "3", "4"}) +
             Card("CORD2R*", {"1", "", "1.", "2."}, 16) + Card("*", {"3.", "1.", "2.", "4."}, 16) +
             Card("*", {"1.", "3.", "3."}, 16) + Card("CORD2C*", {"2", "", "0.", "0."}, 16) +
             Card("*", {"10.", "0.", "0.", "11."}, 16) + Card("*", {"1.", "0.", "10."}, 16) +
             Card("CORD2S*", {"3", "", "0.", "0."}, 16) + Card("*", {"10.", "0.", "0.", "11."}, 16) +
             Card("*", {"1.", "0.", "10."}, 16) + Card("CORD2C*", {"4", "", "0.", "0."}, 16) +
             Card("*", {"0.", "0.", "0.", "1."}, 16) + Card("*", {"1.", "0.", "0."}, 16) +
             Card("CORD2R*", {"5", "4", "10.", "90."}, 16) + Card("*", {"0.", "10.", "90.", "1."}, 16) +
             Card("*", {"20.", "90.", "0."}, 16) + "ENDDATA\n",
         0, "", kInSystemsObj},
        {"a system the deck does not define", "undefined-cp.bdf",
         "BEGIN BULK\n" + kSquare + Card("GRID", {"6", "9", "0.", "0.", "1."}) + "ENDDATA\n", 255,
         Unplaced("undefined-cp.bdf", 6, "coordinate system 9 is not defined"), ""},
        {"a system of another kind", "cord1r.bdf",
         "BEGIN BULK\n" + Card("CORD1R", {"7", "1", "2", "3"}) + kSquare + Card("GRID", {"6", "7", "0.", "0.", "1."}) +
             "ENDDATA\n",
         255,
         Unplaced("cord1r.bdf", 6,
                  "coordinate system 7 is a CORD1R system (only CORD2R, CORD2C and CORD2S are applied)"),
         ""},
        {"a loop of reference systems", "loop.bdf",
         "BEGIN BULK\n" + Card("CORD2R", {"1", "2", "0.", "0.", "0.", "0.", "0.", "1.", "+A"}) +
             Card("+A", {"1.", "0.", "0."}) + Card("CORD2R", {"2", "1", "0.", "0.", "0.", "0.", "0.", "1.", "+B"}) +
             Card("+B", {"1.", "0.", "0."}) + kSquare + Card("GRID", {"6", "1", "0.", "0.", "1."}) + "ENDDATA\n",
         255, Unplaced("loop.bdf", 6, "coordinate system 1 is in a loop of reference systems"), ""},
        {"a degenerate system (C on the line AB)", "flat.bdf",
         "BEGIN BULK\n" + Card("CORD2C", {"1", "", "0.", "0.", "0.", "0.", "0.", "1.", "+A"}) +
             Card("+A", {"0.", "0.", "2."}) + kSquare + Card("GRID", {"6", "1", "0.", "0.", "1."}) + "ENDDATA\n",
         255,
         Unplaced("flat.bdf", 6, "coordinate system 1 is degenerate (A = B, C on the line AB, or a value not finite)"),
         ""},
        // GRDSET.
        {"GRDSET's CP for blank CP fields; 0 stays basic; its CD, PS and SEID move nothing", "grdset.bdf",
         "BEGIN BULK\n" + Card("GRDSET", {"", "1", "9", "123456", "7"}) + kBlankCp + kSystemsDeck + "ENDDATA\n", 0, "",
         kBlankCpInSystem1Obj},
        {"GRDSET* with its continuation, after the grid points", "grdset-large.bdf",
         "BEGIN BULK\n" + kBlankCp + kSystemsDeck + Card("GRDSET*", {"", "1", "9", "123456"}, 16) +
             Card("*", {"7"}, 16) + "ENDDATA\n",
         0, "", kBlankCpInSystem1Obj},
        {"two GRDSET cards: the first counts, and its CP 0 is the basic system", "grdset-two.bdf",
         "BEGIN BULK\n" + Card("GRDSET", {"", "0"}) + Card("GRDSET", {"", "9"}) + kSquare + kSquareElements +
             "ENDDATA\n",
         0, "", kSquareObj},
        {"GRDSET's system not in the deck", "grdset-undefined.bdf",
         "BEGIN BULK\n" + Card("GRID", {"7", "0", "5.", "5.", "5."}) + Card("GRDSET", {"", "9"}) + kSquare +
             kSquareElements + "ENDDATA\n",
         255, Unplaced("grdset-undefined.bdf", 1, "coordinate system 9 is not defined"),
         "# 1 vertices.\r\n# 0 faces.\r\n"},
        {"GRDSET's system of another kind", "grdset-cord1r.bdf",
         "BEGIN BULK\n" + Card("GRDSET", {"", "7"}) + Card("CORD1R", {"7", "1", "2", "3"}) + kSquare +
             kSquareElements + "ENDDATA\n",
         255,
         Unplaced("grdset-cord1r.bdf", 1,
                  "coordinate system 7 is a CORD1R system (only CORD2R, CORD2C and CORD2S are applied)"),
         ""},
        {"a free-field GRDSET", "grdset-free.bdf",
         "BEGIN BULK\n" + kSquare + kSquareElements + "GRDSET,,1\n" + kSystemsDeck + "ENDDATA\n", 255,
         ReadError("grdset-free.bdf", -1), kSquareKeptObj},
        {"GRDSET in a comment, and a card whose name only begins with it", "grdset-names.bdf",
         "BEGIN BULK\n$ GRDSET        1\n" + Card("GRDSETS", {"", "1"}) + kSquare + kSquareElements + kSystemsDeck +
             "ENDDATA\n",
         0, "", kSquareObj},
        // Long lines are one line each.
        {"a long comment ending in a GRID card", "long-comment.bdf",
         "BEGIN BULK\n" + kSquare + Padded("$", 1023) + kSixth + kSquareElements + "ENDDATA\n", 0, "", kSquareObj},
        {"a GRID card padded past column 1023, then another GRID on its line", "long-card.bdf",
         "BEGIN BULK\n" + ReplaceAll(kSquare, kFirstGrid + "\n", Padded(kFirstGrid, 1023) + kSixth) +
             kSquareElements + "ENDDATA\n",
         0, "", kSquareObj},
        {"a long comment between a GRID* and its continuation", "long-between.nas",
         ReplaceAll(kMeshioDeck, "\n*", "\n$" + std::string(1500, '-') + "\n*"), 0, "", kMeshioObj},
        {"a long line before BEGIN BULK ending in BEGIN BULK", "long-header.bdf",
         Padded("TITLE = bracket", 1023) + "BEGIN BULK\n" + kSixth + "BEGIN BULK\n" + kSquare + kSquareElements +
             "ENDDATA\n",
         0, "", kSquareObj},
        {"the same with ordinary lines: the first BEGIN BULK starts the section", "short-header.bdf",
         "TITLE = bracket\nBEGIN BULK\n" + kSixth + "BEGIN BULK\n" + kSquare + kSquareElements + "ENDDATA\n", 0, "",
         kSquareAndSixthObj},
        // Ids that do not fit an int.
        {"grids 1, 2147483648 and 2147483649 under one CTRIA3*", "big-grids.bdf",
         "BEGIN BULK\n" + Card("GRID*", {"1", "", "0.", "0."}, 16) + Card("*", {"0."}, 16) +
             Card("GRID*", {"2147483648", "", "1.", "0."}, 16) + Card("*", {"0."}, 16) +
             Card("GRID*", {"2147483649", "", "0.", "1."}, 16) + Card("*", {"0."}, 16) +
             Card("CTRIA3*", {"1", "1", "1", "2147483648"}, 16) + Card("*", {"2147483649"}, 16) + "ENDDATA\n",
         255, TooBig("big-grids.bdf", "GRID*", "grid id", "2147483648") + ReadError("big-grids.bdf", -1),
         "# 1 vertices.\r\n# 0 faces.\r\n"},
        {"a grid point in system 2147483648", "big-cp.bdf",
         "BEGIN BULK\n" + kSquare + kSquareElements + Card("GRID*", {"6", "2147483648", "0.", "0."}, 16) +
             Card("*", {"0."}, 16) + "ENDDATA\n",
         255, TooBig("big-cp.bdf", "GRID*", "CP", "2147483648") + ReadError("big-cp.bdf", -1), kSquareKeptObj},
        {"an element naming grid -2147483649", "big-element-grid.bdf",
         "BEGIN BULK\n" + kSquare + kSquareElements + Card("CQUAD4*", {"3", "1", "1", "2"}, 16) +
             Card("*", {"-2147483649", "4"}, 16) + "ENDDATA\n",
         255,
         TooBig("big-element-grid.bdf", "CQUAD4*", "grid id", "-2147483649") + ReadError("big-element-grid.bdf", -1),
         kSquareKeptObj},
        {"an element's own id beyond int, its name in mixed case", "big-element.bdf",
         "BEGIN BULK\n" + kSquare + kSquareElements + Card("Ctria3*", {"+0002147483648", "1", "1", "2"}, 16) +
             Card("*", {"3"}, 16) + "ENDDATA\n",
         255, TooBig("big-element.bdf", "CTRIA3*", "element id", "+0002147483648") + ReadError("big-element.bdf", -1),
         kSquareKeptObj},
        {"ids at the ends of int; a word as an element's own id stays ignored", "int-ends.bdf",
         "BEGIN BULK\n" + Card("GRID*", {"2147483647", "", "0.", "0."}, 16) + Card("*", {"0."}, 16) +
             Card("GRID*", {"-2147483648", "", "1.", "0."}, 16) + Card("*", {"0."}, 16) +
             Card("GRID", {"3", "", "1.", "1.", "0."}) +
             Card("CTRIA3*", {"2147483647", "1", "2147483647", "-2147483648"}, 16) + Card("*", {"3"}, 16) +
             Card("CTRIA3*", {"first", "1", "-2147483648", "3"}, 16) + Card("*", {"2147483647"}, 16) +
             "ENDDATA\n",
         0, "",
         "# 3 vertices.\r\n# 2 faces.\r\n"
         "v 0.00000000 0.00000000 0.00000000\r\nv 1.00000000 0.00000000 0.00000000\r\n"
         "v 1.00000000 1.00000000 0.00000000\r\nf 1 2 3\r\nf 2 3 1\r\n"},
        {"a CORD2R* id beyond int", "big-system.bdf",
         "BEGIN BULK\n" + kSquare + kSquareElements + Card("CORD2R*", {"99999999999", "", "0.", "0."}, 16) +
             Card("*", {"0.", "0.", "0.", "1."}, 16) + Card("*", {"1.", "0.", "0."}, 16) + "ENDDATA\n",
         255,
         TooBig("big-system.bdf", "CORD2R*", "coordinate system id", "99999999999") + ReadError("big-system.bdf", -1),
         kSquareKeptObj},
        {"a CORD2C* reference system beyond int", "big-reference.bdf",
         "BEGIN BULK\n" + kSquare + kSquareElements + Card("CORD2C*", {"3", "2147483648", "0.", "0."}, 16) +
             Card("*", {"0.", "0.", "0.", "1."}, 16) + Card("*", {"1.", "0.", "0."}, 16) + "ENDDATA\n",
         255,
         TooBig("big-reference.bdf", "CORD2C*", "reference system id", "2147483648") +
             ReadError("big-reference.bdf", -1),
         kSquareKeptObj},
        {"the second system of a CORD1R* beyond int", "big-cord1r.bdf",
         "BEGIN BULK\n" + kSquare + kSquareElements + Card("CORD1R*", {"7", "1", "2", "3"}, 16) +
             Card("*", {"2147483648", "1", "2", "3"}, 16) + "ENDDATA\n",
         255,
         TooBig("big-cord1r.bdf", "CORD1R*", "coordinate system id", "2147483648") + ReadError("big-cord1r.bdf", -1),
         kSquareKeptObj},
        {"a GRDSET* CP beyond int", "big-grdset.bdf",
         "BEGIN BULK\n" + kSquare + kSquareElements + Card("GRDSET*", {"", "4294967296"}, 16) + "ENDDATA\n", 255,
         TooBig("big-grdset.bdf", "GRDSET*", "CP", "4294967296") + ReadError("big-grdset.bdf", -1), kSquareKeptObj},
        // The read stops at the card; the grid points before it are placed,
        // and one that cannot be is reported after it.
        {"an id beyond int after a grid point in a system not in the deck", "big-and-unplaced.bdf",
         "BEGIN BULK\n" + kSquare + Card("GRID", {"6", "9", "0.", "0.", "1."}) +
             Card("GRID*", {"2147483648", "", "0.", "0."}, 16) + Card("*", {"0."}, 16) + "ENDDATA\n",
         255,
         TooBig("big-and-unplaced.bdf", "GRID*", "grid id", "2147483648") +
             Unplaced("big-and-unplaced.bdf", 6, "coordinate system 9 is not defined"),
         ""},
    };
    // A new ScratchDir per row, so no out.obj, captured output or deck of an earlier row is left
    // to be read.
    for (const Row& row : rows) {
        ScratchDir dir;
        WriteFile(dir.file(row.name), row.deck);
        // A failed read is the last status only without a write after it.
        std::vector<std::string> args = {"-ib", row.name};
        // Only a read expected to succeed is followed by the OBJ write in the same run.
        if (row.exitCode == 0) args.insert(args.end(), {"-eobj", "out.obj"});
        const Result r = RunTrelvix(args, dir.path());
        EXPECT_EQ(r.exitCode, row.exitCode) << row.shows << "\n" << r.err;
        EXPECT_EQ(r.err, row.err) << row.shows;
        // Failing rows that expect an OBJ run again with the write appended; that run's status and
        // standard error are not checked, only the file it leaves.
        if (row.exitCode != 0 && !row.obj.empty())
            RunTrelvix({"-ib", row.name, "-eobj", "out.obj"}, dir.path());
        // An empty obj skips the check; a failing row's expected OBJ may be just the two count
        // lines, as in grdset-undefined.
        if (!row.obj.empty()) {
            ASSERT_TRUE(FileExists(dir.file("out.obj"))) << row.shows;
            EXPECT_EQ(ReadFile(dir.file("out.obj")), row.obj) << row.shows;
        }
    }
}

// spot as meshio writes it reads to the same mesh with CR CR LF line ends as
// with LF, and with its z coordinates.
TEST(CliBulkDecks, MeshioSpotWithCrCrLfLineEnds) {
    // The corpus path is a compile-time macro; the test skips, rather than fails, when the corpus
    // file or the meshio module is missing.
    const std::string spot = std::string(TRELVIX_CORPUS_DIR) + "/spot.stl";
    if (!FileExists(spot)) GTEST_SKIP() << "no corpus at " << spot;
    if (!clitest::HaveMeshio()) GTEST_SKIP() << "meshio is not installed for " << clitest::MeshioPython();
    ScratchDir dir;
    // Python captures standard error as well, so warnings are silenced; any warning or traceback
    // would make the output differ from "ok\n" and stop the test at the assertion below.
    const std::string wrote = clitest::Python(dir.path(), R"(
import warnings
warnings.simplefilter("ignore")
import meshio
meshio.write("spot.nas", meshio.read(")" + spot + R"("))
print("ok")
)");
    ASSERT_EQ(wrote, "ok\n");
    const std::string lf = ReadFile(dir.file("spot.nas"));
    // The deck meshio wrote must have LF line ends only, so the CR CR LF copy differs from it in
    // line ends alone.
    ASSERT_EQ(lf.find('\r'), std::string::npos);
    WriteFile(dir.file("crcrlf.nas"), CrCrLf(lf));
    std::string objs[2];
    const char* names[2] = {"spot.nas", "crcrlf.nas"};
    // Both decks are read in the same folder with the same output name, so each OBJ is saved
    // before the next run overwrites out.obj.
    for (int k = 0; k < 2; ++k) {
        const Result r = RunTrelvix({"-ib", names[k], "-eobj", "out.obj"}, dir.path());
        ASSERT_EQ(r.exitCode, 0) << names[k] << "\n" << r.err;
        EXPECT_EQ(r.err, "") << names[k];
        // Standard output must name large-field format and the counts; 5856 = 2 × 2930 − 4, the
        // face count F = 2V − 4 that Euler's formula gives for a closed triangle mesh of genus
        // zero.
        EXPECT_NE(r.out.find("\", mode= Large Field Format, 2930 vertices, 5856 polygons, "), std::string::npos)
            << r.out;
        objs[k] = ReadFile(dir.file("out.obj"));
    }
    // Byte-identical OBJs show that the extra carriage returns change nothing in the mesh.
    EXPECT_EQ(objs[1], objs[0]);
    // 33 is the length of the two count lines: "# 2930 vertices.\r\n" is 18 characters and "# 5856
    // faces.\r\n" is 15.
    EXPECT_EQ(objs[0].substr(0, 33), "# 2930 vertices.\r\n# 5856 faces.\r\n");
    // Not flattened: the z values of the written points span the part.
    double lo = 1e300, hi = -1e300;
    // Searching for "\nv " skips the count lines and finds each vertex line, and at + 3 is its
    // first coordinate. With lo starting at 1e300 and hi at -1e300, an OBJ with no vertex lines
    // gives a span of -2e300 and fails the check below.
    for (std::size_t at = objs[0].find("\nv "); at != std::string::npos; at = objs[0].find("\nv ", at + 1)) {
        double x, y, z;
        // Each vertex line must parse to three numbers; only z is kept for the span.
        ASSERT_EQ(std::sscanf(objs[0].c_str() + at + 3, "%lf %lf %lf", &x, &y, &z), 3);
        lo = std::min(lo, z);
        hi = std::max(hi, z);
    }
    EXPECT_GT(hi - lo, 50.0);
}

}  // namespace
