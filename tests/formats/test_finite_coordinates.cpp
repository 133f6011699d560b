// Coordinates that are not finite: readers leave such points and the faces on
// them out, writers refuse what their file's number type cannot hold.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include "FormatFiles.h"
#include "TestMeshes.h"
#include "formats/BulkFile.h"
#include "formats/ObjOffFile.h"
#include "formats/PlyFile.h"
#include "formats/StlFile.h"

using formattest::ReadBytes;
using formattest::ReadResult;
using formattest::ReadWith;
using formattest::TempPath;
using Vornmesh::PolySoup;

namespace {

using Reader = int (*)(const char*, MeshFileInfo*&, PolySoup&);

bool AllFinite(const PolySoup& m) {
    for (int v = 0; m.next_V(v) == 0;) {
        const Vornmesh::PolyVertex& r = m.V(v);
        if (!std::isfinite(r.x) || !std::isfinite(r.y) || !std::isfinite(r.z)) return false;
    }
    return true;
}

}  // namespace

// Each seed holds five points, two of them not finite (NaN, an infinity), and
// four faces: one on finite points, one on the NaN point, a quadrilateral on
// the infinite point and one on both. One triangle is made, the read succeeds
// and one line tells what was left out.
TEST(NonFiniteRead, PointsAndTheirFacesAreLeftOut) {
    struct Case {
        const char* seed;
        Reader read;
        const char* name;
        const char* summary;  // the summary line up to its elapsed time
    } cases[] = {
        {"obj/found_nan_vertex.obj", &ImportFromOBJ, "ImportFromOBJ", "3 vertices, 4 polygons. status= 0, "},
        {"off/found_nan_vertex.off", &ImportFromOFF, "ImportFromOFF", "5 vertices, 4 polygons. status= 0, "},
        {"ply/found_nan_vertex.ply", &ImportFromPLY, "ImportFromPLY", "mode= ascii, 5 vertices, 4 polygons. status= 0, "},
        {"bulk/found_nan_grid.bdf", &ImportFromBulk, "ImportFromBulk",
         "mode= Small Field Format, 3 vertices, 1 polygons, "},
    };
    for (const Case& c : cases) {
        const std::string path = std::string(TRELVIX_SOURCE_DIR) + "/fuzz/seeds/" + c.seed;
        PolySoup mesh;
        ::testing::internal::CaptureStderr();
        ReadResult r = ReadWith(c.read, path, mesh);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.status, 0) << c.seed;
        EXPECT_EQ(err, std::string(c.name) + ": path=\"" + path +
                           "\", left out 2 vertices whose coordinates are not finite and 3 faces on them\n")
            << c.seed;
        EXPECT_EQ(formattest::BeforeElapsed(r.out),
                  std::string(c.name) + ": path=\"" + path + "\", " + c.summary + "elapsed_time= ")
            << c.seed;
        EXPECT_EQ(mesh.liveVertexCount(), 3) << c.seed;
        EXPECT_TRUE(AllFinite(mesh)) << c.seed;
        // The one face left is the triangle on the points (0,0,0), (1,0,0), (0,1,0).
        ASSERT_EQ(mesh.liveFaceCount(), 1) << c.seed;
        const std::multiset<std::vector<formattest::Corner>> expected = {{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}};
        EXPECT_EQ(formattest::FaceSet(mesh), expected) << c.seed;
    }
}

// A file without such points writes nothing to standard error.
TEST(NonFiniteRead, FiniteFilesReportNothing) {
    const std::string path = TempPath("finite.obj");
    formattest::WriteBytes(path, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    PolySoup mesh;
    ::testing::internal::CaptureStderr();
    ReadResult r = ReadWith(&ImportFromOBJ, path, mesh);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(mesh.liveFaceCount(), 1);
}

// A coordinate beyond the float range is refused by the writers that store
// floats (binary STL, PLY), kept by those that write doubles as text; a NaN is
// refused by every writer. A refused write creates no file and prints no
// summary.
TEST(NonFiniteWrite, WritersRefuseWhatTheirFileCannotHold) {
    using Write = std::function<int(const char*, PolySoup&)>;
    const Write stlAscii = [](const char* p, PolySoup& m) { return ExportToSTL(p, m, 1); };
    const Write stlBinary = [](const char* p, PolySoup& m) { return ExportToSTL(p, m, 2); };
    const Write patchBinary = [](const char* p, PolySoup& m) { return ExportFacesToSTL(p, m, {1}, 2); };
    const Write plyAscii = [](const char* p, PolySoup& m) { return ExportToPLY(p, m, 2); };
    const Write plyBinary = [](const char* p, PolySoup& m) { return ExportToPLY(p, m, 1); };
    const Write obj = [](const char* p, PolySoup& m) { return ExportToOBJ(p, m); };
    const Write off = [](const char* p, PolySoup& m) { return ExportToOFF(p, m); };
    const Write bulk = [](const char* p, PolySoup& m) { return ExportToBulk(1, p, m); };
    const Write deck = [](const char* p, PolySoup& m) { return ExportToBulkDeck(p, m, 0); };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        const Write* write;
        double x;
        const char* err;  // empty: the write succeeds
    } cases[] = {
        {"esa 1e300", &stlAscii, 1e300, ""},
        {"esb 1e300", &stlBinary, 1e300, "ExportToSTL ERROR vertex 2 has a coordinate that is not finite as a float\n"},
        {"esb 3e38", &stlBinary, 3e38, ""},
        {"patch -1e39", &patchBinary, -1e39,
         "ExportFacesToSTL ERROR vertex 2 has a coordinate that is not finite as a float\n"},
        {"esa nan", &stlAscii, nan, "ExportToSTL ERROR vertex 2 has a coordinate that is not finite\n"},
        {"eplya 1e300", &plyAscii, 1e300, "ExportToPLY ERROR vertex 2 has a coordinate that is not finite as a float\n"},
        {"eplyb 1e300", &plyBinary, 1e300, "ExportToPLY ERROR vertex 2 has a coordinate that is not finite as a float\n"},
        {"eobj 1e300", &obj, 1e300, ""},
        {"eobj nan", &obj, nan, "ExportToOBJ ERROR vertex 2 has a coordinate that is not finite\n"},
        {"eoff inf", &off, HUGE_VAL, "ExportToOFF ERROR vertex 2 has a coordinate that is not finite\n"},
        {"eb nan", &bulk, nan, "ExportToBulk ERROR vertex 2 has a coordinate that is not finite\n"},
        {"ebe nan", &deck, nan, "ExportToBulk ERROR vertex 2 has a coordinate that is not finite\n"},
    };
    for (const Case& c : cases) {
        PolySoup mesh;
        const int a = testsupport::AddPoints(mesh, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
        testsupport::AddFace(mesh, {a, a + 1, a + 2});
        mesh.V(a + 1).x = c.x;
        const std::string path = TempPath("refused.out");
        ::unlink(path.c_str());
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        const int st = (*c.write)(path.c_str(), mesh);
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, c.err) << c.name;
        const bool refused = *c.err != '\0';
        EXPECT_EQ(st, refused ? -1 : 0) << c.name;
        EXPECT_EQ(out.empty(), refused) << c.name;
        EXPECT_EQ(::access(path.c_str(), F_OK) == 0, !refused) << c.name;
    }
    // What the text writers keep reads back as written.
    PolySoup mesh;
    const int a = testsupport::AddPoints(mesh, {{0, 0, 0}, {1e300, 0, 0}, {0, 1, 0}});
    testsupport::AddFace(mesh, {a, a + 1, a + 2});
    const std::string path = TempPath("huge.stl");
    ::testing::internal::CaptureStdout();
    ASSERT_EQ(ExportToSTL(path.c_str(), mesh, 1), 0);
    ::testing::internal::GetCapturedStdout();
    EXPECT_NE(ReadBytes(path).find("vertex 1.00000000e+300 0.00000000e+000 0.00000000e+000"), std::string::npos);
}
