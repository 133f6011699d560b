// "-qem" through the real executable and through the driver in-process.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "AllocFail.h"
#include "PointTriangle.h"
#include "RunProgram.h"
#include "StlBytes.h"
#include "TestMeshes.h"
#include "app/Driver.h"
#include "formats/MeshFileInfo.h"
#include "formats/StlFile.h"
#include "platform/JapaneseText.h"

namespace {

using clitest::Result;
using clitest::RunTrelvix;
using clitest::ScratchDir;

const std::string kBunny = std::string(TRELVIX_CORPUS_DIR) + "/stanford-bunny.stl";

bool Has(const std::string& s, const std::string& t) { return s.find(t) != std::string::npos; }

std::uint32_t StlFacetCount(const std::string& path) {
    const std::string bytes = clitest::ReadFile(path);
    std::uint32_t n = 0;
    if (bytes.size() >= 84) std::memcpy(&n, bytes.data() + 80, 4);
    return n;
}

}  // namespace

TEST(QemCli, BunnyLosesNinetyPercentOfItsFaces) {
    if (!clitest::FileExists(kBunny)) GTEST_SKIP() << "no corpus at " << kBunny;
    ScratchDir dir;
    const Result r = RunTrelvix({"-is", kBunny, "-qem", "90", "1000", "0", "0", "0", "0", "0", "0", "0", "0", "-esb",
                                 dir.file("light.stl")},
                                dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::uint32_t faces = StlFacetCount(dir.file("light.stl"));
    EXPECT_LE(faces, 69451u - 62505u);
    EXPECT_GT(faces, 6000u);
    // The driver's progress lines frame the set-up.
    const std::size_t p20 = r.out.find(jp::kJpQemProgress20), p80 = r.out.find(jp::kJpQemProgress80);
    const std::size_t init = r.out.find("Enter QEMdecimate::init"), dec = r.out.find("Enter QEMdecimate::decimate");
    ASSERT_NE(p20, std::string::npos);
    EXPECT_LT(r.out.find("Enter QEMdecimate::removeMicroTriangle percentage=90\n"), p20);
    EXPECT_LT(p20, init);
    EXPECT_LT(init, p80);
    EXPECT_LT(p80, dec);
}

TEST(QemCli, TheTenValuesReachInitAndDecimateInOrder) {
    ScratchDir dir;
    const Result r = RunTrelvix({"-is", clitest::Fixture("tetra.stl"), "-qem", "10", "2", "3", "4", "5", "6", "0.5",
                                 "8", "9", "99999999999"},
                                dir.path());
    EXPECT_TRUE(Has(r.out, "Enter QEMdecimate::init, boundary_weight=2, prm[1]=3, prm[2]=4, prm[3]=5, prm[4]=6\n\n"))
        << r.out;
    EXPECT_TRUE(Has(r.out, "Enter QEMdecimate::decimate target percentage=10 target num=0 accuracy=0.5 exact=8 "
                           "chkFlat=9 timeLimit=99999999999\n"))
        << r.out;
    EXPECT_FALSE(Has(r.out, "removeMicroTriangle"));  // accuracy is not 0
}

TEST(QemCli, MicroEdgePassRunsOnlyWithoutAccuracy) {
    struct Case {
        const char* accuracy;
        bool micro;
    } cases[] = {{"0", true}, {"1", false}, {"0.0", true}, {"-1", false}};
    for (const Case& c : cases) {
        ScratchDir dir;
        const Result r = RunTrelvix(
            {"-is", clitest::Fixture("tetra.stl"), "-qem", "50", "1000", "0", "0", "0", "0", c.accuracy, "0", "0", "0"},
            dir.path());
        EXPECT_EQ(Has(r.out, "Enter QEMdecimate::removeMicroTriangle percentage=50\n"), c.micro) << c.accuracy;
    }
}

TEST(QemCli, StatusOfTheDecimationIsTheExitStatus) {
    if (!clitest::FileExists(kBunny)) GTEST_SKIP() << "no corpus at " << kBunny;
    ScratchDir dir;
    // Nothing of the bunny can move within 1e-12 of where it was: every candidate is refused.
    const Result r = RunTrelvix(
        {"-is", kBunny, "-qem", "50", "1000", "0", "0", "0", "0", "1e-12", "0", "0", "0", "-esb", dir.file("o.stl")},
        dir.path());
    EXPECT_EQ(r.exitCode, 0);  // the write's status came last
    const Result s =
        RunTrelvix({"-is", kBunny, "-qem", "50", "1000", "0", "0", "0", "0", "1e-12", "0", "0", "0"}, dir.path());
    EXPECT_EQ(s.exitCode, 1);
    EXPECT_TRUE(Has(s.out, jp::kJpQemShortOfEnd));
}

TEST(QemCli, TooFewValuesDoNothing) {
    ScratchDir dir;
    const Result r = RunTrelvix({"-is", clitest::Fixture("tetra.stl"), "-qem", "10", "2", "3"}, dir.path());
    EXPECT_FALSE(Has(r.out, "QEMdecimate"));
    EXPECT_EQ(r.exitCode, 0);
}

// A set-up that runs out of memory is the option's status, and nothing is decimated.
TEST(QemDriver, FailedInitIsStoredAndSkipsDecimate) {
    int seen = 0;
    for (long n = 0; n < 400 && seen < 5; n += 3) {
        trelvix::Driver d;
        d.Begin();
        Vornmesh::PolySoup& a = d.MeshA();
        // A small closed mesh of our own: the test needs no corpus.
        testsupport::MakeTorus(a, 48, 24, 20.0, 6.0);
        testing::internal::CaptureStdout();
        std::vector<std::string> args = {"trelvix", "-qem", "50", "1000", "1", "1", "2", "0", "1e-3", "0", "0", "0"};
        std::vector<char*> argv;
        for (std::string& s : args) argv.push_back(&s[0]);
        argv.push_back(nullptr);
        testing::internal::CaptureStderr();
        {
            testsupport::ScopedAllocFailure fail(n);
            d.Walk(static_cast<int>(args.size()), argv.data());
        }
        const std::string err = testing::internal::GetCapturedStderr();
        const std::string out = testing::internal::GetCapturedStdout();
        if (!Has(err, "QEMdecimate::init ERROR ")) continue;
        ++seen;
        EXPECT_EQ(d.Status(), -10);
        EXPECT_FALSE(Has(out, "Enter QEMdecimate::decimate"));
    }
    EXPECT_GT(seen, 0);
}

// The decimation's guarantees through the real executable: each case writes a
// small file, decimates and checks it with the program's own "-check", and
// looks at the result apart from the program.
namespace {

using clitest::Tri;

std::vector<Tri> RingTriangles(double scale) {
    // One band of 80 triangles between radii 80 and 100 (times scale).
    const double pi = 3.141592653589793;
    std::vector<std::array<float, 3>> in, out;
    for (int i = 0; i < 40; ++i) {
        const double c = std::cos(2 * pi * i / 40), s = std::sin(2 * pi * i / 40);
        in.push_back({static_cast<float>(80 * scale * c), static_cast<float>(80 * scale * s), 0.f});
        out.push_back({static_cast<float>(100 * scale * c), static_cast<float>(100 * scale * s), 0.f});
    }
    std::vector<Tri> t;
    for (int i = 0; i < 40; ++i) {
        const int j = (i + 1) % 40;
        t.push_back(Tri{{in[i], out[i], out[j]}});
        t.push_back(Tri{{in[i], out[j], in[j]}});
    }
    return t;
}

std::vector<Tri> GridTriangles(int n) {
    std::vector<Tri> t;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const float x = static_cast<float>(i), y = static_cast<float>(j);
            t.push_back(Tri{{{{x, y, 0}}, {{x + 1, y, 0}}, {{x + 1, y + 1, 0}}}});
            t.push_back(Tri{{{{x, y, 0}}, {{x + 1, y + 1, 0}}, {{x, y + 1, 0}}}});
        }
    return t;
}

// The closed tetrahedron on a base triangle p0 p1 p2 (clockwise seen from
// above) and an apex p3 above it, faces out.
std::vector<Tri> TetraTriangles(const std::array<std::array<float, 3>, 4>& p) {
    return {Tri{{p[0], p[2], p[1]}}, Tri{{p[0], p[1], p[3]}}, Tri{{p[1], p[2], p[3]}}, Tri{{p[2], p[0], p[3]}}};
}

// A thin closed tetrahedron, 10 by 8 and 0.5 high, at (x, 0, 0), faces out.
std::vector<Tri> ThinTetraTriangles(float x) {
    return TetraTriangles({{{x, 0, 0}, {x + 10, 0, 0}, {x, 8, 0}, {x + 3, 3, 0.5f}}});
}

// An open tube round the z axis at (x, 0, 0): radius 1, 6 segments round,
// 4 rings of them 1 apart; both ends are holes.
std::vector<Tri> TubeTriangles(float x) {
    const double pi = 3.141592653589793;
    auto at = [&](int i, int j) {
        i %= 6;  // the seam's corners are the first ones, bit for bit
        return std::array<float, 3>{x + static_cast<float>(std::cos(2 * pi * i / 6)),
                                    static_cast<float>(std::sin(2 * pi * i / 6)), static_cast<float>(j)};
    };
    std::vector<Tri> t;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 6; ++i) {
            t.push_back(Tri{{at(i, j), at(i + 1, j), at(i + 1, j + 1)}});
            t.push_back(Tri{{at(i, j), at(i + 1, j + 1), at(i, j + 1)}});
        }
    return t;
}

// An icosphere of 1280 faces, radius 10, and beside it at x = 20 the small
// triangles, scaled: edges below a hundredth of the mean edge length are
// what the micro-edge pass collapses.
std::vector<Tri> BesideSphere(const std::vector<Tri>& small, float scale) {
    Vornmesh::PolySoup sphere;
    testsupport::MakeIcosphere(sphere, 3);
    std::vector<Tri> t;
    for (int f = 0; sphere.next_F(f) == 0;) {
        Tri tri;
        for (int k = 0; k < 3; ++k) {
            const Vornmesh::Point3 p = sphere.V(sphere.F(f).corners[k]).point();
            tri[k] = {static_cast<float>(10 * p.x), static_cast<float>(10 * p.y), static_cast<float>(10 * p.z)};
        }
        t.push_back(tri);
    }
    for (Tri tri : small) {
        for (auto& c : tri) c = {20 + scale * c[0], scale * c[1], scale * c[2]};
        t.push_back(tri);
    }
    return t;
}

// A closed tetrahedron `width` across and `height` high, faces out.
std::vector<Tri> FlatTetraTriangles(float width, float height) {
    return TetraTriangles({{{0, 0, 0}, {width, 0, 0}, {0, 0.8f * width, 0}, {0.3f * width, 0.3f * width, height}}});
}

// A closed latitude-longitude shell of 128 faces (9 bands, 8 sectors) on the
// ellipsoid of half-axes 0.5, 1 and 2.5; `inward` turns every face round.
std::vector<Tri> ShellTriangles(bool inward) {
    const double pi = 3.141592653589793;
    const int lat = 9, lon = 8;
    auto at = [&](int i, int j) {
        const double th = pi * i / lat, ph = 2 * pi * (j % lon) / lon;
        return std::array<float, 3>{static_cast<float>(0.5 * std::sin(th) * std::cos(ph)),
                                    static_cast<float>(std::sin(th) * std::sin(ph)),
                                    static_cast<float>(2.5 * std::cos(th))};
    };
    std::vector<Tri> t;
    auto add = [&](const std::array<float, 3>& a, const std::array<float, 3>& b, const std::array<float, 3>& c) {
        t.push_back(inward ? Tri{{a, c, b}} : Tri{{a, b, c}});
    };
    for (int j = 0; j < lon; ++j) add(at(0, 0), at(1, j), at(1, j + 1));
    for (int i = 1; i < lat - 1; ++i)
        for (int j = 0; j < lon; ++j) {
            add(at(i, j), at(i + 1, j), at(i + 1, j + 1));
            add(at(i, j), at(i + 1, j + 1), at(i, j + 1));
        }
    for (int j = 0; j < lon; ++j) add(at(lat, 0), at(lat - 1, j + 1), at(lat - 1, j));
    return t;
}

// The unit square as two halves of two faces each, on either side of its
// diagonal from (0, 0) to (1, 1). The lower half splits the diagonal at its
// midpoint, the upper one does not: the halves share the diagonal's two ends
// and no edge.
std::vector<Tri> SeamHalvesTriangles() {
    const std::array<float, 3> p00{0, 0, 0}, p10{1, 0, 0}, p11{1, 1, 0}, p01{0, 1, 0};
    const std::array<float, 3> mid{0.5f, 0.5f, 0}, top{0.5f, 1, 0};
    return {Tri{{p00, p10, mid}}, Tri{{p10, p11, mid}}, Tri{{p00, p11, top}}, Tri{{p00, top, p01}}};
}

// Several small parts apart from each other: icospheres of 80 and 320 faces,
// a cube, the thin tetrahedron, an open square disc of 32 faces and a tube.
std::vector<Tri> SmallPartsTriangles() {
    std::vector<Tri> t;
    auto add = [&](const Vornmesh::PolySoup& m, double scale, float ox) {
        for (int f = 0; m.next_F(f) == 0;) {
            Tri tri;
            for (int k = 0; k < 3; ++k) {
                const Vornmesh::Point3 p = m.V(m.F(f).corners[k]).point();
                tri[k] = {static_cast<float>(scale * p.x) + ox, static_cast<float>(scale * p.y),
                          static_cast<float>(scale * p.z)};
            }
            t.push_back(tri);
        }
    };
    Vornmesh::PolySoup coarse, fine, cube, disc;
    testsupport::MakeIcosphere(coarse, 1);
    testsupport::MakeIcosphere(fine, 2);
    testsupport::MakeCube(cube, 2.0);
    testsupport::MakeGrid(disc, 4, 4);
    add(coarse, 1.0, 0);
    add(fine, 0.75, 10);
    add(cube, 1.0, 20);
    for (const Tri& tri : ThinTetraTriangles(30)) t.push_back(tri);
    add(disc, 0.5, 50);
    for (const Tri& tri : TubeTriangles(60)) t.push_back(tri);
    return t;
}

// One edge-connected part of a mesh, seen apart from the program.
struct PartShape {
    bool closed;
    int euler;        // V - E + F
    int borderLoops;  // connected runs of edges with one face
    int volumeSign;   // of the signed volume of a closed part; 0 for an open one
    bool operator<(const PartShape& o) const {
        return std::tie(closed, euler, borderLoops, volumeSign) <
               std::tie(o.closed, o.euler, o.borderLoops, o.volumeSign);
    }
    bool operator==(const PartShape& o) const {
        return closed == o.closed && euler == o.euler && borderLoops == o.borderLoops && volumeSign == o.volumeSign;
    }
};

std::ostream& operator<<(std::ostream& os, const PartShape& p) {
    return os << (p.closed ? "closed" : "open") << " euler " << p.euler << " loops " << p.borderLoops << " volume "
              << p.volumeSign;
}

// A mesh as plain points and triangles, apart from the program's types:
// corners index points.
struct PlainMesh {
    std::vector<Vornmesh::Point3> points;
    std::vector<std::array<int, 3>> faces;
};

PlainMesh Plain(const Vornmesh::PolySoup& m) {
    PlainMesh p;
    p.points.resize(static_cast<std::size_t>(m.vertexTableSize()));
    for (int v = 0; m.next_V(v) == 0;) p.points[static_cast<std::size_t>(v)] = m.V(v).point();
    for (int f = 0; m.next_F(f) == 0;) {
        const int* c = m.F(f).corners;
        p.faces.push_back({c[0], c[1], c[2]});
    }
    return p;
}

// The edge-connected parts of a mesh, sorted.
std::vector<PartShape> PartShapes(const PlainMesh& m) {
    std::vector<int> parent(std::max(m.faces.size(), m.points.size()));
    auto root = [&](int f) {
        while (parent[static_cast<std::size_t>(f)] != f) f = parent[static_cast<std::size_t>(f)];
        return f;
    };
    auto reset = [&]() {
        for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = static_cast<int>(i);
    };
    reset();
    const int n = static_cast<int>(m.faces.size());
    std::map<std::pair<int, int>, std::vector<int>> edges;
    for (int f = 0; f < n; ++f) {
        const auto& c = m.faces[static_cast<std::size_t>(f)];
        for (int k = 0; k < 3; ++k) edges[{std::min(c[k], c[(k + 1) % 3]), std::max(c[k], c[(k + 1) % 3])}].push_back(f);
    }
    for (const auto& e : edges)
        for (int f : e.second) parent[static_cast<std::size_t>(root(f))] = root(e.second[0]);
    std::map<int, std::set<int>> vertices;
    std::map<int, int> faces, edgeCount;
    std::map<int, bool> closed;
    std::map<int, double> volume;
    std::map<int, Vornmesh::Point3> origin;
    for (int f = 0; f < n; ++f) {
        const int r = root(f);
        ++faces[r];
        closed.emplace(r, true);
        const auto& c = m.faces[static_cast<std::size_t>(f)];
        for (int k = 0; k < 3; ++k) vertices[r].insert(c[k]);
        // Tetrahedra on a corner of the part's first face: no cancellation far from the origin.
        const Vornmesh::Point3 o = origin.emplace(r, m.points[static_cast<std::size_t>(c[0])]).first->second;
        auto rel = [&](int k) {
            const Vornmesh::Point3 p = m.points[static_cast<std::size_t>(c[k])];
            return Vornmesh::Point3{p.x - o.x, p.y - o.y, p.z - o.z};
        };
        const Vornmesh::Point3 p = rel(0), q = rel(1), t = rel(2);
        volume[r] += p.x * (q.y * t.z - q.z * t.y) - p.y * (q.x * t.z - q.z * t.x) + p.z * (q.x * t.y - q.y * t.x);
    }
    std::map<int, std::vector<std::pair<int, int>>> border;
    for (const auto& e : edges) {
        const int r = root(e.second[0]);
        ++edgeCount[r];
        if (e.second.size() == 1) {
            closed[r] = false;
            border[r].push_back(e.first);
        }
    }
    std::vector<PartShape> shapes;
    for (const auto& f : faces) {
        // Border loops: the vertices of border edges joined along them.
        reset();
        std::set<int> ends;
        for (const auto& e : border[f.first]) {
            ends.insert(e.first);
            ends.insert(e.second);
            const int ra = root(e.first), rb = root(e.second);
            if (ra != rb) parent[static_cast<std::size_t>(std::max(ra, rb))] = std::min(ra, rb);
        }
        int loops = 0;
        for (int v : ends) loops += root(v) == v;
        const bool isClosed = closed[f.first];
        const double v = volume[f.first];
        shapes.push_back({isClosed, static_cast<int>(vertices[f.first].size()) - edgeCount[f.first] + f.second, loops,
                          !isClosed ? 0 : v > 0 ? 1 : v < 0 ? -1 : 0});
    }
    std::sort(shapes.begin(), shapes.end());
    return shapes;
}

std::vector<PartShape> PartShapes(const Vornmesh::PolySoup& m) { return PartShapes(Plain(m)); }

// Directed edges that more than one face runs along: where two faces disagree
// on orientation, or an edge has more than two faces.
int RepeatedDirectedEdges(const PlainMesh& m) {
    std::map<std::pair<int, int>, int> uses;
    int repeated = 0;
    for (const auto& c : m.faces)
        for (int k = 0; k < 3; ++k) repeated += uses[{c[k], c[(k + 1) % 3]}]++ == 1;
    return repeated;
}

std::string ObjText(const PlainMesh& m) {
    std::string s;
    char line[128];
    for (const Vornmesh::Point3& p : m.points) {
        std::snprintf(line, sizeof line, "v %.17g %.17g %.17g\n", p.x, p.y, p.z);
        s += line;
    }
    for (const auto& f : m.faces) {
        std::snprintf(line, sizeof line, "f %d %d %d\n", f[0] + 1, f[1] + 1, f[2] + 1);
        s += line;
    }
    return s;
}

// The "v" and "f" lines of an OBJ text, polygons fanned into triangles.
PlainMesh ParseObj(const std::string& text) {
    PlainMesh m;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind;
        words >> kind;
        if (kind == "v") {
            Vornmesh::Point3 p;
            words >> p.x >> p.y >> p.z;
            m.points.push_back(p);
        } else if (kind == "f") {
            std::vector<int> c;
            for (std::string w; words >> w;) c.push_back(std::stoi(w) - 1);
            for (std::size_t k = 2; k < c.size(); ++k) m.faces.push_back({c[0], c[k - 1], c[k]});
        }
    }
    return m;
}

// A closed latitude-longitude sphere of radius 10, 14 bands by 16 sectors,
// with one equator vertex u moved to 0.001 beside its neighbour t: a
// micro-edge. The face (t, w, u) on it is split at its centroid, so that t
// and u have three common neighbours: the corners across the edge on either
// side, and w, which no face holds with both of them any more.
PlainMesh MicroEdgeSphere() {
    const double pi = 3.141592653589793, r = 10.0;
    const int lat = 14, lon = 16;
    PlainMesh m;
    m.points.push_back({0, 0, r});
    for (int i = 1; i < lat; ++i)
        for (int j = 0; j < lon; ++j) {
            const double th = pi * i / lat, ph = 2 * pi * j / lon;
            m.points.push_back({r * std::sin(th) * std::cos(ph), r * std::sin(th) * std::sin(ph), r * std::cos(th)});
        }
    m.points.push_back({0, 0, -r});
    const int south = static_cast<int>(m.points.size()) - 1;
    auto at = [&](int i, int j) { return 1 + (i - 1) * lon + j % lon; };
    const int t = at(lat / 2, 0), u = at(lat / 2, 1), w = at(lat / 2 + 1, 1);
    m.points[static_cast<std::size_t>(u)] = {r * std::cos(0.001 / r), r * std::sin(0.001 / r), 0};
    const Vornmesh::Point3 pt = m.points[static_cast<std::size_t>(t)], pw = m.points[static_cast<std::size_t>(w)],
                           pu = m.points[static_cast<std::size_t>(u)];
    const int apex = static_cast<int>(m.points.size());
    m.points.push_back({(pt.x + pw.x + pu.x) / 3, (pt.y + pw.y + pu.y) / 3, (pt.z + pw.z + pu.z) / 3});
    for (int j = 0; j < lon; ++j) m.faces.push_back({0, at(1, j), at(1, j + 1)});
    for (int i = 1; i < lat - 1; ++i)
        for (int j = 0; j < lon; ++j) {
            m.faces.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            if (at(i, j) == t && at(i, j + 1) == u) {
                m.faces.push_back({t, w, apex});
                m.faces.push_back({w, u, apex});
                m.faces.push_back({u, t, apex});
            } else {
                m.faces.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
            }
        }
    for (int j = 0; j < lon; ++j) m.faces.push_back({south, at(lat - 1, j + 1), at(lat - 1, j)});
    return m;
}

// Two flat square discs of 10 by 10 unit squares, turned 45 degrees and side
// by side, joined corner to corner by the edge (t, u) of length 0.001 and its
// two faces, one leaning on each disc: one part, one border loop, and (t, u)
// an inner edge between border vertices.
PlainMesh MicroEdgeDiscs() {
    const int n = 10;
    const double s = 1 / std::sqrt(2.0);
    PlainMesh m;
    auto disc = [&](double dx) {
        const int base = static_cast<int>(m.points.size());
        for (int x = 0; x <= n; ++x)
            for (int y = 0; y <= n; ++y) m.points.push_back({(x - y) * s + dx, (x + y) * s, 0});
        auto v = [=](int x, int y) { return base + x * (n + 1) + y; };
        for (int x = 0; x < n; ++x)
            for (int y = 0; y < n; ++y) {
                m.faces.push_back({v(x, y), v(x + 1, y), v(x + 1, y + 1)});
                m.faces.push_back({v(x, y), v(x + 1, y + 1), v(x, y + 1)});
            }
        return v;
    };
    const auto a = disc(0);
    const auto b = disc(2 * n * s + 0.001);
    const int t = a(n, 0), u = b(0, n);
    m.faces.push_back({a(n, 1), t, u});
    m.faces.push_back({u, t, b(0, n - 1)});
    return m;
}

// Pairs of faces on the same three corners.
int CoincidentFacePairs(const Vornmesh::PolySoup& m) {
    std::map<std::array<int, 3>, int> seen;
    int pairs = 0;
    for (int f = 0; m.next_F(f) == 0;) {
        std::array<int, 3> c = {m.F(f).corners[0], m.F(f).corners[1], m.F(f).corners[2]};
        std::sort(c.begin(), c.end());
        pairs += seen[c]++;
    }
    return pairs;
}

// The status on the decimation's exit line, or -100 when there is none.
int DecimationStatus(const std::string& out) {
    const std::size_t exit = out.find("Exit QEMdecimate::decimate");
    if (exit == std::string::npos) return -100;
    const std::size_t at = out.find("status= ", exit);
    return at == std::string::npos ? -100 : std::stoi(out.substr(at + 8));
}

// The count "-check" reports for non-manifold connections, or -1.
long CheckedConnections(const std::string& out) {
    const std::size_t at = out.find(jp::kJpFindConnections);
    if (at == std::string::npos) return -1;
    const std::size_t o = out.find("/o:", at);
    return o == std::string::npos ? -1 : std::stol(out.substr(o + 3));
}

Vornmesh::PolySoup ReadBack(const std::string& path) {
    Vornmesh::PolySoup m;
    MeshFileInfo* info = nullptr;
    testing::internal::CaptureStdout();  // the reader's summary line
    EXPECT_EQ(ImportFromSTL(path.c_str(), info, m, 0.0), 0) << path;
    testing::internal::GetCapturedStdout();
    delete info;
    return m;
}

// Largest distance of the triangles' corners from the mesh's faces.
double FarthestCorner(const std::vector<Tri>& tris, const Vornmesh::PolySoup& m) {
    double worst = 0;
    for (const Tri& t : tris)
        for (const auto& c : t) {
            const Vornmesh::Point3 p{c[0], c[1], c[2]};
            double best = std::numeric_limits<double>::infinity();
            for (int f = 0; m.next_F(f) == 0;) {
                const int* k = m.F(f).corners;
                best = std::min(best, testsupport::PointTriangleDistance(p, m.V(k[0]).point(), m.V(k[1]).point(),
                                                                         m.V(k[2]).point()));
            }
            worst = std::max(worst, best);
        }
    return worst;
}

}  // namespace

TEST(QemGuaranteesCli, NoPinchExactBoundAndLockedBorder) {
    struct Case {
        const char* name;
        std::vector<Tri> tris;
        std::vector<std::string> qem;  // the ten values of "-qem"
        double accuracy;               // every input corner within it; 0: not checked
        double square;                 // border stays on the outline of [0, square]²; 0: not checked
        int status = 0;                // of the decimation
        int faces = -1;                // faces left; -1: fewer than the input
        bool parts = false;            // every part stays, closed or open, with its Euler characteristic
    } cases[] = {
        {"ring mm 85", RingTriangles(1), {"85", "-1", "0", "0", "0", "0", "0", "0", "0", "0"}, 0, 0},
        {"ring mm 90", RingTriangles(1), {"90", "-1", "0", "0", "0", "0", "0", "0", "0", "0"}, 0, 0, 1},
        {"ring m 50", RingTriangles(0.001), {"50", "-1", "0", "0", "0", "0", "0", "0", "0", "0"}, 0, 0},
        {"ring m 85", RingTriangles(0.001), {"85", "-1", "0", "0", "0", "0", "0", "0", "0", "0"}, 0, 0},
        {"grid corner", GridTriangles(20), {"50", "0", "0", "0", "0", "0", "0.5", "1", "0", "0"}, 0.5, 0},
        {"weight 1e6", GridTriangles(10), {"50", "1e6", "0", "0", "0", "0", "0", "0", "0", "0"}, 0, 10},
        {"weight inf", GridTriangles(10), {"50", "inf", "0", "0", "0", "0", "0", "0", "0", "0"}, 0, 10},
        {"weight 1e308", GridTriangles(10), {"50", "1e308", "0", "0", "0", "0", "0", "0", "0", "0"}, 0, 10},
        // A closed part ends no smaller than a tetrahedron, an open one than a face.
        {"thin tetrahedron 50", ThinTetraTriangles(0), {"50", "0", "0", "0", "0", "0", "0", "0", "0", "0"}, 0, 0,
         1, 4, true},
        {"thin tetrahedron 75", ThinTetraTriangles(0), {"75", "0", "0", "0", "0", "0", "0", "0", "0", "0"}, 0, 0,
         1, 4, true},
        {"small parts 99", SmallPartsTriangles(), {"99", "1000", "0", "0", "0", "0", "0", "0", "0", "0"}, 0, 0, 1,
         -1, true},
        // The micro-edge pass (accuracy 0) keeps a tiny closed part whole.
        {"micro tetrahedron 0.02", BesideSphere(FlatTetraTriangles(0.02f, 0.001f), 1),
         {"50", "0", "0", "0", "0", "30", "0", "0", "0", "0"}, 0, 0, 0, -1, true},
        {"micro tetrahedron 0.01", BesideSphere(FlatTetraTriangles(0.01f, 0.002f), 1),
         {"50", "0", "0", "0", "0", "30", "0", "0", "0", "0"}, 0, 0, 0, -1, true},
        // Nor does it zip two tiny parts that touch at vertices.
        {"micro seam halves", BesideSphere(SeamHalvesTriangles(), 0.01f),
         {"50", "0", "0", "0", "0", "30", "0", "0", "0", "0"}, 0, 0, 0, -1, true},
        // Folding step by step, a closed part would end inside out; it ends
        // as a tetrahedron that keeps the sign of its volume, also when the
        // input is inside out.
        {"shell 97", ShellTriangles(false), {"97", "0", "1000", "2", "3", "30", "0", "0", "0", "0"}, 0, 0, 0, 4,
         true},
        {"inward shell 97", ShellTriangles(true), {"97", "0", "1000", "2", "3", "30", "0", "0", "0", "0"}, 0, 0, 0,
         4, true},
        // Parts that touch at vertices are not zipped together; the lower
        // half has no border edge to give, the upper one gives one face.
        {"seam halves 50", SeamHalvesTriangles(), {"50", "0", "0", "0", "0", "0", "0", "0", "0", "0"}, 0, 0, 1, 3,
         true},
        // The tube's ends stop at three edges: it stays a tube.
        {"tube 99", TubeTriangles(0), {"99", "1", "0", "0", "0", "0", "0", "0", "0", "0"}, 0, 0, 1, 6, true},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        clitest::WriteFile(dir.file("in.stl"), clitest::BinaryStl(c.tris));
        std::vector<std::string> args = {"-is", dir.file("in.stl"), "-qem"};
        args.insert(args.end(), c.qem.begin(), c.qem.end());
        for (const char* a : {"-esb", "out.stl", "-check", "0.005", "30", "1", "0"}) args.push_back(a);
        const Result r = RunTrelvix(args, dir.path());
        EXPECT_EQ(r.exitCode, 0) << c.name << "\n" << r.err;
        // Nothing is added to the non-manifold connections the input has.
        const Result input = RunTrelvix({"-is", dir.file("in.stl"), "-check", "0.005", "30", "1", "0"}, dir.path());
        EXPECT_EQ(CheckedConnections(r.out), CheckedConnections(input.out)) << c.name;
        EXPECT_EQ(r.out.find("nan"), std::string::npos) << c.name;
        const Vornmesh::PolySoup m = ReadBack(dir.file("out.stl"));
        EXPECT_EQ(DecimationStatus(r.out), c.status) << c.name;
        EXPECT_EQ(Has(r.out, jp::kJpQemShortOfEnd), c.status == 1) << c.name;
        if (c.faces < 0) {
            EXPECT_LT(m.liveFaceCount(), static_cast<int>(c.tris.size())) << c.name;
        } else {
            EXPECT_EQ(m.liveFaceCount(), c.faces) << c.name;
        }
        const Vornmesh::PolySoup in = ReadBack(dir.file("in.stl"));
        if (c.parts) {
            EXPECT_EQ(PartShapes(m), PartShapes(in)) << c.name;
            EXPECT_EQ(CoincidentFacePairs(m), 0) << c.name;
        }
        const testsupport::ShapeStats s = testsupport::MeasureShape(m);
        EXPECT_EQ(s.pinchedVertices, testsupport::MeasureShape(in).pinchedVertices) << c.name;
        EXPECT_EQ(s.crowdedEdges, 0) << c.name;
        EXPECT_EQ(s.repeatedHalfEdges, 0) << c.name;
        if (c.accuracy > 0) {
            EXPECT_LT(FarthestCorner(c.tris, m), c.accuracy) << c.name;
        }
        if (c.square > 0) {
            EXPECT_DOUBLE_EQ(testsupport::BorderLengthOnSquare(m, c.square), 4 * c.square) << c.name;
        }
    }
}

TEST(QemGuaranteesCli, InfiniteWeightKeepsTheTeapotsBorder) {
    const std::string teapot = std::string(TRELVIX_CORPUS_DIR) + "/teapot.stl";
    if (!clitest::FileExists(teapot)) GTEST_SKIP() << "no corpus";
    const testsupport::ShapeStats before = testsupport::MeasureShape(ReadBack(teapot));
    ScratchDir dir;
    const Result r = RunTrelvix({"-is", teapot, "-check", "0.005", "30", "1", "0", "-qem", "90", "inf", "0", "0", "0",
                                 "0", "0", "0", "0", "0", "-esb", "out.stl", "-check", "0.005", "30", "1", "0"},
                                dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::size_t qem = r.out.find("Enter QEMdecimate::decimate");
    ASSERT_NE(qem, std::string::npos);
    // The teapot comes with a pinched vertex of its own; nothing is added to it.
    EXPECT_EQ(CheckedConnections(r.out.substr(qem)), CheckedConnections(r.out));
    const testsupport::ShapeStats after = testsupport::MeasureShape(ReadBack(dir.file("out.stl")));
    EXPECT_LE(after.faces, before.faces / 10 + 1);
    EXPECT_EQ(after.borderEdges, before.borderEdges);
    EXPECT_EQ(after.crowdedEdges, 0);
    EXPECT_LE(after.pinchedVertices, before.pinchedVertices);
}

// The micro-edge pass (accuracy 0) refuses what the loop refuses: ends with
// three common neighbours, and an inner edge between border vertices. With
// a time limit of -1 the loop stops at once and the mesh written is the
// pass's own.
TEST(QemGuaranteesCli, MicroEdgePassKeepsTheLinkRules) {
    const PlainMesh sphere = MicroEdgeSphere(), discs = MicroEdgeDiscs();
    struct Case {
        const char* name;
        const PlainMesh& mesh;
        const char* accuracy;
        const char* timeLimit;
        int status;  // of the decimation; -1: stopped by the time limit
        int faces;   // written; -1: fewer than the input
    } cases[] = {
        {"sphere, pass alone", sphere, "0", "-1", -1, 418},
        {"sphere, accuracy 0", sphere, "0", "0", 0, -1},
        {"sphere, accuracy 0.05", sphere, "0.05", "0", 1, -1},
        {"discs, pass alone", discs, "0", "-1", -1, 402},
        {"discs, accuracy 0", discs, "0", "0", 0, -1},
        {"discs, accuracy 0.05", discs, "0.05", "0", 0, -1},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        clitest::WriteFile(dir.file("in.obj"), ObjText(c.mesh));
        const Result r = RunTrelvix({"-iobj", "in.obj", "-qem", "50", "1000", "0", "0", "0", "30", c.accuracy, "0",
                                     "0", c.timeLimit, "-eobj", "out.obj"},
                                    dir.path());
        EXPECT_EQ(r.exitCode, 0) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_EQ(Has(r.out, "Enter QEMdecimate::removeMicroTriangle percentage=50\n"),
                  std::string(c.accuracy) == "0")
            << c.name;
        if (c.status < 0) {
            EXPECT_TRUE(Has(r.out, jp::kJpQemTimeLimit)) << c.name;
            EXPECT_FALSE(Has(r.out, "Exit QEMdecimate::decimate")) << c.name;
        } else {
            EXPECT_EQ(DecimationStatus(r.out), c.status) << c.name;
        }
        const PlainMesh out = ParseObj(clitest::ReadFile(dir.file("out.obj")));
        for (const auto& f : out.faces)
            for (int k : f) ASSERT_TRUE(k >= 0 && k < static_cast<int>(out.points.size())) << c.name;
        if (c.faces < 0) {
            EXPECT_LT(out.faces.size(), c.mesh.faces.size()) << c.name;
        } else {
            EXPECT_EQ(out.faces.size(), static_cast<std::size_t>(c.faces)) << c.name;
        }
        EXPECT_EQ(PartShapes(out), PartShapes(c.mesh)) << c.name;
        EXPECT_EQ(RepeatedDirectedEdges(out), 0) << c.name;
    }
}
