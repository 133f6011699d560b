// STL reading and writing, the file record, and the shared corner rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "AllocFail.h"
#include "FormatFiles.h"
#include "TestMeshes.h"
#include "formats/MeshFileInfo.h"
#include "formats/StlFile.h"

using Vornmesh::IdList;
using Vornmesh::Point3;
using Vornmesh::PolyFace;
using Vornmesh::PolySoup;

namespace {

using formattest::ReadBytes;
using formattest::ReadResult;
using formattest::TempPath;
using formattest::WriteBytes;

// Appends v lowest byte first, the order binary STL uses for its count and its floats: 0x01020304
// becomes the bytes 04 03 02 01.
void PutU32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutF32(std::string& s, float f) {
    // memcpy takes the float's IEEE bit pattern without converting its value, so the four bytes
    // written are the float exactly as stored.
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    PutU32(s, bits);
}

// Three corners of x, y, z in that order, plus the 16-bit attribute word that the colour tests
// fill and that defaults to 0.
struct Facet {
    float c[9];
    std::uint16_t attribute = 0;
};

// A binary STL built byte by byte, independent of the writer.
std::string BinaryStl(const std::string& header, const std::vector<Facet>& facets, std::uint32_t count) {
    // The header is cut or padded with NUL to exactly 80 bytes and followed by the 32-bit count.
    // Each facet then takes 50 bytes: a zero normal (12), nine corner floats (36) and the
    // attribute (2). One facet therefore gives 80 + 4 + 50 = 134 bytes. The count is taken as
    // given, so a test can forge one that disagrees with the facets.
    std::string s = header.substr(0, 80);
    s.resize(80, '\0');
    PutU32(s, count);
    for (const Facet& f : facets) {
        for (int i = 0; i < 3; ++i) PutF32(s, 0.0f);
        for (float v : f.c) PutF32(s, v);
        // The attribute is written low byte first, like every other number in the record.
        s.push_back(static_cast<char>(f.attribute & 0xFF));
        s.push_back(static_cast<char>(f.attribute >> 8));
    }
    return s;
}
std::string BinaryStl(const std::string& header, const std::vector<Facet>& facets) {
    // With the true count, the file size is exactly 84 + 50 * count, the size that detection
    // treats as binary.
    return BinaryStl(header, facets, static_cast<std::uint32_t>(facets.size()));
}

// The unit right triangle in the z = 0 plane: (0,0,0), (1,0,0), (0,1,0).
const Facet kTri{{0, 0, 0, 1, 0, 0, 0, 1, 0}};

// Standard output is captured so the reader's summary line can be compared. The record goes into a
// unique_ptr at once, so it is freed whether or not the read succeeded.
ReadResult Read(const std::string& path, PolySoup& mesh, double tolerance = 0.0) {
    ReadResult r;
    MeshFileInfo* info = nullptr;
    ::testing::internal::CaptureStdout();
    r.status = ImportFromSTL(path.c_str(), info, mesh, tolerance);
    r.out = ::testing::internal::GetCapturedStdout();
    r.info.reset(info);
    return r;
}

// Mode 1 writes ascii and mode 2 writes binary in every test here. The summary line is captured
// and handed back only when out is given.
int Write(const std::string& path, PolySoup& mesh, int mode, std::string* out = nullptr) {
    ::testing::internal::CaptureStdout();
    int st = ExportToSTL(path.c_str(), mesh, mode);
    std::string o = ::testing::internal::GetCapturedStdout();
    if (out) *out = o;
    return st;
}

// The part of a summary line before the elapsed time, which varies.
std::string BeforeElapsed(const std::string& line) {
    // A line without "elapsed_time= ", such as an empty failure output, is returned whole, so
    // failures compare the same way as successes.
    std::size_t at = line.find("elapsed_time= ");
    return at == std::string::npos ? line : line.substr(0, at);
}

// Corner coordinates of every live face in index order: the mesh as a soup.
std::vector<std::vector<double>> Soup(const PolySoup& m) {
    std::vector<std::vector<double>> soup;
    // next_F returns 0 while it advances f to another live face, which visits faces in index
    // order. Only coordinates are collected, so meshes whose vertex ids differ still compare
    // equal.
    for (int f = 0; m.next_F(f) == 0;) {
        std::vector<double> c;
        const PolyFace& face = m.F(f);
        for (int i = 0; i < face.cornerCount(); ++i) {
            const auto& v = m.V(face.corners[i]);
            c.insert(c.end(), {v.x, v.y, v.z});
        }
        soup.push_back(c);
    }
    return soup;
}

std::string CubeAscii() {
    PolySoup cube;
    // The cube is built from the same helper with size and offset arguments. It is written as
    // ascii to a fixed temp path and that path is returned. EXPECT is used rather than ASSERT
    // because a gtest ASSERT cannot return a value.
    testsupport::MakeCube(cube, 2.0, -1.0, 0.5, 3.0);
    std::string path = TempPath("cube_src.stl");
    EXPECT_EQ(Write(path, cube, 1), 0);
    return path;
}

}  // namespace

// ---------------------------------------------------------------- corner rules

TEST(CornerRules, NormalizeQuad) {
    // A result of 3 means the quad was reduced to a triangle, with the first three corners
    // rewritten. For example {5,6,6,7} drops the repeated 6 and becomes 5,6,7. A result of 0 is
    // given where opposite corners are equal, and those corners stay as given. A result of 4 keeps
    // all four corners.
    struct Case {
        int in[4];
        int result;
        int first3[3];
    } cases[] = {
        {{5, 5, 6, 7}, 3, {5, 6, 7}},  // a = b
        {{5, 6, 5, 7}, 0, {5, 6, 5}},  // a = c
        {{5, 6, 7, 6}, 0, {5, 6, 7}},  // b = d
        {{5, 6, 6, 7}, 3, {5, 6, 7}},  // b = c
        {{5, 6, 7, 7}, 3, {5, 6, 7}},  // d = c
        {{5, 6, 7, 5}, 3, {5, 6, 7}},  // d = a
        {{5, 6, 7, 8}, 4, {5, 6, 7}},
    };
    for (const Case& c : cases) {
        // Copies are made because NormalizeQuad rewrites its four arguments through references.
        int a = c.in[0], b = c.in[1], cc = c.in[2], d = c.in[3];
        EXPECT_EQ(NormalizeQuad(a, b, cc, d), c.result) << c.in[0] << c.in[1] << c.in[2] << c.in[3];
        EXPECT_EQ(a, c.first3[0]);
        EXPECT_EQ(b, c.first3[1]);
        EXPECT_EQ(cc, c.first3[2]);
    }
}

TEST(CornerRules, IsProperTriangle) {
    // Any two equal ids, in any position, make the triangle improper.
    EXPECT_TRUE(IsProperTriangle(1, 2, 3));
    EXPECT_FALSE(IsProperTriangle(1, 1, 3));
    EXPECT_FALSE(IsProperTriangle(1, 3, 3));
    EXPECT_FALSE(IsProperTriangle(3, 1, 3));
}

// ---------------------------------------------------------------- file record

TEST(MeshFileInfoTest, PayloadChosenByLowerCaseExtension) {
    // kind is 0 for the header payload (stl, nas, bdf, blk), 1 for ply, 2 for obj and -1 for no
    // payload. The extension is matched after lowering its case.
    struct Case {
        const char* ext;
        const char* lowered;
        int kind;  // 0 header, 1 ply, 2 obj, -1 none
    } cases[] = {
        {"STL", "stl", 0}, {"nas", "nas", 0}, {"BdF", "bdf", 0}, {"blk", "blk", 0},
        {"PLY", "ply", 1}, {"Obj", "obj", 2}, {"off", "off", -1}, {"txt", "txt", -1},
    };
    for (const Case& c : cases) {
        // Only the extension is lowered; the path is kept exactly as given.
        MeshFileInfo info("dir/a.X", c.ext);
        EXPECT_EQ(info.Extension(), c.lowered);
        EXPECT_STREQ(info.Path(), "dir/a.X");
        EXPECT_EQ(info.Header() != nullptr, c.kind == 0) << c.ext;
        EXPECT_EQ(info.Ply() != nullptr, c.kind == 1) << c.ext;
        EXPECT_EQ(info.Obj() != nullptr, c.kind == 2) << c.ext;
        EXPECT_EQ(info.Payload() == nullptr, c.kind == -1) << c.ext;
        // On a fresh record, PayloadKind is 0 for header and ply payloads and -1 for obj and for
        // no payload.
        EXPECT_EQ(info.PayloadKind(), c.kind == 0 || c.kind == 1 ? 0 : -1) << c.ext;
    }
}

TEST(MeshFileInfoTest, FreshPayloadsHoldTheirDummyEntries) {
    MeshFileInfo stl("a.stl", "stl");
    // A fresh STL header is all NUL.
    for (char c : stl.Header()->header) EXPECT_EQ(c, '\0');

    MeshFileInfo obj("a.obj", "obj");
    // A fresh obj payload holds one zero entry each in textureCoords, normals and faceNumbers. Its
    // name lists start empty.
    const ObjSideData& o = *obj.Obj();
    ASSERT_EQ(o.textureCoords.size(), 1u);
    EXPECT_EQ(o.textureCoords[0][0], 0.0f);
    ASSERT_EQ(o.normals.size(), 1u);
    EXPECT_EQ(o.normals[0][2], 0.0f);
    ASSERT_EQ(o.faceNumbers.size(), 1u);
    EXPECT_TRUE(o.faceNumbers[0].texture.empty());
    EXPECT_TRUE(o.mtllibNames.empty() && o.oNames.empty() && o.gNames.empty() && o.usemtls.empty());

    // With a null path and a null extension, there is no path and no payload.
    MeshFileInfo none(nullptr, nullptr);
    EXPECT_EQ(none.Path(), nullptr);
    EXPECT_EQ(none.PayloadKind(), -1);
}

TEST(MeshFileInfoTest, ExtensionHelpers) {
    // The text after the last dot is returned as it stands: nullptr without a dot, and an empty
    // string after a trailing dot. EqualsIgnoreCaseAscii also needs equal lengths.
    EXPECT_STREQ(FileExtension("a.b/c.Stl"), "Stl");
    EXPECT_STREQ(FileExtension("c.stl.gz"), "gz");
    EXPECT_EQ(FileExtension("noext"), nullptr);
    EXPECT_STREQ(FileExtension("trailing."), "");
    EXPECT_TRUE(EqualsIgnoreCaseAscii("sTl", "STL"));
    EXPECT_FALSE(EqualsIgnoreCaseAscii("stl", "stlx"));
}

// ---------------------------------------------------------------- detection

TEST(DetectSTLTypeTest, Kinds) {
    // Ascii means "solid" in any case, after optional blanks or a byte-order mark. Binary means a
    // file of exactly 84 + 50 * count bytes, whatever its header says. So a forged count leaves a
    // plain header as neither kind, and a "solid" header with a wrong count as ascii. A file
    // shorter than 84 bytes, or "soli", is neither kind.
    std::string solidHeader = "solid this header says ascii";
    struct Case {
        const char* name;
        std::string bytes;
        int kind;
    } cases[] = {
        {"ascii_caps", "  SOLID part\r\n  facet normal 0 0 1\r\n", kStlAscii},
        {"ascii_tab", "\tsolid\n", kStlAscii},
        {"ascii_mark", "\xEF\xBB\xBF  solid part\r\n", kStlAscii},
        {"mark_only", "\xEF\xBB\xBF", kStlNone},
        {"bin_solid", BinaryStl(solidHeader, {kTri, kTri}), kStlBinary},  // 184 bytes
        {"bin_plain", BinaryStl("x", {kTri}), kStlBinary},
        {"bin_empty", BinaryStl("", {}), kStlBinary},                     // 84 bytes, count 0
        {"forged_count", BinaryStl("x", {kTri}, 0x7FFFFFFF), kStlNone},
        {"forged_solid", BinaryStl(solidHeader, {kTri}, 3), kStlAscii},
        {"short_solid", "solid", kStlAscii},
        {"short_bin", std::string(34, '\0'), kStlNone},  // size - 84 is -50
        {"empty", "", kStlNone},
        {"junk", "hello world", kStlNone},
        {"sol", "soli", kStlNone},
    };
    for (const Case& c : cases) {
        std::string path = TempPath(std::string("detect_") + c.name + ".stl");
        WriteBytes(path, c.bytes);
        // The -7 starting value shows that a successful detection writes a kind for every case,
        // kStlNone included.
        int kind = -7;
        EXPECT_EQ(DetectSTLType(kind, path.c_str()), 0) << c.name;
        EXPECT_EQ(kind, c.kind) << c.name;
    }
    // This checks the builder: 80 + 4 + 2 * 50 = 184.
    EXPECT_EQ(cases[4].bytes.size(), 184u);
    int kind = -7;
    // A file that cannot be opened is a -1 status, apart from any kind.
    EXPECT_EQ(DetectSTLType(kind, TempPath("does_not_exist.stl").c_str()), -1);
}

// ---------------------------------------------------------------- reading

TEST(ImportFromSTLTest, ExtensionRules) {
    PolySoup mesh;
    // The sentinel record shows whether the reader touches the caller's pointer.
    MeshFileInfo sentinel("s", "x");
    struct Case {
        std::string path;
        int status;
    } cases[] = {
        {TempPath("noext"), -2},
        {TempPath("cube.stl.txt"), -2},
        {TempPath("missing.stl"), -1},
    };
    // Both files exist and start with "solid", so only their extension can refuse them.
    // missing.stl is never written, so it fails when opened.
    WriteBytes(TempPath("noext"), "solid\n");
    WriteBytes(TempPath("cube.stl.txt"), "solid\n");
    for (const Case& c : cases) {
        MeshFileInfo* info = &sentinel;
        EXPECT_EQ(ImportFromSTL(c.path.c_str(), info, mesh, 0.0), c.status) << c.path;
        // A refused extension leaves the pointer alone; a later failure nulls it.
        EXPECT_EQ(info, c.status == -2 ? &sentinel : nullptr) << c.path;
    }

    std::string upper = TempPath("CUBE.STL");
    // The cube is moved to an upper-case name. The read accepts "STL", records "stl" and keeps the
    // path as given.
    std::rename(CubeAscii().c_str(), upper.c_str());
    ReadResult r = Read(upper, mesh);
    EXPECT_EQ(r.status, 0);
    ASSERT_TRUE(r.info);
    EXPECT_EQ(r.info->Extension(), "stl");
    EXPECT_EQ(r.info->PayloadKind(), kStlAscii);
    EXPECT_STREQ(r.info->Path(), upper.c_str());
}

TEST(ImportFromSTLTest, DirectoryIsRefused) {
    std::string dir = TempPath("dir.stl");
    ::mkdir(dir.c_str(), 0700);
    PolySoup mesh;
    // A directory named like an STL file gives a negative status before any summary is printed.
    ReadResult r = Read(dir, mesh);
    EXPECT_LT(r.status, 0);
    EXPECT_EQ(r.out, "");
    ::rmdir(dir.c_str());
}

TEST(ImportFromSTLTest, NeitherKindIsRefusedButRecordIsNot) {
    std::string path = TempPath("junk.stl");
    WriteBytes(path, "this is not an stl file at all");
    PolySoup mesh;
    // Content of neither kind is refused with -2, the same status as a wrong extension, and no
    // record is returned.
    ReadResult r = Read(path, mesh);
    EXPECT_EQ(r.status, -2);
    EXPECT_EQ(r.info, nullptr);
    EXPECT_EQ(r.out, "");
}

TEST(ImportFromSTLTest, CubeGivesEightVerticesAndTwelvePolygonsThenMergesOnSecondRead) {
    std::string path = CubeAscii();
    PolySoup mesh;
    // The cube's 12 triangles share 8 corners, so the first read adds 8 vertices.
    ReadResult first = Read(path, mesh);
    ASSERT_EQ(first.status, 0);
    EXPECT_EQ(BeforeElapsed(first.out),
              "ImportFromSTL: path=\"" + path + "\", mode= ascii, 8 vertices, 12 polygons, ");
    // The summary ends in " sec.\n", six characters, after the elapsed time.
    EXPECT_EQ(first.out.substr(first.out.size() - 6), " sec.\n");
    EXPECT_EQ(mesh.liveVertexCount(), 8);
    EXPECT_EQ(mesh.liveFaceCount(), 12);

    // The second read goes into the same mesh, and every corner is found among the existing
    // vertices. The summary counts 0 new vertices, while faces double from 12 to 24.
    ReadResult second = Read(path, mesh);
    ASSERT_EQ(second.status, 0);
    EXPECT_EQ(BeforeElapsed(second.out),
              "ImportFromSTL: path=\"" + path + "\", mode= ascii, 0 vertices, 12 polygons, ");
    EXPECT_EQ(mesh.liveVertexCount(), 8);
    EXPECT_EQ(mesh.liveFaceCount(), 24);
}

TEST(ImportFromSTLTest, CubeIsClosedAndManifoldAfterBinaryRead) {
    PolySoup cube;
    testsupport::MakeCube(cube);
    std::string path = TempPath("cube_bin.stl");
    // The cube is written as binary (mode 2) so that corner sharing is checked on the binary path.
    ASSERT_EQ(Write(path, cube, 2), 0);
    PolySoup mesh;
    ASSERT_EQ(Read(path, mesh).status, 0);
    ASSERT_EQ(mesh.liveVertexCount(), 8);
    // Every undirected edge of a closed manifold triangle mesh has two faces,
    // and each directed edge appears once.
    std::map<std::pair<int, int>, int> directed;
    // 12 triangles with 3 directed edges each give 36 entries. Each must occur once and have its
    // reverse, so the mesh is closed and consistently oriented.
    for (int f = 0; mesh.next_F(f) == 0;) {
        const int* c = mesh.F(f).corners;
        for (int i = 0; i < 3; ++i) ++directed[{c[i], c[(i + 1) % 3]}];
    }
    EXPECT_EQ(directed.size(), 36u);
    for (const auto& [e, n] : directed) {
        EXPECT_EQ(n, 1);
        EXPECT_EQ(directed.count({e.second, e.first}), 1u);
    }
}

struct RoundTripCase {
    int mode;
    const char* name;
};

// The test log shows the case name instead of raw bytes.
void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }

class StlRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(StlRoundTrip, PreservesEveryVertexAndFace) {
    // Both signs and wide magnitudes. Ascii keeps nine significant digits, so
    // doubles of at most nine digits come back exactly; binary keeps floats.
    PolySoup src;
    // In binary mode each value is first rounded to float, so exact equality after the round trip
    // is fair.
    double vals[] = {0.1, -2.5, 3.0e-7, 1234.5678, -6.02e20, 7.0, 1e-30, -0.333333};
    if (GetParam().mode == 2)
        for (double& x : vals) x = static_cast<double>(static_cast<float>(x));
    std::vector<int> v;
    for (int i = 0; i < 8; ++i) {
        int id = 0;
        // Vertex i takes vals[i], vals[(i+3)%8] and vals[(i+5)%8]. Vertex 0, for example, is (0.1,
        // 1234.5678, 7.0).
        src.add_V(Point3{vals[i], vals[(i + 3) % 8], vals[(i + 5) % 8]}, 0.0, id);
        v.push_back(id);
    }
    // The six triangles share the eight vertices, so the read must merge corners back into exactly
    // eight.
    const int tris[][3] = {{0, 1, 2}, {2, 3, 4}, {4, 5, 6}, {6, 7, 0}, {1, 3, 5}, {7, 5, 3}};
    for (const auto& t : tris) testsupport::AddFace(src, {v[t[0]], v[t[1]], v[t[2]]});

    std::string path = TempPath(std::string("roundtrip_") + GetParam().name + ".stl");
    std::string wline;
    ASSERT_EQ(Write(path, src, GetParam().mode, &wline), 0);
    // The writer prints "mode=ascii" with no space, unlike the reader's "mode= ascii".
    EXPECT_EQ(BeforeElapsed(wline), "ExportToSTL: path=\"" + path + "\", mode=" + GetParam().name +
                                        ", 8 vertices, 6 polygons, ");

    PolySoup back;
    ReadResult r = Read(path, back);
    ASSERT_EQ(r.status, 0);
    // The kind recorded on read equals the write mode: 1 for ascii, 2 for binary.
    EXPECT_EQ(r.info->PayloadKind(), GetParam().mode);
    EXPECT_EQ(back.liveVertexCount(), 8);
    EXPECT_EQ(Soup(back), Soup(src));
}

// The name generator turns the cases into test names ending in ascii and binary.
INSTANTIATE_TEST_SUITE_P(Kinds, StlRoundTrip,
                         ::testing::Values(RoundTripCase{1, "ascii"}, RoundTripCase{2, "binary"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ImportFromSTLTest, ToleranceMergesNearbyCornersAndDropsCollapsedFacets) {
    std::string path = TempPath("near.stl");
    // The second facet's corners 1 and 2 lie within 1e-6 of each other.
    WriteBytes(path,
               "solid near\n"
               "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n"
               "facet normal 0 0 1\nouter loop\nvertex 1 0 0\nvertex 0 1 0\nvertex 0 1.0000001 0\nendloop\nendfacet\n"
               "endsolid\n");
    PolySoup exact;
    // With no tolerance, (0, 1.0000001, 0) is a fourth vertex: 4 vertices and 2 polygons.
    ReadResult e = Read(path, exact, 0.0);
    ASSERT_EQ(e.status, 0);
    EXPECT_EQ(BeforeElapsed(e.out), "ImportFromSTL: path=\"" + path + "\", mode= ascii, 4 vertices, 2 polygons, ");

    PolySoup merged;
    // With 1e-6, (0, 1.0000001, 0) lies 1e-7 from (0,1,0) and merges into it. The second facet is
    // then left with two distinct corners, giving 3 vertices and 1 polygon.
    ReadResult m = Read(path, merged, 1e-6);
    ASSERT_EQ(m.status, 0);
    // Merged corners make a facet of two vertices: dropped without an NG count.
    EXPECT_EQ(BeforeElapsed(m.out), "ImportFromSTL: path=\"" + path + "\", mode= ascii, 3 vertices, 1 polygons, ");
    // The tolerance used by the read is left in MergeTolerance(), so it is set back to 0 here to
    // keep later reads exact.
    Vornmesh::MergeTolerance() = 0.0;
}

TEST(ImportFromSTLTest, AsciiVertexLineRules) {
    std::string path = TempPath("rules.stl");
    WriteBytes(path,
               "solid first\r\n"
               // four vertex lines: left out as NG; its first three corners are
               // vertices already, as those of a facet with too few corners are
               "  facet normal 0 0 1\r\n    outer loop\r\n"
               "      vertex 0 0 0\r\n      vertex 1 0 0\r\n      vertex 0 1 0\r\n      vertex 5 5 5\r\n"
               "    endloop\r\n  endfacet\r\n"
               // two usable vertex lines: NG (inf, overflow, nan, and a missing number add nothing)
               "FACET NORMAL 0 0 1\r\nVERTEX 0 0 2\r\nVERTEX 1 0 2\r\nvertex inf 0 0\r\nvertex 1e999 0 0\r\n"
               "vertex 0 nan 0\r\nvertex 0 1\r\nENDFACET\r\n"
               // every form strtod reads whole
               "facet\r\nvertex 25e-1 0 0\r\nvertex .0 0x1p0 0\r\nvertex +3e0 -0 4.\r\nendfacet\r\n"
               "SOLID last one\r\n"
               "endsolid\r\n");
    PolySoup mesh;
    ReadResult r = Read(path, mesh);
    // The trace gives 7 vertices. The four-line facet adds 3 vertices. The second facet adds its 2
    // usable corners, for 5. The last facet adds (2.5,0,0) and (3,0,4), since (0,1,0) from ".0
    // 0x1p0 0" exists already. The first two facets are the 2 NG. The header is the last solid
    // line, with CRLF read as "\n".
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(BeforeElapsed(r.out), "ImportFromSTL: path=\"" + path +
                                        "\", mode= ascii, 7 vertices, 1 polygons, 2 NG(0-area)polygons, ");
    EXPECT_STREQ(r.info->Header()->header, "SOLID last one\n");
    std::vector<std::vector<double>> expected = {{2.5, 0, 0, 0, 1, 0, 3, 0, 4}};
    // -0 compares equal to 0, so "-0" is checked as the value zero.
    EXPECT_EQ(Soup(mesh), expected);
}

TEST(ImportFromSTLTest, LongLinesAndMissingEndOfLineAreHarmless) {
    std::string path = TempPath("long.stl");
    // The 5000-character solid name ends up as a header of 255 characters.
    std::string longName(5000, 'n');
    // A line is read whole however long it is: the coordinates far along
    // this one give the second facet its third corner.
    std::string padded = "vertex" + std::string(1023 - 6, ' ') + "0 1 5\n";
    WriteBytes(path, "solid " + longName + "\nfacet\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendfacet\n" +
                         "facet\nvertex 0 0 5\nvertex 1 0 5\n" + padded + "endfacet");
    PolySoup mesh;
    ReadResult r = Read(path, mesh);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(BeforeElapsed(r.out), "ImportFromSTL: path=\"" + path + "\", mode= ascii, 6 vertices, 2 polygons, ");
    EXPECT_EQ(std::strlen(r.info->Header()->header), 255u);
}

TEST(ImportFromSTLTest, BinaryNotANumberFacetIsCountedAsNG) {
    std::string path = TempPath("nan.stl");
    Facet bad = kTri;
    // The NaN sits at the y of corner 1, and the infinity at the z of corner 2 of the last facet.
    bad.c[4] = std::numeric_limits<float>::quiet_NaN();
    Facet inf = kTri;
    inf.c[8] = std::numeric_limits<float>::infinity();
    Facet collapsed{{0, 0, 0, 0, 0, 0, 1, 1, 1}};
    WriteBytes(path, BinaryStl("", {kTri, bad, collapsed, inf}));
    PolySoup mesh;
    ReadResult r = Read(path, mesh);
    ASSERT_EQ(r.status, 0);
    // Traced: kTri gives 3 vertices and the one polygon. The NaN and infinity facets are the 2 NG.
    // The collapsed facet, with two corners at the origin, is dropped without an NG count, yet its
    // (1,1,1) corner stays as the fourth vertex.
    EXPECT_EQ(BeforeElapsed(r.out), "ImportFromSTL: path=\"" + path +
                                        "\", mode= binary, 4 vertices, 1 polygons, 2 NG(0-area)polygons, ");
    EXPECT_EQ(mesh.liveFaceCount(), 1);
}

TEST(ImportFromSTLTest, BinaryHeaderIsKeptAndSolidHeaderStillReadsAsBinary) {
    std::string header = "solid but binary";
    // A header starting "solid", filled with non-text bytes, still reads as binary because the
    // size matches the count.
    header.resize(80, '\x7f');
    header[79] = '\x01';
    std::string path = TempPath("bin_solid.stl");
    WriteBytes(path, BinaryStl(header, {kTri, Facet{{0, 0, 0, 0, 1, 0, 0, 0, 1}}}));
    PolySoup mesh;
    ReadResult r = Read(path, mesh);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.info->PayloadKind(), kStlBinary);
    // All 80 header bytes are kept byte for byte, followed by a NUL at index 80.
    EXPECT_EQ(std::string(r.info->Header()->header, 80), header);
    EXPECT_EQ(r.info->Header()->header[80], '\0');
    EXPECT_EQ(mesh.liveFaceCount(), 2);
    // The second facet adds only (0,0,1), for 4 vertices in all.
    EXPECT_EQ(mesh.liveVertexCount(), 4);
}

TEST(ImportFromSTLTest, ForgedOrTruncatedBinaryIsNeverTrusted) {
    // A count far beyond the file's length: not binary by size, so refused
    // without pre-allocating for it.
    std::string forged = TempPath("forged.stl");
    // A count of 0xFFFFFFFF far beyond the file's 184 bytes.
    WriteBytes(forged, BinaryStl("x", {kTri, kTri}, 0xFFFFFFFFu));
    PolySoup mesh;
    EXPECT_EQ(Read(forged, mesh).status, -2);
    // A truncated record after a "solid" header is binary data, judged as binary.
    std::string truncated = TempPath("truncated.stl");
    std::string bytes = BinaryStl("solid x", {kTri, kTri});
    // The last record is 7 bytes short, so neither the size test nor an ascii read accepts the
    // file.
    bytes.resize(bytes.size() - 7);
    WriteBytes(truncated, bytes);
    ReadResult r = Read(truncated, mesh);
    EXPECT_EQ(r.status, -2);
    // No facet of the truncated file reaches the mesh, not even the whole first record.
    EXPECT_EQ(mesh.liveFaceCount(), 0);
}

TEST(ImportFromSTLTest, BinaryDataBehindSolidHeaderIsJudgedAsBinary) {
    const std::string facet = "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n";
    struct Case {
        const char* name;
        std::string bytes;
        int status;
        int faces;
    } cases[] = {
        // streaming writers leave the count 0
        {"count_zero", BinaryStl("solid streamed", {kTri, kTri}, 0), -2, 0},
        {"stray_byte", BinaryStl("solid part", {kTri, kTri}) + "\n", -2, 0},
        {"count_too_big", BinaryStl("solid part", {kTri}, 3), -2, 0},
        {"count_fits", BinaryStl("solid part", {kTri, kTri}), 0, 2},
        // text stays text: no facet and no binary byte, or facets beside a stray NUL
        {"empty_ascii", "solid empty\nendsolid empty\n", 0, 0},
        {"dos_end_mark", "solid dos\r\nendsolid\r\n\x1A", 0, 0},
        {"facet_and_nul", "solid x\n" + facet + std::string(1, '\0') + "\nendsolid\n", 0, 1},
        {"one_line", "solid x " + [&] {
             // Turns every line end of the facet into a blank, so the whole file is one line.
             std::string s = facet;
             for (char& c : s) c = c == '\n' ? ' ' : c;
             return s;
         }() + "endsolid", 0, 1},
    };
    for (const Case& c : cases) {
        std::string path = TempPath(std::string("bindata_") + c.name + ".stl");
        WriteBytes(path, c.bytes);
        PolySoup mesh;
        ReadResult r = Read(path, mesh);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(mesh.liveFaceCount(), c.faces) << c.name;
        // Refused files print no summary and return no record.
        if (c.status != 0) {
            EXPECT_EQ(r.info, nullptr) << c.name;  // refused as content of neither kind
            EXPECT_EQ(r.out, "") << c.name;
        }
    }
}

// A facet begun and not ended is a failed read; a cut anywhere else keeps
// every facet, as for a file that simply ends there.
TEST(ImportFromSTLTest, AsciiCutAtEveryByteReadsWholeFacetsOrFails) {
    // The "facet normal" line is the point where a facet opens, and "endfacet" is where it closes.
    const std::string text =
        "solid two\n"
        "  facet normal 0 0 1\n    outer loop\n      vertex 0 0 0\n      vertex 1 0 0\n      vertex 0 1 0\n"
        "    endloop\n  endfacet\n"
        "  facet normal 0 0 1\n    outer loop\n      vertex 1 0 0\n      vertex 1 1 0\n      vertex 0 1 0\n"
        "    endloop\n  endfacet\n"
        "endsolid two\n";
    // Facet k is open from the end of its "facet" word to the end of its "endfacet".
    std::vector<std::pair<std::size_t, std::size_t>> open;
    // Searching for "  facet" never matches "  endfacet", whose two blanks are followed by 'e'.
    // open.first is just past the word facet, and open.second just past endfacet.
    for (std::size_t at = text.find("  facet"); at != std::string::npos; at = text.find("  facet", at + 1))
        open.emplace_back(at + 7, text.find("endfacet", at) + 8);
    ASSERT_EQ(open.size(), 2u);
    const std::string path = TempPath("cut_every.stl");
    // Cuts start at 5 bytes because "solid" is the shortest text detected as ascii.
    for (std::size_t len = 5; len <= text.size(); ++len) {
        WriteBytes(path, text.substr(0, len));
        int whole = 0;
        bool inside = false;
        // whole counts the facets fully before the cut, and inside marks a cut within one. Cutting
        // inside the second facet gives -1 with one face still in the mesh, so a failed read keeps
        // the facets it finished.
        for (const auto& o : open) {
            if (len >= o.second) ++whole;
            if (len >= o.first && len < o.second) inside = true;
        }
        PolySoup mesh;
        ReadResult r = Read(path, mesh);
        EXPECT_EQ(r.status, inside ? -1 : 0) << "cut at " << len;
        EXPECT_EQ(mesh.liveFaceCount(), whole) << "cut at " << len;
        // The summary is printed exactly when the read succeeds.
        EXPECT_EQ(r.out.empty(), inside) << "cut at " << len;
    }
}

TEST(ImportFromSTLTest, AsciiValueMustEndAtWhiteSpace) {
    // The first facet is sound; the case's vertex line opens the second one.
    const std::string first = "solid j\nfacet\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendfacet\nfacet\n";
    struct Case {
        const char* vertex;
        int status;
    } cases[] = {
        {"vertex 1,5 0 0", -1}, {"vertex 1 2.5abc 0", -1}, {"vertex 1 0 x", -1},
        {"vertex 1..0 0 0", -1}, {"vertex 1.0, 0 0", -1}, {"vertex 1e 0 0", -1},
        {"vertex 2 0 0", 0},  {"vertex 2\t0\v0", 0},  {"vertex 2 0 0 trailing words", 0},
        {"vertex 1e999 0 0", 0},  // a number, just not finite: the facet is NG
    };
    for (const Case& c : cases) {
        const std::string path = TempPath("junk.stl");
        WriteBytes(path, first + c.vertex + "\nvertex 3 0 0\nvertex 3 1 0\nendfacet\nendsolid\n");
        PolySoup mesh;
        ReadResult r = Read(path, mesh);
        EXPECT_EQ(r.status, c.status) << c.vertex;
        // Even a failed read keeps the facet finished before it.
        EXPECT_GE(mesh.liveFaceCount(), 1) << c.vertex;  // the facet before stays
    }
}

TEST(ImportFromSTLTest, ByteOrderMarkAndEveryLineEndReadAsThePlainFile) {
    const std::string plain =
        "solid marks\nfacet normal 0 0 1\n outer loop\n  vertex 0 0 0\n  vertex 1 0 0\n  vertex 0 1 0\n"
        " endloop\nendfacet\nfacet\nvertex 1 0 0\nvertex 1 1 0\nvertex 0 1 0\nendfacet\nendsolid\n";
    // Rebuilds the plain text with each "\n" replaced by the given line end.
    auto withEnds = [&](const std::string& end) {
        std::string s;
        for (char c : plain) s += c == '\n' ? end : std::string(1, c);
        return s;
    };
    PolySoup reference;
    const std::string path = TempPath("marks.stl");
    WriteBytes(path, plain);
    ReadResult ref = Read(path, reference);
    ASSERT_EQ(ref.status, 0);
    ASSERT_EQ(reference.liveFaceCount(), 2);
    for (const char* end : {"\n", "\r\n", "\r", "\r\r\n"}) {
        for (const bool mark : {false, true}) {
            // The label names the line end. The second byte tells CR LF ('\n') and CR CR LF
            // (another CR) apart from single-byte ends, and the first byte then tells CR from LF.
            const std::string what = std::string(mark ? "mark, " : "") + "ends " + (end[1] == '\n' ? "CR LF" : end[1] ? "CR CR LF" : end[0] == '\r' ? "CR" : "LF");
            WriteBytes(path, (mark ? "\xEF\xBB\xBF" : "") + withEnds(end));
            PolySoup mesh;
            ReadResult r = Read(path, mesh);
            ASSERT_EQ(r.status, 0) << what;
            EXPECT_EQ(BeforeElapsed(r.out), BeforeElapsed(ref.out)) << what;
            EXPECT_EQ(Soup(mesh), Soup(reference)) << what;
            // The header keeps a plain "\n" whatever line end and mark the file had.
            EXPECT_STREQ(r.info->Header()->header, "solid marks\n") << what;
        }
    }
}

// The words of an ascii text with a line end only before the lines whose first
// word is one of starts: other line ends become blanks.
std::string JoinLines(const std::string& text, const std::vector<std::string>& starts) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        // A CR before the LF is dropped, so CRLF text joins exactly like LF text.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        at = nl == std::string::npos ? text.size() : nl + 1;
        const std::size_t w = line.find_first_not_of(" \t");
        // The first word is lowered, so the listed starts match in any case.
        std::string first = w == std::string::npos ? "" : line.substr(w, line.find_first_of(" \t", w) - w);
        for (char& c : first) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const bool starts_line = std::find(starts.begin(), starts.end(), first) != starts.end();
        // The first line gets no separator. Every later one gets a line end if it starts with a
        // listed word, and a blank otherwise. For example, "solid a\nfacet\nendfacet\n" with the
        // start "facet" becomes "solid a\nfacet endfacet\n". With no starts, the whole text
        // becomes one line.
        out += out.empty() ? "" : starts_line ? "\n" : " ";
        out += line;
    }
    return out + "\n";
}

TEST(ImportFromSTLTest, AsciiFacetsThatAreNoTriangleAreCountedAsNG) {
    const std::string good = "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n";
    // The good facet's corners as Soup lists them.
    const std::vector<double> goodSoup = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    // A facet left out keeps the corners it added, as one with too few does.
    struct Case {
        const char* name;
        std::string body;  // between "solid t" and "endsolid"
        const char* counts;
        std::vector<std::vector<double>> soup;
    } cases[] = {
        {"four vertex lines",
         "facet normal 0 0 1\nouter loop\nvertex 5 0 0\nvertex 6 0 0\nvertex 5 1 0\nvertex 7 7 7\nendloop\nendfacet\n" + good,
         "6 vertices, 1 polygons, 1 NG(0-area)polygons, ", {goodSoup}},
        {"a fourth vertex line without a number",
         "facet normal 0 0 1\nouter loop\nvertex 5 0 0\nvertex 6 0 0\nvertex 5 1 0\nvertex\nendloop\nendfacet\n" + good,
         "6 vertices, 1 polygons, 1 NG(0-area)polygons, ", {goodSoup}},
        {"a second outer loop",
         "facet normal 0 0 1\nouter loop\nvertex 5 0 0\nvertex 6 0 0\nvertex 5 1 0\nendloop\nouter loop\nendloop\nendfacet\n" + good,
         "6 vertices, 1 polygons, 1 NG(0-area)polygons, ", {goodSoup}},
        {"the next facet before the endfacet",
         "facet normal 0 0 1\nouter loop\nvertex 5 0 0\nvertex 6 0 0\nvertex 5 1 0\nendloop\n" + good,
         "6 vertices, 1 polygons, 1 NG(0-area)polygons, ", {goodSoup}},
        {"two facets running into the next",
         "facet normal 0 0 1\nfacet normal 0 0 1\nvertex 5 0 0\n" + good + good,
         "4 vertices, 2 polygons, 2 NG(0-area)polygons, ", {goodSoup, goodSoup}},
        // outside a facet an outer loop is no second one
        {"outer loops between facets", "outer loop\nendloop\n" + good + "outer loop\nendloop\n" + good,
         "3 vertices, 2 polygons, ", {goodSoup, goodSoup}},
    };
    const std::string path = TempPath("ng_facets.stl");
    for (const Case& c : cases) {
        const std::string text = "solid t\n" + c.body + "endsolid t\n";
        // Each case is read as written and again with all its words joined on one line, and both
        // must agree.
        for (const bool oneLine : {false, true}) {
            WriteBytes(path, oneLine ? JoinLines(text, {}) : text);
            PolySoup mesh;
            ReadResult r = Read(path, mesh);
            ASSERT_EQ(r.status, 0) << c.name << (oneLine ? ", one line" : "");
            EXPECT_EQ(BeforeElapsed(r.out), "ImportFromSTL: path=\"" + path + "\", mode= ascii, " + c.counts)
                << c.name << (oneLine ? ", one line" : "");
            EXPECT_EQ(Soup(mesh), c.soup) << c.name << (oneLine ? ", one line" : "");
        }
    }
    // A facet cut short is still a failed read, also when a facet before it
    // ran into it.
    WriteBytes(path, "solid t\nfacet\nvertex 0 0 0\nfacet\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n");
    PolySoup mesh;
    ReadResult r = Read(path, mesh);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.out, "");
}

// One facet a line, or every word on one line, reads as the file with each
// keyword at the start of a line: same status, summary, mesh and kind.
TEST(ImportFromSTLTest, AsciiKeywordsAreFoundWhereverTheyStand) {
    const std::string rules =
        "solid rules\r\n"
        "FACET NORMAL 0 0 1\r\nOUTER LOOP\r\nVERTEX 0 0 2\r\nVERTEX 1 0 2\r\nvertex inf 0 0\r\nENDLOOP\r\nENDFACET\r\n"
        // a missing coordinate stays missing when the next keyword follows on its line
        "facet\r\nvertex 0 0 0\r\nvertex 1 0 0\r\nvertex 0 1\r\nendfacet\r\n"
        "facet normal 1 2 3\r\nvertex 25e-1 0 0\r\nvertex .0 0x1p0 0\r\nvertex +3e0 -0 4.\r\nendfacet\r\n"
        "facet\r\nvertex 0 0 0\r\nvertex 1 0 0\r\nvertex 0 1 0\r\nvertex 0 0 1\r\nendfacet\r\n"
        "endsolid rules\r\n";
    const std::string junk = "solid j\nfacet normal 0 0 1\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendfacet\n"
                             "facet\nvertex 1 0 x\nvertex 2 0 0\nvertex 0 2 0\nendfacet\nendsolid\n";
    const std::string cut = "solid c\nfacet normal 0 0 1\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendfacet\nfacet normal 0 0 1\nouter loop\n";
    // For the one-facet-a-line variant, lines start only at these words.
    const std::vector<std::string> perFacet = {"solid", "facet", "endsolid"};
    const std::string path = TempPath("words.stl");
    // The texts cover a clean cube, the vertex rules, a junk value and a cut facet. Each variant
    // must match its own reference, failures included.
    for (const std::string& text : {ReadBytes(CubeAscii()), rules, junk, cut}) {
        WriteBytes(path, text);
        PolySoup reference;
        const ReadResult ref = Read(path, reference);
        const std::string variants[] = {JoinLines(text, perFacet), JoinLines(text, {}),
                                        [&] {  // one line, keywords in another case, ended by CR alone
                                            std::string s = JoinLines(text, perFacet);
                                            for (char& c : s) c = c == '\n' ? '\r' : static_cast<char>(std::toupper(c));
                                            return s;
                                        }()};
        for (const std::string& v : variants) {
            WriteBytes(path, v);
            PolySoup mesh;
            const ReadResult r = Read(path, mesh);
            // The text is shown in failure messages because the variants differ only in layout.
            EXPECT_EQ(r.status, ref.status) << v;
            EXPECT_EQ(BeforeElapsed(r.out), BeforeElapsed(ref.out)) << v;
            EXPECT_EQ(Soup(mesh), Soup(reference)) << v;
            EXPECT_EQ(mesh.liveVertexCount(), reference.liveVertexCount()) << v;
            ASSERT_TRUE(r.info) << v;
            EXPECT_EQ(r.info->PayloadKind(), kStlAscii) << v;
        }
    }
}

// Four sound facets (a tetrahedron), one keyword a line.
const std::string kTetraFacets =
    "  facet normal 0 0 -1\n    outer loop\n      vertex 0 0 0\n      vertex 0 1 0\n      vertex 1 0 0\n"
    "    endloop\n  endfacet\n"
    "  facet normal 0 -1 0\n    outer loop\n      vertex 0 0 0\n      vertex 1 0 0\n      vertex 0 0 1\n"
    "    endloop\n  endfacet\n"
    "  facet normal -1 0 0\n    outer loop\n      vertex 0 0 0\n      vertex 0 0 1\n      vertex 0 1 0\n"
    "    endloop\n  endfacet\n"
    "  facet normal 0.57735 0.57735 0.57735\n    outer loop\n      vertex 1 0 0\n      vertex 0 1 0\n"
    "      vertex 0 0 1\n    endloop\n  endfacet\n";

// The record's header holds the "solid" line, whatever the words of its name;
// on a line where a facet begins ("facet normal"), "solid" and its name up to
// that facet.
TEST(ImportFromSTLTest, AsciiHeaderIsTheSolidStatement) {
    const std::string facet = "facet\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendfacet\n";
    const std::string facets = kTetraFacets;
    // The name repeats "facet vertex " until it passes 300 characters. Its keywords add no faces,
    // and the header keeps only the first 255 characters.
    const std::string longName = "solid " + [] {
        std::string s;
        while (s.size() < 300) s += "facet vertex ";
        return s;
    }();
    struct Case {
        std::string text;
        std::string header;
        int faces;  // a name's keywords add none
    } cases[] = {
        {"  solid part 7  \r\n" + facet, "  solid part 7  \n", 1},
        {"solid part 7 facet normal 0 0 1 vertex 0 0 0 vertex 1 0 0 vertex 0 1 0 endfacet", "solid part 7", 1},
        {"solid a\n" + facet + "endsolid a solid b\n" + facet, "solid b\n", 2},
        {"solid", "solid", 0},
        {"solid x \t", "solid x \t", 0},
        {"solid Facet Model\r\n" + facets + "endsolid Facet Model\r\n", "solid Facet Model\n", 4},
        {"  solid part vertex 1 2 3 \n" + facets + "endsolid part\n", "  solid part vertex 1 2 3 \n", 4},
        {"solid facet\r" + facets + "endsolid\r", "solid facet\n", 4},
        {"solid endsolid endfacet solid\n" + facets, "solid endsolid endfacet solid\n", 4},
        {JoinLines("solid Facet Model\n" + facets + "endsolid Facet Model\n", {}), "solid Facet Model", 4},
        {JoinLines("solid a facet facet normal\n" + facets.substr(facets.find("outer")), {}), "solid a facet", 4},
        {"solid facet normal\n" + facets, "solid", 4},
        {"solid a\n" + facets + "endsolid a facet solid FACET b\n", "solid FACET b\n", 4},
        {longName + "\n" + facets, longName.substr(0, 255), 4},
    };
    const std::string path = TempPath("header.stl");
    for (const Case& c : cases) {
        WriteBytes(path, c.text);
        PolySoup mesh;
        const ReadResult r = Read(path, mesh);
        ASSERT_EQ(r.status, 0) << c.text;
        EXPECT_EQ(r.info->Header()->header, c.header) << c.text;
        EXPECT_EQ(mesh.liveFaceCount(), c.faces) << c.text;
        // The four tetrahedron facets share their corners: 4 vertices.
        if (c.faces == 4) {
            EXPECT_EQ(mesh.liveVertexCount(), 4) << c.text;
        }
    }
}

// A summary line from its mode to the elapsed time.
std::string Counts(const std::string& line) { return BeforeElapsed(line.substr(line.find("\", mode="))); }

// Any read buffer gives what the 1 MB one gives: names and keywords across
// refills, and coordinate words longer than the buffer, which are held whole.
TEST(ImportFromSTLTest, AnyReadBufferReadsAsTheFullOne) {
    const std::string facets = kTetraFacets;
    auto named = [&](const std::string& solid, const std::string& endsolid) {
        return solid + "\n" + facets + endsolid + "\n";
    };
    // Replaces the first occurrence of from, enough here because each pattern is looked for in the
    // tetrahedron text.
    auto replace = [](std::string s, const std::string& from, const std::string& to) {
        return s.replace(s.find(from), from.size(), to);
    };
    // Words built from these 100 zeros are longer than every buffer size tried up to 101.
    const std::string zeros(100, '0');
    struct Case {
        const char* name;
        std::string text;
        int status;  // of the 1 MB read, the same at every size
    } cases[] = {
        {"solid Facet Model", named("solid Facet Model", "endsolid Facet Model"), 0},
        {"solid FACET", named("solid FACET", "endsolid FACET"), 0},
        {"solid Vertex Colors", named("solid Vertex Colors", "endsolid Vertex Colors"), 0},
        {"solid part vertex 1 2 3", named("solid part vertex 1 2 3", "endsolid part"), 0},
        {"solid endfacet", named("solid endfacet", "endsolid endfacet"), 0},
        {"solid facet", named("solid facet", "endsolid"), 0},
        {"solid facet normal", named("solid facet normal", "endsolid"), 0},
        {"one line", JoinLines(named("solid Facet Model facet", "endsolid Facet Model solid b"), {}), 0},
        {"one facet a line", JoinLines(named("solid Facet Model", "endsolid Facet Model"), {"facet", "endsolid"}), 0},
        {"a decimal comma after 100 zeros",
         "solid t\n" + replace(facets, "vertex 0 1 0", "vertex 0 1 0." + zeros + ",5") + "endsolid\n", -1},
        {"1.5 after 100 zeros", "solid t\n" + replace(facets, "vertex 0 1 0", "vertex 0 1 " + zeros + "1.5") + "endsolid\n",
         0},
        {"a cut facet", named("solid c", "").substr(0, 300), -1},
    };
    const std::string path = TempPath("small_buffer.stl");
    for (const Case& c : cases) {
        WriteBytes(path, c.text);
        PolySoup reference;
        const ReadResult ref = Read(path, reference);
        // The default read gives the reference: status, summary, mesh and header.
        ASSERT_EQ(ref.status, c.status) << c.name;
        // The odd sizes (17, 23, 101) put buffer boundaries mid-word at different offsets.
        for (const std::size_t size : {16, 17, 23, 48, 64, 101, 255}) {
            PolySoup mesh;
            MeshFileInfo* raw = nullptr;
            ::testing::internal::CaptureStdout();
            // The fifth argument sets the read buffer size in bytes.
            const int status = ImportFromSTL(path.c_str(), raw, mesh, 0.0, size);
            const std::string out = ::testing::internal::GetCapturedStdout();
            // The record is owned at once, so it is freed even when an assertion below ends the
            // test.
            const std::unique_ptr<MeshFileInfo> info(raw);
            EXPECT_EQ(status, ref.status) << c.name << ", buffer " << size;
            EXPECT_EQ(BeforeElapsed(out), BeforeElapsed(ref.out)) << c.name << ", buffer " << size;
            EXPECT_EQ(Soup(mesh), Soup(reference)) << c.name << ", buffer " << size;
            ASSERT_TRUE(info) << c.name;
            EXPECT_STREQ(info->Header()->header, ref.info->Header()->header) << c.name << ", buffer " << size;
        }
    }
    // Every size read what the 1 MB read did, and that is the whole word's value.
    const Case& longOne = cases[10];
    ASSERT_STREQ(longOne.name, "1.5 after 100 zeros");
    WriteBytes(path, longOne.text);
    PolySoup mesh;
    ASSERT_EQ(Read(path, mesh).status, 0);
    ASSERT_EQ(mesh.liveFaceCount(), 4);
    EXPECT_EQ(Soup(mesh)[0], (std::vector<double>{0, 0, 0, 0, 1, 1.5, 1, 0, 0}));
}

// Files larger than the read buffer, on one line, with gaps and words longer
// than half of it: words and line ends are never lost at a chunk boundary.
TEST(ImportFromSTLTest, AsciiWordsAcrossChunksOfALargeFile) {
    PolySoup grid;
    // An 80 by 80 grid written as ascii is more than 3 MiB, larger than the 1 MB read buffer.
    testsupport::MakeGrid(grid, 80, 80, 0.37);
    const std::string src = TempPath("grid_src.stl");
    ASSERT_EQ(Write(src, grid, 1), 0);
    const std::string text = ReadBytes(src);
    ASSERT_GT(text.size(), std::size_t{3} << 20);
    PolySoup reference;
    const ReadResult ref = Read(src, reference);
    ASSERT_EQ(ref.status, 0);

    const std::string oneLine = JoinLines(text, {});
    // mid is the first " facet" past the middle, so the inserts fall between two facets.
    const std::size_t mid = oneLine.find(" facet", oneLine.size() / 2);
    // A 700000-byte gap or word is longer than half of a 1 MB buffer, so it spans a refill.
    const std::string bigGap(700000, ' ');
    const std::string bigWord(700000, 'w');
    const std::string path = TempPath("grid_words.stl");
    for (const std::string& v : {oneLine, oneLine.substr(0, mid) + bigGap + oneLine.substr(mid),
                                 oneLine.substr(0, mid) + " " + bigWord + oneLine.substr(mid)}) {
        WriteBytes(path, v);
        PolySoup mesh;
        const ReadResult r = Read(path, mesh);
        ASSERT_EQ(r.status, 0);
        // Counts drops the path, which differs between the source file and the variants.
        EXPECT_EQ(Counts(r.out), Counts(ref.out));
        EXPECT_EQ(Soup(mesh), Soup(reference));
    }
    // A line end at the start of a long gap still ends the vertex's line.
    const std::size_t v = oneLine.find("vertex", mid);
    // Three finds step from the blank after "vertex" past the first and second numbers. lastNumber
    // is therefore the blank before the third coordinate.
    const std::size_t lastNumber = oneLine.find(' ', oneLine.find(' ', oneLine.find(' ', v) + 1) + 1);
    std::string split = oneLine;
    // The line end cuts that vertex line after two numbers, so the later coordinate never joins
    // it. Its facet becomes the 1 NG, and the mesh has one face fewer.
    split.insert(lastNumber, "\n" + bigGap);
    WriteBytes(path, split);
    PolySoup mesh;
    const ReadResult r = Read(path, mesh);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(mesh.liveFaceCount(), reference.liveFaceCount() - 1);
    EXPECT_NE(r.out.find(" 1 NG(0-area)polygons"), std::string::npos) << r.out;
}

TEST(ImportFromSTLTest, ColourConventions) {
    std::string colorHeader = "COLOR=";
    colorHeader += std::string("\xff\x00\x00\xff", 4);
    // "COLOR=" is found at offset 50, the last offset searched, and missed at 51.
    std::string shifted = std::string(50, ' ') + colorHeader;  // offset 50 is the last one searched
    std::string tooLate = std::string(51, ' ') + colorHeader;
    Facet plain = kTri;
    // Attribute 0x801F has the top bit set and 31 in its low five bits.
    Facet flagged{{0, 0, 0, 0, 1, 0, 0, 0, 1}, 0x801F};
    // Fields of 1, 2 and 3 sit in the low, middle and high five bits, with the top bit set.
    Facet mixed{{0, 0, 0, 0, 0, 1, 1, 0, 0}, 0x8000 | 3 << 10 | 2 << 5 | 1};
    struct Case {
        const char* name;
        std::string header;
        bool flag;
        unsigned char plain[4], flagged[4], mixed[4];
    } cases[] = {
        {"with", colorHeader, true, {255, 0, 0, 255}, {248, 0, 0, 255}, {8, 16, 24, 255}},
        {"at50", shifted, true, {255, 0, 0, 255}, {248, 0, 0, 255}, {8, 16, 24, 255}},
        {"at51", tooLate, true, {255, 255, 255, 255}, {0, 0, 248, 255}, {24, 16, 8, 255}},
        {"without", "plain", true, {255, 255, 255, 255}, {0, 0, 248, 255}, {24, 16, 8, 255}},
    };
    for (const Case& c : cases) {
        std::string path = TempPath(std::string("color_") + c.name + ".stl");
        WriteBytes(path, BinaryStl(c.header, {plain, flagged, mixed}));
        PolySoup mesh;
        ASSERT_EQ(Read(path, mesh).status, 0) << c.name;
        // The mesh is flagged as coloured in all four cases, whether or not "COLOR=" was found.
        EXPECT_EQ(mesh.hasFaceColor, c.flag) << c.name;
        const unsigned char* want[] = {c.plain, c.flagged, c.mixed};
        // Faces are numbered from 1, in file order.
        for (int f = 1; f <= 3; ++f)
            for (int k = 0; k < 4; ++k)
                EXPECT_EQ(mesh.F(f).color[k], want[f - 1][k]) << c.name << " face " << f << " byte " << k;
    }
    // Without "COLOR=" and without a flagged facet the mesh has no face colours.
    std::string path = TempPath("color_none.stl");
    // A plain header with a single facet whose attribute is 0.
    WriteBytes(path, BinaryStl("", {plain}));
    PolySoup mesh;
    ASSERT_EQ(Read(path, mesh).status, 0);
    EXPECT_FALSE(mesh.hasFaceColor);
}

TEST(ExportToSTLTest, BinaryColourWordAndItsReadBack) {
    PolySoup mesh;
    testsupport::MakeTetrahedron(mesh);
    mesh.hasFaceColor = true;
    const unsigned char c[4] = {200, 100, 50, 7};
    std::memcpy(mesh.F(1).color, c, 4);
    std::string path = TempPath("e586.stl");
    ASSERT_EQ(Write(path, mesh, 2), 0);
    std::string bytes = ReadBytes(path);
    // 84 bytes plus 4 facets of 50 bytes each is 284.
    ASSERT_EQ(bytes.size(), 84u + 4 * 50u);
    // 200, 100 and 50 become 25, 12 and 6 in five bits. Red in bits 10-14, green in 5-9, blue in
    // 0-4, plus the top bit, give 0xE586, stored low byte first as 86 E5.
    EXPECT_EQ(static_cast<unsigned char>(bytes[84 + 48]), 0x86);
    EXPECT_EQ(static_cast<unsigned char>(bytes[84 + 49]), 0xE5);
    // Colour none (all 0xFF) keeps the top five bits of each channel.
    EXPECT_EQ(static_cast<unsigned char>(bytes[84 + 50 + 48]), 0xFF);
    // 0xFFFF sets the top bit and all three fields to 31.
    EXPECT_EQ(static_cast<unsigned char>(bytes[84 + 50 + 49]), 0xFF);

    PolySoup back;
    ASSERT_EQ(Read(path, back).status, 0);
    EXPECT_TRUE(back.hasFaceColor);
    // On the way back, each field is multiplied by 8: 25, 12 and 6 give 200, 96 and 48. The
    // input's alpha of 7 is not stored, and the read gives 255.
    EXPECT_EQ(back.F(1).color[0], 200);
    EXPECT_EQ(back.F(1).color[1], 96);
    EXPECT_EQ(back.F(1).color[2], 48);
    EXPECT_EQ(back.F(1).color[3], 255);

    // Without the colour flag the attribute word is 0.
    mesh.hasFaceColor = false;
    ASSERT_EQ(Write(path, mesh, 2), 0);
    bytes = ReadBytes(path);
    // With the colour flag off, the attribute word is 0.
    EXPECT_EQ(bytes[84 + 48], 0);
    EXPECT_EQ(bytes[84 + 49], 0);
}

// ---------------------------------------------------------------- writing

TEST(ExportToSTLTest, AsciiBytesExactly) {
    PolySoup mesh;
    // AddPoints returns the first new id, and the following points take the next ids.
    int a = testsupport::AddPoints(mesh, {{0, 0, 0}, {15, 0, 0}, {0, -0.25, 1e-120}});
    testsupport::AddFace(mesh, {a, a + 1, a + 2});
    mesh.F(1).normal = std::make_unique<Point3>(Point3{0.0, -1e300, 1.0});  // a cached normal is used as is
    std::string path = TempPath("exact.stl");
    std::string line;
    ASSERT_EQ(Write(path, mesh, 1, &line), 0);
    // Numbers appear with nine significant digits and a three-digit exponent. Lines end in CR LF,
    // the solid is named "ascii", and "endsolid" has no name.
    EXPECT_EQ(ReadBytes(path),
              "solid ascii\r\n"
              "  facet normal 0.00000000e+000 -1.00000000e+300 1.00000000e+000\r\n"
              "    outer loop\r\n"
              "      vertex 0.00000000e+000 0.00000000e+000 0.00000000e+000\r\n"
              "      vertex 1.50000000e+001 0.00000000e+000 0.00000000e+000\r\n"
              "      vertex 0.00000000e+000 -2.50000000e-001 1.00000000e-120\r\n"
              "    endloop\r\n"
              "  endfacet\r\n"
              "endsolid\r\n");
    EXPECT_EQ(BeforeElapsed(line), "ExportToSTL: path=\"" + path + "\", mode=ascii, 3 vertices, 1 polygons, ");
}

// Normals of faces whose cross product overflows in double, by hand.
TEST(ExportToSTLTest, HugeFacesGetTheirTrueNormalNeverNan) {
    struct Case {
        const char* name;
        std::vector<std::array<double, 3>> corners;
        const char* normal;
    } cases[] = {
        {"xy_1e160", {{0, 0, 0}, {1e160, 0, 0}, {0, 1e160, 0}}, "0.00000000e+000 0.00000000e+000 1.00000000e+000"},
        // the cross product is finite here, its squared length is not
        {"xz_1e80", {{0, 0, 0}, {0, 0, 1e80}, {1e80, 0, 0}}, "0.00000000e+000 1.00000000e+000 0.00000000e+000"},
        {"far_but_small", {{1e300, 1e300, 0}, {1e300, 1e300, 1}, {1e300, 1e300 * (1 + 1e-15), 0}},
         "-1.00000000e+000 0.00000000e+000 0.00000000e+000"},
        {"quad_1e200", {{0, 0, 0}, {1e200, 0, 0}, {1e200, 1e200, 0}, {0, 1e200, 0}},
         "0.00000000e+000 0.00000000e+000 1.00000000e+000"},
        // an edge beyond the double range: no direction can be told
        {"edge_overflows", {{-1e308, 0, 0}, {1e308, 0, 0}, {0, 1e308, 0}}, "0.00000000e+000 0.00000000e+000 0.00000000e+000"},
    };
    for (const Case& c : cases) {
        PolySoup mesh;
        std::vector<int> ids;
        for (const auto& p : c.corners) {
            int id = 0;
            ASSERT_EQ(mesh.add_V(Point3{p[0], p[1], p[2]}, 0.0, id), 0) << c.name;
            ids.push_back(id);
        }
        int face = 0;
        // add_F takes any corner count, so the four-corner case is written as one quad face.
        ASSERT_EQ(mesh.add_F(ids.data(), static_cast<int>(ids.size()), face, 0), 0) << c.name;
        const std::string path = TempPath(std::string("huge_") + c.name + ".stl");
        ASSERT_EQ(Write(path, mesh, 1), 0) << c.name;
        const std::string text = ReadBytes(path);
        EXPECT_NE(text.find(std::string("  facet normal ") + c.normal + "\r\n"), std::string::npos) << c.name << "\n" << text;
        // No case may print "nan" anywhere in the file.
        EXPECT_EQ(text.find("nan"), std::string::npos) << c.name;
    }
}

TEST(ExportToSTLTest, BinaryBytesExactlyAndNormalCacheFilled) {
    PolySoup mesh;
    // The fourth point (9,9,9) is used by no face and never reaches the file.
    int a = testsupport::AddPoints(mesh, {{0, 0, 0}, {2, 0, 0}, {0, 2, 0}, {9, 9, 9}});
    testsupport::AddFace(mesh, {a, a + 1, a + 2});
    ASSERT_EQ(mesh.F(1).normal, nullptr);
    std::string path = TempPath("exact_bin.stl");
    ASSERT_EQ(Write(path, mesh, 2), 0);

    // The header is "STL binary" padded with NUL, followed by a count of 1. The normal is (2,0,0)
    // × (0,2,0) = (0,0,4) made unit, then come the corners and a zero attribute.
    std::string expected = "STL binary";
    expected.resize(80, '\0');
    PutU32(expected, 1);
    for (float f : {0.f, 0.f, 1.f, 0.f, 0.f, 0.f, 2.f, 0.f, 0.f, 0.f, 2.f, 0.f}) PutF32(expected, f);
    expected += std::string(2, '\0');
    EXPECT_EQ(ReadBytes(path), expected);
    // The face had no normal before the write, and the write stores the computed one on the face.
    ASSERT_NE(mesh.F(1).normal, nullptr);
    EXPECT_EQ(mesh.F(1).normal->z, 1.0);
}

TEST(ExportToSTLTest, FailuresAreReportedAndNoSummary) {
    PolySoup mesh;
    testsupport::MakeTetrahedron(mesh);
    struct Case {
        std::string path;
        int mode;
    } cases[] = {
        {TempPath("no_such_dir/x.stl"), 1},
        {TempPath("no_such_dir/x.stl"), 2},
        {"/dev/full", 1},  // creating works, writing does not
        {"/dev/full", 2},
        {TempPath("badmode.stl"), 3},
    };
    for (const Case& c : cases) {
        std::string out;
        // Every failure returns -1 and prints no summary.
        EXPECT_EQ(Write(c.path, mesh, c.mode, &out), -1) << c.path << " " << c.mode;
        EXPECT_EQ(out, "") << c.path;
        ::testing::internal::CaptureStdout();
        // Writing a face list fails in the same cases, also without a summary.
        EXPECT_EQ(ExportFacesToSTL(c.path.c_str(), mesh, IdList{1, 2}, c.mode), -1) << c.path;
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    }
    // The bad mode is refused before badmode.stl is created.
    std::FILE* f = std::fopen(TempPath("badmode.stl").c_str(), "rb");
    EXPECT_EQ(f, nullptr);
    if (f) std::fclose(f);
}

TEST(ExportFacesToSTLTest, WritesListInOrderWithoutColours) {
    PolySoup mesh;
    testsupport::MakeCube(mesh);
    mesh.hasFaceColor = true;
    mesh.F(3).color[0] = 10;
    // Face 7 is written twice, so faces are written in list order and duplicates are kept.
    const IdList faces = {7, 3, 7, 0, 12, 999};  // 0 and 999 name no face and are skipped
    for (int mode : {1, 2}) {
        std::string path = TempPath("faces" + std::to_string(mode) + ".stl");
        ::testing::internal::CaptureStdout();
        ASSERT_EQ(ExportFacesToSTL(path.c_str(), mesh, faces, mode), 0);
        std::string line = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(BeforeElapsed(line), "ExportFacesToSTL: path=\"" + path + "\", mode=" +
                                           (mode == 1 ? "ascii" : "binary") + ", 4 polygons, ");
        if (mode == 2) {
            std::string bytes = ReadBytes(path);
            ASSERT_EQ(bytes.size(), 84u + 4 * 50u);
            // The count's low byte sits at offset 80.
            EXPECT_EQ(bytes[80], 4);
            // Byte 49 of each record is the attribute's high byte. It stays 0 although the mesh
            // has colours, so face lists are written without colour.
            for (int r = 0; r < 4; ++r) EXPECT_EQ(bytes[84 + 50 * r + 49], 0);
        }
        PolySoup back;
        ASSERT_EQ(Read(path, back).status, 0);
        auto all = Soup(mesh);
        // Soup is 0-based, so face id f is all[f - 1]: faces 7, 3, 7, 12.
        std::vector<std::vector<double>> expected = {all[6], all[2], all[6], all[11]};
        EXPECT_EQ(Soup(back), expected);
    }
}

TEST(ExportToSTLTest, EmptyMeshWritesValidFiles) {
    PolySoup mesh;
    for (int mode : {1, 2}) {
        std::string path = TempPath("empty" + std::to_string(mode) + ".stl");
        // An empty mesh still gives a file that reads back as its own kind, with no faces.
        ASSERT_EQ(Write(path, mesh, mode), 0);
        PolySoup back;
        ReadResult r = Read(path, back);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.info->PayloadKind(), mode);
        EXPECT_EQ(back.liveFaceCount(), 0);
    }
}

TEST(ImportFromSTLTest, OutOfMemoryIsAStatusNotACrash) {
    std::string path = CubeAscii();
    // Fail each allocation of the read in turn, until the read gets through.
    int failures = 0;
    // FailingAt makes the nth allocation of the call fail. The loop moves n up until the read gets
    // through.
    for (long n = 0; n < 10000; ++n) {
        PolySoup mesh;
        MeshFileInfo* info = nullptr;
        const formattest::FailedCall r =
            formattest::FailingAt(n, [&] { return ImportFromSTL(path.c_str(), info, mesh, 0.0); });
        // The record is deleted in case one was returned.
        delete info;
        if (r.status == 0) break;
        ++failures;
        // Each failed allocation gives status -10. Nothing goes to standard output, and a message
        // containing "ERROR " goes to standard error.
        EXPECT_EQ(r.status, -10) << n;
        EXPECT_EQ(r.out, "") << n;
        EXPECT_NE(r.err.find("ERROR "), std::string::npos) << n;
    }
    // At least one allocation failed before a read succeeded, so the failure path was really
    // taken.
    EXPECT_GT(failures, 0);
}
