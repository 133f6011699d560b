// "-ngt" through the real executable: subdivision, the writer named by the
// format, the label line, and the end of the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "RunProgram.h"
#include "TestMeshes.h"
#include "formats/BulkFile.h"
#include "formats/MeshFileInfo.h"
#include "formats/ObjOffFile.h"
#include "formats/PlyFile.h"
#include "formats/StlFile.h"
#include "mesh/PolySoup.h"
#include "platform/JapaneseText.h"

namespace {

using clitest::Result;
using clitest::RunTrelvix;
using clitest::ScratchDir;

const std::string kTetra = clitest::Fixture("tetra.stl");  // ascii, 4 faces

std::string LabelLine(const char* label, int status, const std::string& path) {
    return std::string(label) + std::to_string(status) + jp::kJpPathLabel + path + "\n";
}

using Reader = int (*)(const char* path, MeshFileInfo*& info, Vornmesh::PolySoup& mesh);

int ImportStlExact(const char* path, MeshFileInfo*& info, Vornmesh::PolySoup& mesh) {
    return ImportFromSTL(path, info, mesh, 0.0);
}

// Reads the file into m without its summary line; true when the read succeeds.
bool ReadQuietly(Reader read, const std::string& path, Vornmesh::PolySoup& m) {
    MeshFileInfo* info = nullptr;
    testing::internal::CaptureStdout();
    const int status = read(path.c_str(), info, m);
    testing::internal::GetCapturedStdout();
    delete info;
    return status == 0;
}

// The number of faces a reader finds in the file, or -1 when it fails.
int FaceCountOf(Reader read, const std::string& path) {
    Vornmesh::PolySoup m;
    return ReadQuietly(read, path, m) ? m.liveFaceCount() : -1;
}

bool Ran(const Result& r) { return r.out.find("NagataWrapper subdiv\n") != std::string::npos; }

// What a written mesh says about closure, by the vertex indices of the file
// (exact positions for STL, which has no indices).
struct Closure {
    int vertices = 0, positions = 0, faces = 0;
    int edges = 0;  // counted only after a weld
    testsupport::ShapeStats shape;
};

Closure ReadClosure(Reader read, const std::string& path) {
    Closure c;
    Vornmesh::PolySoup m;
    if (!ReadQuietly(read, path, m)) return c;
    std::set<std::tuple<double, double, double>> seen;
    for (int v = 0; m.next_V(v) == 0; ++c.vertices) seen.emplace(m.V(v).x, m.V(v).y, m.V(v).z);
    c.positions = static_cast<int>(seen.size());
    c.faces = m.liveFaceCount();
    c.shape = testsupport::MeasureShape(m);
    return c;
}

// The same, with the vertices welded by exact position first (-0 and +0
// alike), as a viewer or the STL reader would join them; edges counted too.
Closure WeldedClosure(Reader read, const std::string& path) {
    Closure c;
    Vornmesh::PolySoup m;
    if (!ReadQuietly(read, path, m)) return c;
    Vornmesh::PolySoup welded;
    std::map<std::tuple<double, double, double>, int> at;
    std::set<std::pair<int, int>> edges;
    for (int f = 0; m.next_F(f) == 0;) {
        int ids[3];
        for (int k = 0; k < 3; ++k) {
            const Vornmesh::PolyVertex& v = m.V(m.F(f).corners[k]);
            int& id = at[std::make_tuple(v.x, v.y, v.z)];
            if (id == 0) welded.cre_V(v.point(), id);
            ids[k] = id;
        }
        for (int k = 0; k < 3; ++k) {
            const int a = ids[k], b = ids[(k + 1) % 3];
            edges.emplace(std::min(a, b), std::max(a, b));
        }
        testsupport::AddFace(welded, {ids[0], ids[1], ids[2]});
    }
    c.vertices = c.positions = static_cast<int>(at.size());
    c.faces = welded.liveFaceCount();
    c.edges = static_cast<int>(edges.size());
    c.shape = testsupport::MeasureShape(welded);
    return c;
}

int Euler(const Closure& c) { return c.vertices - c.edges + c.faces; }

// A closed, consistently oriented manifold of the given Euler characteristic
// (V - E + F with E = 3F/2), and no two vertices at one place.
void ExpectClosed(const Closure& c, int euler, int faces, const std::string& what) {
    EXPECT_EQ(c.faces, faces) << what;
    EXPECT_EQ(c.shape.borderEdges, 0) << what;
    EXPECT_EQ(c.shape.crowdedEdges, 0) << what;
    EXPECT_EQ(c.shape.repeatedHalfEdges, 0) << what;
    EXPECT_EQ(2 * c.vertices - c.faces, 2 * euler) << what;
    EXPECT_EQ(c.vertices, c.positions) << what;
    EXPECT_GT(c.shape.volume, 0.0) << what;
}

std::string WriteObjInput(const ScratchDir& dir, Vornmesh::PolySoup& m) {
    const std::string path = dir.file("in.obj");
    testing::internal::CaptureStdout();
    ExportToOBJ(path.c_str(), m);
    testing::internal::GetCapturedStdout();
    return path;
}

using PatchOf = int (*)(const Vornmesh::Point3& centroid);

// Writes the mesh as OBJ in patches that repeat their corners along the
// seams, as files built from patches are: one vertex per patch and corner,
// faces in their order.
std::string WritePatchedObj(const ScratchDir& dir, const Vornmesh::PolySoup& m, PatchOf patchOf) {
    std::string vertices, faces;
    std::map<std::pair<int, int>, int> copies;  // (patch, vertex) -> number in the file
    char line[128];
    for (int f = 0; m.next_F(f) == 0;) {
        const int* k = m.F(f).corners;
        Vornmesh::Point3 centroid{0, 0, 0};
        for (int c = 0; c < 3; ++c) centroid = Vornmesh::PointSum(centroid, m.V(k[c]).point());
        const int patch = patchOf(Vornmesh::PointDivide(centroid, 3.0));
        faces += "f";
        for (int c = 0; c < 3; ++c) {
            int& n = copies[{patch, k[c]}];
            if (n == 0) {
                n = static_cast<int>(copies.size());
                const Vornmesh::PolyVertex& v = m.V(k[c]);
                std::snprintf(line, sizeof line, "v %.17g %.17g %.17g\n", v.x, v.y, v.z);
                vertices += line;
            }
            faces += " " + std::to_string(n);
        }
        faces += "\n";
    }
    const std::string path = dir.file("patches.obj");
    clitest::WriteFile(path, vertices + faces);
    return path;
}

int Octant(const Vornmesh::Point3& p) { return (p.x < 0 ? 1 : 0) + (p.y < 0 ? 2 : 0) + (p.z < 0 ? 4 : 0); }

// The side of the box [0,20]x[0,10]x[0,5] a face lies on, by its centroid.
int BoxSide(const Vornmesh::Point3& p) {
    const double d[6] = {p.x, 20 - p.x, p.y, 10 - p.y, p.z, 5 - p.z};
    return static_cast<int>(std::min_element(d, d + 6) - d);
}

}  // namespace

// The output goes out in the remembered STL kind (ascii after an ascii read),
// the write lines close the run, and nothing after "-ngt" runs.
TEST(CliSubdivide, WritesStlAndEndsTheRun) {
    ScratchDir dir;
    const std::string out = dir.file("fine.stl"), after = dir.file("after.stl");
    const Result r = RunTrelvix({"-is", kTetra, "-ngt", out, "3", "30", "-es", "-esb", after}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(FaceCountOf(ImportStlExact, out), 4 * 9);
    EXPECT_EQ(clitest::ReadFile(out).compare(0, 5, "solid"), 0);
    EXPECT_FALSE(clitest::FileExists(after));
    // The progress line, the writer's own summary, the label and the closing line end the output.
    const std::string tail = LabelLine(jp::kJpLabelStl, 0, out) + jp::kJpWritingDone + "\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    const std::size_t writing = r.out.find(std::string(jp::kJpWriting) + "\nExportToSTL: ");
    EXPECT_NE(writing, std::string::npos);
    EXPECT_GT(writing, r.out.find(jp::kJpSubdivFaceCount));
    EXPECT_EQ(r.out.find("Trelvix finished"), std::string::npos);
    EXPECT_NE(r.out.find(std::string(jp::kJpSubdivFaceCount) + "36\n"), std::string::npos);
}

// The whole format text names the writer; any other text writes a bulk-data
// deck. Each file is read back whole: the tetrahedron's 4 faces at ndiv 2.
TEST(CliSubdivide, FormatTableChoosesTheWriterAndLabel) {
    struct Case {
        const char* format;
        const char* label;
        const char* file;
        Reader read;
        const char* begins;  // the file's first bytes
    };
    const Case cases[] = {
        {"-es", jp::kJpLabelStl, "out.stl", ImportStlExact, "solid"},  // ascii, as the tetrahedron was read
        {"-eobj", jp::kJpLabelObj, "out.obj", ImportFromOBJ, ""},
        {"-eply", jp::kJpLabelPly, "out.ply", ImportFromPLY, "ply"},
        {"-eoff", jp::kJpLabelOff, "out.off", ImportFromOFF, "OFF"},
        {"-esa", jp::kJpLabelBulk, "out.nas", ImportFromBulk, ""},
        {"-eobjx", jp::kJpLabelBulk, "out2.nas", ImportFromBulk, ""},
        {"", jp::kJpLabelBulk, "out3.nas", ImportFromBulk, ""},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        const std::string out = dir.file(c.file);
        const Result r = RunTrelvix({"-is", kTetra, "-ngt", out, "2", "30", c.format}, dir.path());
        ASSERT_TRUE(Ran(r)) << c.format;
        EXPECT_EQ(r.exitCode, 0) << c.format << r.err;
        EXPECT_NE(r.out.find(LabelLine(c.label, 0, out)), std::string::npos) << c.format << "\n" << r.out;
        EXPECT_EQ(r.out.find("Trelvix finished"), std::string::npos) << c.format;
        const std::string bytes = clitest::ReadFile(out);
        EXPECT_EQ(bytes.compare(0, std::strlen(c.begins), c.begins), 0) << c.format;
        EXPECT_EQ(FaceCountOf(c.read, out), 16) << c.format;
    }
}

// A failed write is reported and is the run's status.
TEST(CliSubdivide, WriteToAMissingFolderFails) {
    ScratchDir dir;
    const std::string out = dir.file("no-such-folder/fine.stl");
    const Result r = RunTrelvix({"-is", kTetra, "-ngt", out, "2", "30", "-es"}, dir.path());
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(r.exitCode, 255);  // -1
    EXPECT_NE(r.out.find(LabelLine(jp::kJpLabelStl, -1, out)), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("I/O error on writing \"" + out + "\", status= -1\n"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(std::string(jp::kJpWritingDone) + "\n"), std::string::npos);
    EXPECT_EQ(r.out.find("Trelvix finished"), std::string::npos);
}

// A division count that cannot be used writes nothing and ends the run with
// the subdivision's failure.
TEST(CliSubdivide, RefusedDivisionsWriteNothing) {
    for (const char* ndiv : {"0", "-2", "abc", "100000"}) {
        ScratchDir dir;
        const std::string out = dir.file("fine.stl"), after = dir.file("after.stl");
        const Result r = RunTrelvix({"-is", kTetra, "-ngt", out, ndiv, "30", "-es", "-esb", after}, dir.path());
        EXPECT_EQ(r.exitCode, 255) << ndiv;
        EXPECT_NE(r.err.find("NagataWrapper::subdiv ERROR ndiv= "), std::string::npos) << r.err;
        EXPECT_FALSE(clitest::FileExists(out)) << ndiv;
        EXPECT_FALSE(clitest::FileExists(after)) << ndiv;
        EXPECT_EQ(r.out.find(jp::kJpWriting), std::string::npos) << ndiv;
        EXPECT_EQ(r.out.find("Trelvix finished"), std::string::npos) << ndiv;
    }
}

// With fewer than four arguments left "-ngt" does nothing and the walk ends.
TEST(CliSubdivide, TooFewArgumentsDoNothing) {
    ScratchDir dir;
    const std::string out = dir.file("fine.stl");
    const Result r = RunTrelvix({"-is", kTetra, "-ngt", out, "2", "30"}, dir.path());
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(Ran(r));
    EXPECT_FALSE(clitest::FileExists(out));
    EXPECT_NE(r.out.find("Trelvix finished"), std::string::npos);
}

// The PLY output keeps the storage mode of the last PLY read.
TEST(CliSubdivide, PlyOutputTakesTheRememberedMode) {
    ScratchDir dir;
    const std::string in = dir.file("tri.ply"), out = dir.file("fine.ply");
    clitest::WriteFile(in,
                       "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                       "property float z\nelement face 1\nproperty list uchar int vertex_indices\nend_header\n"
                       "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n");
    const Result r = RunTrelvix({"-iply", in, "-ngt", out, "3", "30", "-eply"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::string bytes = clitest::ReadFile(out);
    EXPECT_NE(bytes.find("format ascii 1.0\n"), std::string::npos) << bytes.substr(0, 200);
    EXPECT_NE(bytes.find("element face 9\n"), std::string::npos);
}

// Each edge is sampled once for both of its faces, so a closed input gives a
// closed output with exact vertex sharing: smooth, cornered and creased
// shapes, with curved and straight edges. Written as patches that repeat
// their corners along the seams (smooth seams on the sphere, creases on the
// box), the input is closed once welded by position, and so is the output.
TEST(CliSubdivide, ClosedInputsGiveClosedOutputs) {
    using Build = std::function<void(Vornmesh::PolySoup&)>;
    struct Case {
        const char* name;
        Build build;
        int euler;
        const char* ndiv;
        const char* angle;
        PatchOf patches = nullptr;
    };
    const Build sphere = [](Vornmesh::PolySoup& m) { testsupport::MakeIcosphere(m, 2); };
    const Build box = [](Vornmesh::PolySoup& m) { testsupport::MakeNoisyBox(m, 4, 20, 10, 5, 0.3); };
    const Case cases[] = {
        {"sphere in octants", sphere, 2, "2", "30", Octant},
        {"sphere in octants, ndiv 4", sphere, 2, "4", "30", Octant},
        {"sphere in octants, 60 degrees", sphere, 2, "2", "60", Octant},
        {"sphere in octants, ndiv 4, 60 degrees", sphere, 2, "4", "60", Octant},
        {"box in sides", box, 2, "4", "30", BoxSide},
        {"box in sides, ndiv 2, 60 degrees", box, 2, "2", "60", BoxSide},
        {"icosphere", [](Vornmesh::PolySoup& m) { testsupport::MakeIcosphere(m, 2); }, 2, "4", "30"},
        // At 5 degrees every vertex of the coarse sphere is a corner: all edges straight.
        {"icosphere, small angle", [](Vornmesh::PolySoup& m) { testsupport::MakeIcosphere(m, 2); }, 2, "4", "5"},
        {"cube", [](Vornmesh::PolySoup& m) { testsupport::MakeCube(m, 10.0); }, 2, "7", "30"},
        // Creases along the box edges between noisy, curved sides.
        {"noisy box", [](Vornmesh::PolySoup& m) { testsupport::MakeNoisyBox(m, 4, 20, 10, 5, 0.3); }, 2, "5",
         "30"},
        {"torus", [](Vornmesh::PolySoup& m) { testsupport::MakeTorus(m, 24, 12, 20.0, 6.0); }, 0, "4", "30"},
        {"square-section torus", [](Vornmesh::PolySoup& m) { testsupport::MakeTorus(m, 16, 4, 20.0, 6.0); }, 0,
         "3", "30"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        Vornmesh::PolySoup in;
        c.build(in);
        const int faces = in.liveFaceCount();
        const std::string out = dir.file("out.obj");
        const std::string input = c.patches ? WritePatchedObj(dir, in, c.patches) : WriteObjInput(dir, in);
        if (c.patches) {
            ASSERT_GT(ReadClosure(ImportFromOBJ, input).shape.borderEdges, 0) << c.name;  // seams by index
            const Closure welded = WeldedClosure(ImportFromOBJ, input);
            ExpectClosed(welded, c.euler, faces, c.name);
            ASSERT_EQ(Euler(welded), c.euler) << c.name;
        }
        const Result r = RunTrelvix({"-iobj", input, "-ngt", out, c.ndiv, c.angle, "-eobj"}, dir.path());
        ASSERT_EQ(r.exitCode, 0) << c.name << r.err;
        const int n = std::stoi(c.ndiv);
        const Closure result = c.patches ? WeldedClosure(ImportFromOBJ, out) : ReadClosure(ImportFromOBJ, out);
        ExpectClosed(result, c.euler, faces * n * n, c.name);
        if (c.patches) {
            EXPECT_EQ(Euler(result), c.euler) << c.name;
        }
    }
}

// Every writer keeps the sharing: read back, each file is the same closed
// surface (STL by its exact positions).
TEST(CliSubdivide, EveryFormatKeepsTheOutputClosed) {
    struct Case {
        const char* format;
        const char* file;
        Reader read;
    };
    const Case cases[] = {
        {"-eobj", "out.obj", ImportFromOBJ}, {"-eoff", "out.off", ImportFromOFF}, {"-eply", "out.ply", ImportFromPLY},
        {"-es", "out.stl", ImportStlExact},  {"-ebe", "out.nas", ImportFromBulk},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        Vornmesh::PolySoup in;
        testsupport::MakeNoisyBox(in, 3, 20, 10, 5, 0.3);
        const int faces = in.liveFaceCount();
        const std::string out = dir.file(c.file);
        const Result r = RunTrelvix({"-iobj", WriteObjInput(dir, in), "-ngt", out, "4", "30", c.format}, dir.path());
        ASSERT_EQ(r.exitCode, 0) << c.format << r.err;
        Closure closure = ReadClosure(c.read, out);
        if (c.read == ImportFromBulk) closure.positions = closure.vertices;  // 8-character fields round positions
        ExpectClosed(closure, 2, faces * 16, c.format);
    }
}

// The meshes the fault was seen on: a CAD part with creases and corners, and
// a smooth closed surface.
TEST(CliSubdivide, CorpusMeshesStayClosed) {
    for (const char* name : {"fandisk.stl", "spot.stl"}) {
        const std::string path = std::string(TRELVIX_CORPUS_DIR) + "/" + name;
        if (!clitest::FileExists(path)) GTEST_SKIP() << "no corpus at " << path;
        const Closure input = ReadClosure(ImportStlExact, path);
        ASSERT_EQ(input.shape.borderEdges, 0) << name;
        ScratchDir dir;
        const std::string out = dir.file("out.obj");
        const Result r = RunTrelvix({"-is", path, "-ngt", out, "4", "30", "-eobj"}, dir.path());
        ASSERT_EQ(r.exitCode, 0) << name << r.err;
        ExpectClosed(ReadClosure(ImportFromOBJ, out), 2, input.faces * 16, name);
    }
}

// A real file built from patches: the teapot's parts meet along seams of
// coincident vertices. Welded by position, the output has ndiv border edges
// for each border edge of the welded input, and the same V - E + F.
TEST(CliSubdivide, CorpusPatchSeamsStayClosed) {
    const std::string path = std::string(TRELVIX_CORPUS_DIR) + "/teapot.obj";
    if (!clitest::FileExists(path)) GTEST_SKIP() << "no corpus at " << path;
    const Closure input = WeldedClosure(ImportFromOBJ, path);
    ASSERT_GT(input.shape.borderEdges, 0);
    ASSERT_GT(ReadClosure(ImportFromOBJ, path).shape.borderEdges, input.shape.borderEdges);  // seams by index
    for (const char* ndiv : {"2", "4"})
        for (const char* angle : {"30", "60"}) {
            ScratchDir dir;
            const std::string out = dir.file("out.obj");
            const Result r = RunTrelvix({"-iobj", path, "-ngt", out, ndiv, angle, "-eobj"}, dir.path());
            ASSERT_EQ(r.exitCode, 0) << r.err;
            const int n = std::stoi(ndiv);
            const Closure output = WeldedClosure(ImportFromOBJ, out);
            const std::string what = std::string("ndiv ") + ndiv + ", angle " + angle;
            EXPECT_EQ(output.faces, input.faces * n * n) << what;
            EXPECT_EQ(output.shape.borderEdges, n * input.shape.borderEdges) << what;
            EXPECT_EQ(Euler(output), Euler(input)) << what;
        }
}
