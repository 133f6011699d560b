// Files exchanged with meshio (Debian python3-meshio), when it is installed:
// meshio reads what Trelvix writes, and Trelvix reads what meshio writes, for
// OBJ, OFF and Nastran bulk data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MeshioRun.h"
#include "RunProgram.h"

namespace {

using clitest::HaveMeshio;
using clitest::MeshioPython;
using clitest::Python;
using clitest::ReadFile;
using clitest::Result;
using clitest::RunTrelvix;
using clitest::ScratchDir;
using clitest::WriteFile;

// The "v" lines of an OBJ file.
std::vector<std::string> VertexLines(const std::string& obj) {
    std::vector<std::string> v;
    std::size_t at = 0;
    while (at < obj.size()) {
        std::size_t nl = obj.find('\n', at);
        if (nl == std::string::npos) nl = obj.size();
        std::string line = obj.substr(at, nl - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.compare(0, 2, "v ") == 0) v.push_back(line);
        at = nl + 1;
    }
    return v;
}

// A tetrahedron with coordinates every format writes exactly.
const char kTetra[] = "v 0 0 0\nv 1.5 0 0\nv 0 1 0\nv 0.25 -0.5 1.25\nf 1 3 2\nf 1 2 4\nf 2 3 4\nf 3 1 4\n";

}  // namespace

TEST(MeshioInterop, ObjOffAndNastranBothWays) {
    if (!HaveMeshio()) GTEST_SKIP() << "meshio is not installed for " << MeshioPython();
    ScratchDir dir;
    WriteFile(dir.file("tetra.obj"), kTetra);
    Result r = RunTrelvix({"-iobj", "tetra.obj", "-eobj", "t.obj", "-eoff", "t.off", "-ebe", "t.bdf", "-eb", "t.nas"},
                          dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;

    // meshio reads Trelvix's files: 4 points, 4 triangles, the same coordinates and faces.
    const std::string read = Python(dir.path(), R"(
import warnings
warnings.simplefilter("ignore")
import meshio
for name in ["t.obj", "t.off", "t.bdf", "t.nas"]:
    m = meshio.read(name)
    tri = m.get_cells_type("triangle")
    pts = [" ".join("%g" % c for c in p) for p in m.points]
    faces = [" ".join(pts[i] for i in t) for t in tri]
    print(name, len(m.points), len(tri), "|", ";".join(faces))
)");
    const std::string faces = "0 0 0 0 1 0 1.5 0 0;0 0 0 1.5 0 0 0.25 -0.5 1.25;1.5 0 0 0 1 0 0.25 -0.5 1.25;"
                              "0 1 0 0 0 0 0.25 -0.5 1.25";
    EXPECT_EQ(read, "t.obj 4 4 | " + faces + "\nt.off 4 4 | " + faces + "\nt.bdf 4 4 | " + faces + "\nt.nas 4 4 | " +
                        faces + "\n");

    // Trelvix reads meshio's files (Nastran: large-field grid points, the
    // meshio default, with real numbers such as "1.5E+0").
    const std::string wrote = Python(dir.path(), R"(
import warnings
warnings.simplefilter("ignore")
import meshio, numpy as np
pts = np.array([[0, 0, 0], [1.5, 0, 0], [0, 1, 0], [0.25, -0.5, 1.25]])
tri = np.array([[0, 2, 1], [0, 1, 3], [1, 2, 3], [2, 0, 3]])
m = meshio.Mesh(pts, [("triangle", tri)])
for name in ["m.obj", "m.off", "m.nas"]:
    meshio.write(name, m)
print("ok")
)");
    ASSERT_EQ(wrote, "ok\n");
    const std::vector<std::string> expected = {"v 0.00000000 0.00000000 0.00000000", "v 1.50000000 0.00000000 0.00000000",
                                               "v 0.00000000 1.00000000 0.00000000",
                                               "v 0.25000000 -0.50000000 1.25000000"};
    const std::string kFaces = "f 1 3 2\r\nf 1 2 4\r\nf 2 3 4\r\nf 3 1 4\r\n";
    for (const char* option : {"-iobj", "-ioff", "-ib"}) {
        const std::string in = std::string(option) == "-iobj" ? "m.obj" : std::string(option) == "-ioff" ? "m.off" : "m.nas";
        Result back = RunTrelvix({option, in, "-eobj", "back.obj"}, dir.path());
        ASSERT_EQ(back.exitCode, 0) << option << " " << back.err;
        const std::string obj = ReadFile(dir.file("back.obj"));
        EXPECT_EQ(VertexLines(obj), expected) << option;
        EXPECT_EQ(obj.substr(obj.size() - kFaces.size()), kFaces) << option;
    }
}
