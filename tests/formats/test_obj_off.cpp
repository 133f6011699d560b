// OBJ and OFF/COFF reading and writing.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "AllocFail.h"
#include "FormatFiles.h"
#include "TestMeshes.h"
#include "formats/MeshFileInfo.h"
#include "formats/ObjOffFile.h"
#include "formats/BulkFile.h"
#include "formats/StlFile.h"

using formattest::AfterSeconds;
using formattest::BeforeElapsed;
using formattest::ReadBytes;
using formattest::ReadResult;
using formattest::ReadWith;
using formattest::TempPath;
using formattest::WriteBytes;
using Vornmesh::PolySoup;

namespace {

// The result carries the reader's status, its stdout (the summary line) and the MeshFileInfo
// record it handed out; the tests below read r.status, r.out and r.info.
ReadResult ReadObj(const std::string& path, PolySoup& mesh) { return ReadWith(&ImportFromOBJ, path, mesh); }
ReadResult ReadOff(const std::string& path, PolySoup& mesh) { return ReadWith(&ImportFromOFF, path, mesh); }

// Writes the text to a temporary file and reads it as OBJ. The name lets a test give a second file
// its own path next to the first, as BareKeywordsLoseNothing does with "plain.obj".
ReadResult ReadObjText(const std::string& text, PolySoup& mesh, const std::string& name = "t.obj") {
    const std::string path = TempPath(name);
    WriteBytes(path, text);
    return ReadObj(path, mesh);
}

// Every call uses the same path, so each write replaces the previous OFF file before it is read.
ReadResult ReadOffText(const std::string& text, PolySoup& mesh) {
    const std::string path = TempPath("t.off");
    WriteBytes(path, text);
    return ReadOff(path, mesh);
}

// Runs fn with stdout captured, puts its return value into status and returns what it printed. The
// writers print their summary line there, so tests either compare it or drop it. Capture must
// start before fn runs, or the summary goes to the test log.
template <class Fn>
std::string Captured(Fn fn, int& status) {
    ::testing::internal::CaptureStdout();
    status = fn();
    return ::testing::internal::GetCapturedStdout();
}

// Corner ids of each live face, in face order.
std::vector<std::vector<int>> Faces(const PolySoup& m) {
    // Corner ids as stored in the mesh, not renumbered, so a test sees which vertex ids a read
    // gave out.
    std::vector<std::vector<int>> out;
    // next_F advances f to the next live face and returns 0 while there is one; starting from 0
    // visits every live face in id order.
    for (int f = 0; m.next_F(f) == 0;) {
        const Vornmesh::PolyFace& face = m.F(f);
        out.emplace_back(face.corners, face.corners + face.cornerCount());
    }
    return out;
}

// The unit square as vertices 1 to 4 in OBJ numbering; cases append their face lines to it.
const char kSquare[] = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";

}  // namespace

// ---------------------------------------------------------------- OBJ reading

TEST(ObjRead, TableOfFaceLines) {
    // The statuses seen here are -1 for an unreadable value, -3 for too few corners or too many,
    // and -4 for a vertex number outside the v lines read so far. Repeated corners are dropped: "f
    // 1 1 2 3" keeps one triangle and counts no quad, "f 1 2 2 3 4" becomes a quad split in two,
    // while "f 1 2 1 3" and "f 1 1 2" make no face.
    struct Case {
        const char* name;
        std::string text;
        int status;
        int faces;             // live faces after the read
        const char* summary;   // summary before the elapsed time ("" when none)
        const char* remark;    // what follows " sec."
    } cases[] = {
        {"blanks after the last corner", std::string(kSquare) + "f 1 2 3   \n", 0, 1,
         "ImportFromOBJ: path=\"P\", 4 vertices, 1 polygons. status= 0, ", " sec.\n"},
        {"last line without a line feed", std::string(kSquare) + "f 1 2 3", 0, 1,
         "ImportFromOBJ: path=\"P\", 4 vertices, 1 polygons. status= 0, ", " sec.\n"},
        {"carriage returns", "v 0 0 0\r\nv 1 0 0\r\nv 1 1 0\r\nf 1 2 3\r\n", 0, 1,
         "ImportFromOBJ: path=\"P\", 3 vertices, 1 polygons. status= 0, ", " sec.\n"},
        {"a quadrilateral", std::string(kSquare) + "f 1 2 3 4\n", 0, 2,
         "ImportFromOBJ: path=\"P\", 4 vertices, 1 polygons. status= 0, ", " sec. 1 quads are splitted.\n"},
        {"a quadrilateral and a pentagon", std::string(kSquare) + "v 0.5 2 0\nf 1 2 3 4\nf 1 2 3 5 4\n", 0, 5,
         "ImportFromOBJ: path=\"P\", 5 vertices, 2 polygons. status= 0, ",
         " sec. 1 quads and 1 polygons are splitted.\n"},
        {"first and third corner equal", std::string(kSquare) + "f 1 2 1 3\n", 0, 0,
         "ImportFromOBJ: path=\"P\", 4 vertices, 1 polygons. status= 0, ", " sec.\n"},
        {"first two corners equal", std::string(kSquare) + "f 1 1 2 3\n", 0, 1,
         "ImportFromOBJ: path=\"P\", 4 vertices, 1 polygons. status= 0, ", " sec.\n"},
        {"three corners, two equal: no face", std::string(kSquare) + "f 1 1 2\n", 0, 0,
         "ImportFromOBJ: path=\"P\", 4 vertices, 1 polygons. status= 0, ", " sec.\n"},
        {"five corners, one repeated in a row", std::string(kSquare) + "f 1 2 2 3 4\n", 0, 2,
         "ImportFromOBJ: path=\"P\", 4 vertices, 1 polygons. status= 0, ", " sec. 1 quads are splitted.\n"},
        {"comment glued to a word", std::string(kSquare) + "#f 1 2 3\nf 1 2 3\n", 0, 1,
         "ImportFromOBJ: path=\"P\", 4 vertices, 1 polygons. status= 0, ", " sec.\n"},
        {"comment after the corners", std::string(kSquare) + "f 1 2 3 # note\nf 1 3 4#\n", 0, 2,
         "ImportFromOBJ: path=\"P\", 4 vertices, 2 polygons. status= 0, ", " sec.\n"},
        {"unreadable value fails, what came before stays", std::string(kSquare) + "f 1 2 3\nv 1 x 2\nf 1 3 4\n", -1,
         1, "", ""},
        {"two corners", std::string(kSquare) + "f 1 2\n", -3, 0, "", ""},
        {"vertex number beyond the v lines", std::string(kSquare) + "f 1 2 5\n", -4, 0, "", ""},
        {"vertex number 0", std::string(kSquare) + "f 0 1 2\n", -4, 0, "", ""},
        {"relative vertex numbers", std::string(kSquare) + "f -1 -2 -3\n", -4, 0, "", ""},
        {"face before its vertex", "v 0 0 0\nv 1 0 0\nf 1 2 3\nv 1 1 0\n", -4, 0, "", ""},
    };
    // One path for every case; each WriteBytes replaces the file, and a new mesh keeps the cases
    // apart.
    for (const Case& c : cases) {
        PolySoup mesh;
        const std::string path = TempPath("table.obj");
        WriteBytes(path, c.text);
        ReadResult r = ReadObj(path, mesh);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(mesh.liveFaceCount(), c.faces) << c.name;
        // Every face left after a read is a triangle. For example "f 1 2 3 4" gives 2 faces and
        // the remark " 1 quads are splitted."; adding a pentagon adds 3 more, 5 in all.
        EXPECT_EQ(formattest::CountTriangles(mesh), mesh.liveFaceCount()) << c.name;
        // Each file here exists and ends in .obj, so the record is handed out even when the read
        // fails later.
        ASSERT_TRUE(r.info) << c.name;  // handed out once the file is open
        if (c.status == 0) {
            std::string summary = c.summary;
            // Summaries are written with the placeholder P and take the real temporary path here,
            // since TempPath chooses the folder.
            summary.replace(summary.find('P'), 1, path);
            EXPECT_EQ(BeforeElapsed(r.out), summary + "elapsed_time= ") << c.name;
            EXPECT_EQ(AfterSeconds(r.out), c.remark) << c.name;
        } else {
            // A failed read prints no summary at all, not even a partial one.
            EXPECT_EQ(r.out, "") << c.name;
        }
    }
}

// A value that cannot be read fails the read (-1) and keeps what came
// before it, quadrilaterals split; lines the reader does not use, and values
// beyond those it takes, are no such value.
TEST(ObjRead, ValuesThatCannotBeRead) {
    // Every failing case builds on this quad: 4 vertices and 2 faces come before the bad line, so
    // a -1 that kept earlier lines shows as 4 and 2.
    const std::string quad = std::string(kSquare) + "f 1 2 3 4\n";
    struct Case {
        const char* name;
        std::string text;
        int status;
        int vertices;  // "v" lines turned into vertices
        int faces;     // live faces after the read
    } cases[] = {
        {"two coordinates", quad + "v 1 0\nf 1 2 3\n", -1, 4, 2},
        {"decimal commas", quad + "v 1,5 2,0 3,0\n", -1, 4, 2},
        {"decimal comma in the last coordinate", quad + "v 1 2 3,5\n", -1, 4, 2},
        {"coordinates on the next line", quad + "v 1 2\n3 4 5\n", -1, 4, 2},
        {"a comment in place of a coordinate", quad + "v 1 2 # z\n", -1, 4, 2},
        {"file cut inside a vertex line", quad + "v 0.25 0.", -1, 4, 2},
        {"file cut after the keyword", quad + "v", -1, 4, 2},
        {"normal of two values", quad + "vn 0 0\nf 1 3 4\n", -1, 4, 2},
        {"texture line without values", quad + "vt\nf 1 3 4\n", -1, 4, 2},
        {"texture value that is no number", quad + "vt 0.5 x\n", -1, 4, 2},
        {"corner that is no number", quad + "f 1 2 x\n", -1, 4, 2},
        {"corner written as a fraction", quad + "f 1.0 2.0 3.0\n", -1, 4, 2},
        {"texture number that is no number", quad + "f 1/a 2 3\n", -1, 4, 2},
        {"values after the coordinates", std::string(kSquare) + "v 2 0 0 0.5 0.25 1\nv 2 1 0 1.0\nf 2 5 6 3\n",
         0, 6, 2},
        {"three texture values", quad + "vt 0.5 0.5 0\nf 1 3 4\n", 0, 4, 3},
        {"a comment after the values", std::string(kSquare) + "v 2 0 0 # c\nv 2 1 0#c\nf 1 5 6\n", 0, 6, 1},
        {"lines the reader does not use", quad + "s off\nl 1 2\nvp 0.5 0.5\ncstype bezier\nf 1 3 4\n", 0, 4, 3},
    };
    // The vertex count tells how far the read got: with "v 1 0" only the square's four points are
    // kept, not the short line.
    for (const Case& c : cases) {
        PolySoup mesh;
        ReadResult r = ReadObjText(c.text, mesh);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(mesh.liveVertexCount(), c.vertices) << c.name;
        EXPECT_EQ(mesh.liveFaceCount(), c.faces) << c.name;
        EXPECT_EQ(formattest::CountTriangles(mesh), mesh.liveFaceCount()) << c.name;
        // The summary appears exactly when the read succeeds.
        EXPECT_EQ(r.out.empty(), c.status != 0) << c.name;
    }
}

// A keyword without its word names nothing; the next line stays a line of
// its own. Each file reads the same faces as without the bare keyword.
TEST(ObjRead, BareKeywordsLoseNothing) {
    // Two triangles splitting the square, so each file's faces do not depend on any quad
    // splitting.
    const std::string faces = "f 1 2 3\nf 1 3 4\n";
    struct Case {
        const char* name;
        std::string text;
        std::string without;  // the same file without the bare keyword
    } cases[] = {
        {"g before the faces", std::string(kSquare) + "g\n" + faces, std::string(kSquare) + faces},
        {"g before the vertices", "g \n" + std::string(kSquare) + faces, std::string(kSquare) + faces},
        {"o", "o\n" + std::string(kSquare) + faces, std::string(kSquare) + faces},
        {"usemtl", std::string(kSquare) + "usemtl\n" + faces, std::string(kSquare) + faces},
        {"mtllib", "mtllib\n" + std::string(kSquare) + faces, std::string(kSquare) + faces},
        {"g as the last line", std::string(kSquare) + faces + "g", std::string(kSquare) + faces},
    };
    // Each file is compared with its twin read into its own mesh, so any face lost or merged by
    // the bare keyword shows as a different face set.
    for (const Case& c : cases) {
        PolySoup mesh, plain;
        ReadResult r = ReadObjText(c.text, mesh);
        ASSERT_EQ(r.status, 0) << c.name;
        // The twin goes to its own path; r still holds the first read's record for the checks
        // below.
        ASSERT_EQ(ReadObjText(c.without, plain, "plain.obj").status, 0) << c.name;
        EXPECT_EQ(mesh.liveVertexCount(), 4) << c.name;
        EXPECT_EQ(formattest::FaceSet(mesh), formattest::FaceSet(plain)) << c.name;
        // Obj() gives the OBJ side data of the record; the bare keyword still adds exactly one
        // entry, with an empty name.
        const ObjSideData& side = *r.info->Obj();
        const std::size_t names = side.gNames.size() + side.oNames.size() + side.mtllibNames.size() + side.usemtls.size();
        EXPECT_EQ(names, 1u) << c.name;
        // usemtls holds records rather than strings, so its one entry is checked on its own below.
        for (const auto* list : {&side.gNames, &side.oNames, &side.mtllibNames})
            for (const std::string& name : *list) EXPECT_EQ(name, "") << c.name;
        if (!side.usemtls.empty()) {
            // A bare usemtl still makes its layer, and the faces after it are in it.
            EXPECT_EQ(side.usemtls[0].material, "");
            // Face 1 is the first face read, and in the usemtl case every face comes after the
            // bare keyword.
            EXPECT_EQ(mesh.F(1).layers, Vornmesh::IdList{side.usemtls[0].layer});
        }
    }
}

// A wrong extension gives -2 and a missing file -1, and neither hands out a record.
TEST(ObjRead, WrongExtensionOrMissingFileHandsOutNoRecord) {
    PolySoup mesh;
    WriteBytes(TempPath("x.txt"), std::string(kSquare));
    ReadResult r = ReadObj(TempPath("x.txt"), mesh);
    EXPECT_EQ(r.status, -2);
    EXPECT_FALSE(r.info);
    // "nothing_here.OBJ" gets -1, not -2: the upper-case extension passes the extension check, and
    // the read fails only on opening.
    r = ReadObj(TempPath("nothing_here.OBJ"), mesh);
    EXPECT_EQ(r.status, -1);
    EXPECT_FALSE(r.info);
    // A path without a dot counts as a wrong extension, and the mesh stays empty.
    r = ReadObj("no_dot", mesh);
    EXPECT_EQ(r.status, -2);
    EXPECT_EQ(mesh.liveVertexCount(), 0);
}

// One- and three-dimensional texture lines are lines of the file: the faces
// after them are read.
TEST(ObjRead, TextureLinesOfOneOrThreeValuesKeepTheRestOfTheFile) {
    PolySoup mesh;
    const std::string text = std::string(kSquare) + "vt 0.5\nvt 0.25 0.75 0.1\nvt 0.125 # c\nf 1 2 3\nf 1 3 4\n";
    // Three vt lines: one value, three values, and one value followed by a comment.
    ReadResult r = ReadObjText(text, mesh);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(mesh.liveFaceCount(), 2);
    ObjSideData* side = r.info->Obj();
    ASSERT_NE(side, nullptr);
    // Three vt lines give four entries: textureCoords[1] is the first vt line, so OBJ's 1-based
    // texture numbers index it directly.
    ASSERT_EQ(side->textureCoords.size(), 4u);
    EXPECT_EQ(side->textureCoords[1][0], 0.5f);
    // A one-value line takes 0 as its second value; a third value is kept out of the two compared
    // here.
    EXPECT_EQ(side->textureCoords[1][1], 0.0f);
    EXPECT_EQ(side->textureCoords[2][0], 0.25f);
    EXPECT_EQ(side->textureCoords[2][1], 0.75f);
    EXPECT_EQ(side->textureCoords[3][0], 0.125f);
}

// Three faces: a plain one, one with texture and normal numbers, and one with normal numbers only.
// Each face follows a different usemtl state.
TEST(ObjRead, SideDataAndLayers) {
    PolySoup mesh;
    const std::string text = std::string("mtllib a.mtl b.mtl\no first\ng g0\n") + kSquare +
                             "v 2 0 0\nv 2 1 0\nv 3 0 0\nv 3 1 0\nv 4 0 0\n"
                             "vt 0.5 0.25\nvn 0 0 1\n"
                             "f 1 2 3\n"
                             "usemtl red\ng g1\n"
                             "f 1/2/3 4/5/6 7/8/9\n"
                             "usemtl red\n"
                             "f 1//3 2//3 4//3\n";
    ReadResult r = ReadObjText(text, mesh);
    ASSERT_EQ(r.status, 0);
    ObjSideData* side = r.info->Obj();
    ASSERT_NE(side, nullptr);
    // One entry per face, indexed by face id from 1, like the coordinate lists.
    ASSERT_EQ(side->faceNumbers.size(), 4u);
    EXPECT_TRUE(side->faceNumbers[1].texture.empty());
    // From "1/2/3 4/5/6 7/8/9": the middle numbers are the texture numbers, the last ones the
    // normals. They are kept as written, although the file has one vt and one vn line.
    EXPECT_EQ(side->faceNumbers[2].texture, (std::vector<int>{2, 5, 8}));
    EXPECT_EQ(side->faceNumbers[2].normal, (std::vector<int>{3, 6, 9}));
    EXPECT_TRUE(side->faceNumbers[3].texture.empty());
    EXPECT_EQ(side->faceNumbers[3].normal, (std::vector<int>{3, 3, 3}));
    ASSERT_EQ(side->textureCoords.size(), 2u);
    EXPECT_EQ(side->textureCoords[1][0], 0.5f);
    EXPECT_EQ(side->textureCoords[1][1], 0.25f);
    ASSERT_EQ(side->normals.size(), 2u);
    EXPECT_EQ(side->normals[1][2], 1.0f);
    // "mtllib a.mtl b.mtl" keeps only its first name.
    EXPECT_EQ(side->mtllibNames, (std::vector<std::string>{"a.mtl"}));
    EXPECT_EQ(side->oNames, (std::vector<std::string>{"first"}));
    EXPECT_EQ(side->gNames, (std::vector<std::string>{"g0", "g1"}));
    ASSERT_EQ(side->usemtls.size(), 2u);
    EXPECT_EQ(side->usemtls[0].material, "red");
    // lastG and lastO are indexes into gNames and oNames: the first usemtl comes while "g0" is the
    // last group, the second after "g g1".
    EXPECT_EQ(side->usemtls[0].lastG, 0);  // "g g1" comes after the first usemtl
    EXPECT_EQ(side->usemtls[0].lastO, 0);
    EXPECT_EQ(side->usemtls[1].lastG, 1);
    const int l1 = side->usemtls[0].layer, l2 = side->usemtls[1].layer;
    // The same name makes a second layer: each usemtl line gets its own layer, even when it
    // repeats the material.
    EXPECT_NE(l1, l2);  // the same name makes a second layer
    // Face 1 is in no named layer; faces 2 and 3 in one each, by their usemtl.
    EXPECT_TRUE(mesh.F(1).layers.empty());
    EXPECT_EQ(mesh.F(2).layers, Vornmesh::IdList{l1});
    EXPECT_EQ(mesh.F(3).layers, Vornmesh::IdList{l2});
    // The triangle of the first, fourth and seventh "v" lines.
    EXPECT_EQ(Faces(mesh)[1], (std::vector<int>{1, 4, 7}));
}

TEST(ObjRead, NumbersNameThisFilesVertices) {
    PolySoup mesh;
    // The tetrahedron takes vertex ids 1 to 4 before the file is read.
    testsupport::MakeTetrahedron(mesh);
    ReadResult r = ReadObjText("v 5 5 5\nv 6 5 5\nv 5 6 5\nf 1 2 3\n", mesh);
    ASSERT_EQ(r.status, 0);
    // The file's "f 1 2 3" refers to its own first three v lines, which got ids 5, 6 and 7, and
    // not to the tetrahedron's points.
    EXPECT_EQ(Faces(mesh).back(), (std::vector<int>{5, 6, 7}));
    EXPECT_EQ(mesh.liveVertexCount(), 7);
}

// Regular polygons: the triangulation covers the polygon exactly, follows
// the corner order and uses no new vertex.
TEST(ObjRead, LongPolygonsAreTriangulated) {
    // Points on the unit circle written by std::to_string with six decimals, so the stored corners
    // are rounded, and the area is computed from them rather than from pi.
    for (int n : {5, 40}) {
        std::string text;
        for (int k = 0; k < n; ++k) {
            const double a = 2.0 * M_PI * k / n;
            text += "v " + std::to_string(std::cos(a)) + " " + std::to_string(std::sin(a)) + " 0\n";
        }
        text += "f";
        for (int k = 1; k <= n; ++k) text += " " + std::to_string(k);
        text += "\n";
        PolySoup mesh;
        ReadResult r = ReadObjText(text, mesh);
        ASSERT_EQ(r.status, 0) << n;
        // An n-gon splits into n - 2 triangles on its own n corners, so 3 for the pentagon and 38
        // for n = 40.
        EXPECT_EQ(mesh.liveFaceCount(), n - 2) << n;
        EXPECT_EQ(mesh.liveVertexCount(), n) << n;
        EXPECT_EQ(AfterSeconds(r.out), " sec. 1 polygons are splitted.\n") << n;
        double area = 0.0;
        for (int f = 0; mesh.next_F(f) == 0;) {
            Vornmesh::Point3 nrm;
            mesh.CalcFaceNormal(nrm, f, true);
            // Every triangle's normal points along +z, as the counterclockwise polygon's does; a
            // triangle with reversed corners would point down.
            EXPECT_GT(nrm.z, 0.99) << n;
            area += mesh.CalcFaceArea(f, true);
        }
        // Area of the polygon through the written (rounded) corners.
        double expected = 0.0;
        for (int k = 0; k < n; ++k) {
            const Vornmesh::PolyVertex& p = mesh.V(k + 1);
            const Vornmesh::PolyVertex& q = mesh.V((k + 1) % n + 1);
            expected += 0.5 * (p.x * q.y - q.x * p.y);
        }
        // The triangle areas add up to the polygon's area only if the triangles cover it without
        // overlap or gaps.
        EXPECT_NEAR(area, expected, 1e-9) << n;
    }
}

TEST(ObjRead, PolygonAboveTheCapIsRefused) {
    std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf";
    // The loop adds kMaxPolygonCorners + 1 corners alternating 1 and 2, and " 3" adds one more, so
    // the face has the cap plus two corners. Since no corner repeats the one before it, none is
    // dropped before the count is checked.
    for (int k = 0; k <= kMaxPolygonCorners; ++k) text += k % 2 ? " 2" : " 1";
    PolySoup mesh;
    ReadResult r = ReadObjText(text + " 3\n", mesh);
    EXPECT_EQ(r.status, -3);
    // A refused polygon adds no face, not even a partial triangulation.
    EXPECT_EQ(mesh.liveFaceCount(), 0);
}

// Every allocation that fails ends a read with -10 and a line on standard
// error, or lets it finish; nothing crashes or leaks (the sanitizer build
// checks the leaks).
TEST(ReadersOutOfMemory, AnyAllocationFailureIsMinus10) {
    struct Case {
        const char* name;
        std::string text;
        int (*read)(const char*, MeshFileInfo*&, PolySoup&);
    } cases[] = {
        {"oom.obj", std::string(kSquare) + "usemtl m\nvt 0 0\nf 1 2 3 4\nf 1 2 3 4 1\nf 1 2 4 3 2\n", &ImportFromOBJ},
        {"oom.off", "COFF\n5 2 0\n0 0 0 1 2 3 4\n1 0 0 1 2 3 4\n1 1 0 1 2 3 4\n0 1 0 1 2 3 4\n0 2 0 1 2 3 4\n"
                    "4 0 1 2 3\n5 0 1 2 4 3\n",
         &ImportFromOFF},
        {"oom.bdf", "BEGIN BULK\nGRID           1              0.      0.      0.\n"
                    "GRID*                  2                              1.              0.\n*              0.\n"
                    "GRID           3              1.      1.      0.\nGRID           4              0.      1.      0.\n"
                    "CQUAD4         1       1       1       2       3       4\nENDDATA\n",
         &ImportFromBulk},
    };
    for (const Case& c : cases) {
        const std::string path = TempPath(c.name);
        WriteBytes(path, c.text);
        bool finished = false;
        // For each n, FailingAt runs the read with allocation number n made to fail. Once n is
        // past every allocation of the read, it finishes with 0 and the loop ends; 2000 bounds the
        // search.
        for (long n = 0; n < 2000 && !finished; ++n) {
            PolySoup mesh;
            MeshFileInfo* info = nullptr;
            const formattest::FailedCall r =
                formattest::FailingAt(n, [&] { return c.read(path.c_str(), info, mesh); });
            // The record is deleted whether or not the read failed; info starts as nullptr, so
            // deleting it is harmless when none was handed out.
            delete info;
            EXPECT_TRUE(r.status == 0 || r.status == -10) << c.name << " " << n << " " << r.status;
            if (r.status == -10) {
                EXPECT_NE(r.err, "") << c.name << " " << n;
            }
            finished = r.status == 0;
        }
        // Ensures n got past every allocation, so each allocation in the read was made to fail
        // once.
        EXPECT_TRUE(finished) << c.name;
    }
}

// ---------------------------------------------------------------- OFF reading

TEST(OffRead, TableOfFiles) {
    struct Case {
        const char* name;
        std::string text;
        int status;
        // Whether the reader handed out a record; a bad header or unreadable counts end the read
        // before it does.
        bool record;
        int vertices, faces;
        const char* summary;  // before the elapsed time
    } cases[] = {
        {"counts on the header line", "OFF 3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", 0, true, 3, 1,
         "ImportFromOFF: path=\"P\", 3 vertices, 1 polygons. status= 0, "},
        {"header in any case, comment after the word", "oFf# note\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2 255 0 0\n", 0,
         true, 3, 1, "ImportFromOFF: path=\"P\", 3 vertices, 1 polygons. status= 0, "},
        {"comment lines before the header and the counts", "# a\n# b\nOFF\n# written by a tool\n\n3 1 0\n\n0 0 0\n"
                                                          "# between\n1 0 0\n0 1 0\n3 0 1 2\n",
         0, true, 3, 1, "ImportFromOFF: path=\"P\", 3 vertices, 1 polygons. status= 0, "},
        {"carriage returns", "OFF\r\n4 1 0\r\n0 0 0\r\n1 0 0\r\n1 1 0\r\n0 1 0\r\n4 0 1 2 3\r\n", 0, true, 4, 2,
         "ImportFromOFF: path=\"P\", 4 vertices, 1 polygons. status= 0, "},
        {"not an OFF header", "NOFF\n3 1 0\n", -1, false, 0, 0, ""},
        {"empty file", "", -1, false, 0, 0, ""},
        {"counts that cannot be read", "OFF\nthree 1 0\n", -1, false, 0, 0, ""},
        {"fewer vertex lines than counted", "OFF\n4 1 0\n0 0 0\n1 0 0\n0 1 0\n", -1, true, 3, 0, ""},
        {"fewer face lines than counted", "OFF\n3 2 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", -1, true, 3, 1, ""},
        {"real colours stop the data", "COFF\n3 1 0\n0 0 0 0.5 0.5 0.5 1\n1 0 0 0.5 0.5 0.5 1\n0 1 0 1 1 1 1\n3 0 1 2\n",
         -1, true, 0, 0, ""},
        {"a real alpha after integer colours",
         ReadBytes(std::string(TRELVIX_SOURCE_DIR) + "/fuzz/seeds/off/found_real_alpha.off"), -1, true, 0, 0, ""},
        {"vertex number not below the vertex lines", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n", -4, true, 3, 0, ""},
        {"negative vertex number", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 -1\n", -4, true, 3, 0, ""},
        {"face of two corners", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n2 0 1\n", -3, true, 3, 0, ""},
        {"huge counts are not reserved", "OFF\n4000000000 4000000000 0\n0 0 0\n", -1, true, 1, 0, ""},
    };
    for (const Case& c : cases) {
        PolySoup mesh;
        const std::string path = TempPath("table.off");
        WriteBytes(path, c.text);
        ReadResult r = ReadOff(path, mesh);
        EXPECT_EQ(r.status, c.status) << c.name;
        // From "fewer vertex lines than counted" on, the record exists but the status is negative;
        // what was read before the failure stays, for example 3 vertices and 1 face.
        EXPECT_EQ(static_cast<bool>(r.info), c.record) << c.name;
        EXPECT_EQ(mesh.liveVertexCount(), c.vertices) << c.name;
        // "huge counts are not reserved" reads one vertex and then fails with -1, since the counts
        // do not make the reader allocate ahead.
        EXPECT_EQ(mesh.liveFaceCount(), c.faces) << c.name;
        if (c.status == 0) {
            std::string summary = c.summary;
            summary.replace(summary.find('P'), 1, path);
            EXPECT_EQ(BeforeElapsed(r.out), summary + "elapsed_time= ") << c.name;
            // OFF keeps no side data: even a successful read hands out a record without a payload.
            EXPECT_EQ(r.info->Payload(), nullptr) << c.name;
        } else {
            EXPECT_EQ(r.out, "") << c.name;
        }
    }
}

TEST(OffRead, CoffColoursKeepTheLowByte) {
    PolySoup mesh;
    // Each vertex line has four colour values after x, y and z; values outside 0 to 255 are kept
    // as their low byte.
    ReadResult r = ReadOffText("COFF\n3 1 0\n0 0 0 256 -1 7 255\n1 0 0 1 2 3 4\n0 1 0 0 0 0 0\n3 0 1 2\n", mesh);
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(mesh.hasVertexColor);
    const unsigned char* c = mesh.V(1).color;
    // 256 keeps its low byte 0, and -1 gives 255.
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(c[1], 255);
    EXPECT_EQ(c[2], 7);
    EXPECT_EQ(c[3], 255);
    // OFF vertex 1 is mesh vertex 2; its fourth value, 4, is the alpha.
    EXPECT_EQ(mesh.V(2).color[3], 4);

    PolySoup plain;
    ASSERT_EQ(ReadOffText("OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n", plain).status, 0);
    EXPECT_FALSE(plain.hasVertexColor);
    // A plain OFF file leaves the colour flag off and the colours at kNoColor.
    EXPECT_EQ(plain.V(1).color[0], Vornmesh::kNoColor);
}

// ---------------------------------------------------------------- writing

// A mesh with an isolated vertex and deleted ids: OBJ writes only vertices
// with faces, numbered from 1; OFF writes every live vertex, from 0.
TEST(ObjOffWrite, ExactBytes) {
    PolySoup mesh;
    // Six points: a is deleted below, a + 5 (7,7,7) gets no face, and the four between carry the
    // triangle and the quad.
    const int a = testsupport::AddPoints(mesh, {{9, 9, 9}, {0, 0, 0}, {1.5, 0, 0}, {0, 1, 0}, {0, 0, -2.25}, {7, 7, 7}});
    testsupport::AddFace(mesh, {a + 1, a + 2, a + 3});
    testsupport::AddFace(mesh, {a + 1, a + 3, a + 4, a + 2});
    // Deleting a leaves a gap in the ids, yet the written numbers have none: OBJ numbers a + 1 as
    // 1, OFF numbers it as 0.
    ASSERT_EQ(mesh.del_V(a), 0);
    int status = 0;
    const std::string obj = TempPath("w.obj"), off = TempPath("w.off");
    std::string out = Captured([&] { return ExportToOBJ(obj.c_str(), mesh); }, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(BeforeElapsed(out), "ExportToOBJ: path=\"" + obj + "\", 5 vertices, 2 polygons, elapsed_time= ");
    // Lines end in CRLF and coordinates have eight decimals; the quad {a+1, a+3, a+4, a+2} keeps
    // its corner order as "1 3 4 2".
    EXPECT_EQ(ReadBytes(obj),
              "# 5 vertices.\r\n# 2 faces.\r\n"
              "v 0.00000000 0.00000000 0.00000000\r\n"
              "v 1.50000000 0.00000000 0.00000000\r\n"
              "v 0.00000000 1.00000000 0.00000000\r\n"
              "v 0.00000000 0.00000000 -2.25000000\r\n"
              "f 1 2 3\r\nf 1 3 4 2\r\n");
    out = Captured([&] { return ExportToOFF(off.c_str(), mesh); }, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(BeforeElapsed(out), "ExportToOFF: payh=\"" + off + "\", 5 vertices, 2 polygons, elapsed_time= ");
    // OFF also writes the isolated (7,7,7) as index 4 and puts the corner count before each face's
    // numbers.
    EXPECT_EQ(ReadBytes(off),
              "OFF\r\n5 2 0\r\n"
              "0.00000000 0.00000000 0.00000000\r\n"
              "1.50000000 0.00000000 0.00000000\r\n"
              "0.00000000 1.00000000 0.00000000\r\n"
              "0.00000000 0.00000000 -2.25000000\r\n"
              "7.00000000 7.00000000 7.00000000\r\n"
              "3 0 1 2\r\n4 0 2 3 1\r\n");
    // With the colour flag set the writer switches to the COFF header and writes four colour
    // values after each vertex's coordinates.
    mesh.hasVertexColor = true;
    mesh.V(a + 1).color[0] = 10;
    // The comma operator runs the write first and then yields the status it set.
    ASSERT_EQ((Captured([&] { return ExportToOFF(off.c_str(), mesh); }, status), status), 0);
    const std::string coff = ReadBytes(off);
    EXPECT_EQ(coff.substr(0, 6), "COFF\r\n");
    EXPECT_NE(coff.find("0.00000000 0.00000000 0.00000000 10 255 255 255\r\n"), std::string::npos);
}

// Opening /dev/full works but every write to it fails, while the missing folder fails at creation;
// both give -1 and no summary line.
TEST(ObjOffWrite, FailedWriteOrCreateIsMinus1WithoutSummary) {
    PolySoup mesh;
    testsupport::MakeCube(mesh);
    for (const char* path : {"/dev/full", "/nonexistent-dir/x.obj"}) {
        int status = 0;
        std::string out = Captured([&] { return ExportToOBJ(path, mesh); }, status);
        EXPECT_EQ(status, -1) << path;
        EXPECT_EQ(out, "") << path;
        out = Captured([&] { return ExportToOFF(path, mesh); }, status);
        EXPECT_EQ(status, -1) << path;
        EXPECT_EQ(out, "") << path;
    }
}

// STL -> OBJ -> STL gives the same bytes when the coordinates survive eight
// decimals; OFF and COFF read back what they wrote.
TEST(ObjOffWrite, RoundTrips) {
    PolySoup src;
    // Grid and cube go into one mesh, so the round trip covers faces of both.
    testsupport::MakeGrid(src, 7, 5, 0.25);
    testsupport::MakeCube(src, 2.0, 3.0, 0.5, -1.125);
    const std::string stl1 = TempPath("rt1.stl"), stl2 = TempPath("rt2.stl"), obj = TempPath("rt.obj");
    int st = 0;
    // Mode 2 gives binary STL, whose stored floats must come back exactly through OBJ's eight
    // decimals for the bytes to match.
    Captured([&] { return ExportToSTL(stl1.c_str(), src, 2); }, st);
    ASSERT_EQ(st, 0);
    PolySoup viaStl;
    MeshFileInfo* info = nullptr;
    Captured([&] { return ImportFromSTL(stl1.c_str(), info, viaStl, 0.0); }, st);
    // The reader hands out the record through the reference, and the caller must delete it.
    delete info;
    ASSERT_EQ(st, 0);
    Captured([&] { return ExportToOBJ(obj.c_str(), viaStl); }, st);
    ASSERT_EQ(st, 0);
    PolySoup back;
    ASSERT_EQ(ReadObj(obj, back).status, 0);
    Captured([&] { return ExportToSTL(stl2.c_str(), back, 2); }, st);
    ASSERT_EQ(st, 0);
    EXPECT_EQ(ReadBytes(stl1), ReadBytes(stl2));
    // FaceSet compares faces by their corner coordinates, so vertex ids and face order may differ
    // between src and back.
    EXPECT_EQ(formattest::FaceSet(back), formattest::FaceSet(src));

    // COFF: colours and coordinates come back; writing again gives the same bytes.
    PolySoup coloured;
    testsupport::MakeTetrahedron(coloured);
    coloured.hasVertexColor = true;
    for (int v = 1; v <= 4; ++v)
        for (int k = 0; k < 4; ++k) coloured.V(v).color[k] = static_cast<unsigned char>(v * 50 + k);
    const std::string off1 = TempPath("rt1.off"), off2 = TempPath("rt2.off");
    Captured([&] { return ExportToOFF(off1.c_str(), coloured); }, st);
    ASSERT_EQ(st, 0);
    PolySoup offBack;
    ASSERT_EQ(ReadOff(off1, offBack).status, 0);
    EXPECT_TRUE(offBack.hasVertexColor);
    for (int v = 1; v <= 4; ++v)
        for (int k = 0; k < 4; ++k) EXPECT_EQ(offBack.V(v).color[k], coloured.V(v).color[k]);
    Captured([&] { return ExportToOFF(off2.c_str(), offBack); }, st);
    // Reading back and writing again gives the same bytes, colours included.
    EXPECT_EQ(ReadBytes(off1), ReadBytes(off2));
    EXPECT_EQ(formattest::FaceSet(offBack), formattest::FaceSet(coloured));
}
