// Subdivision of whole meshes into a new mesh: order, merging, features,
// protocol lines, refusals and thread independence.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "TestMeshes.h"
#include "platform/JapaneseText.h"
#include "processing/NagataPatch.h"
#include "processing/NagataWrapper.h"
#include "processing/VertexTensor.h"

using namespace Vornmesh;
using testsupport::AddFace;
using testsupport::AddPoints;

namespace {

bool SameBits(const Point3& a, const Point3& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

double Radius(const Point3& p) { return std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z); }

struct SubdivRun {
    int status = 0;
    std::string out, err;
};

SubdivRun Subdivide(PolySoup& in, int ndiv, double angle, PolySoup& out) {
    SubdivRun r;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    NagataWrapper w(in);
    r.status = w.subdiv(ndiv, angle, out);
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

// The output's faces as corner points, in walk order.
std::vector<Point3> FacePoints(const PolySoup& m) {
    std::vector<Point3> pts;
    for (int f = 0; m.next_F(f) == 0;)
        for (int c = 0; c < 3; ++c) pts.push_back(m.V(m.F(f).corners[c]).point());
    return pts;
}

std::string ProgressLine(int percent) { return "/p:" + std::to_string(percent) + jp::kJpSubdivDone + "\n"; }

void ExpectIdentical(const PolySoup& a, const PolySoup& b) {
    ASSERT_EQ(a.vertexTableSize(), b.vertexTableSize());
    ASSERT_EQ(a.faceTableSize(), b.faceTableSize());
    for (int v = 1; v < a.vertexTableSize(); ++v) ASSERT_TRUE(SameBits(a.V(v).point(), b.V(v).point())) << v;
    for (int f = 1; f < a.faceTableSize(); ++f)
        ASSERT_EQ(0, std::memcmp(a.F(f).corners, b.F(f).corners, sizeof a.F(f).corners)) << f;
}

}  // namespace

TEST(NagataWrapper, OneDivisionReproducesTheInputFaces) {
    PolySoup in;
    AddPoints(in, {{5, 5, 5}});  // a vertex without faces: not in the output
    testsupport::MakeCube(in, 2.0, 1.0, 0.0, -1.0);
    in.del_F(3);  // walk order skips it
    PolySoup out;
    const SubdivRun r = Subdivide(in, 1, 30.0, out);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(out.liveFaceCount(), in.liveFaceCount());
    std::vector<Point3> expect;
    std::vector<int> firstUse;
    for (int f = 0; in.next_F(f) == 0;)
        for (int c = 0; c < 3; ++c) {
            const int v = in.F(f).corners[c];
            expect.push_back(in.V(v).point());
            if (std::find(firstUse.begin(), firstUse.end(), v) == firstUse.end()) firstUse.push_back(v);
        }
    const std::vector<Point3> got = FacePoints(out);
    ASSERT_EQ(got.size(), expect.size());
    for (std::size_t k = 0; k < got.size(); ++k) EXPECT_TRUE(SameBits(got[k], expect[k])) << k;
    // Vertices numbered in the order of first use.
    ASSERT_EQ(out.liveVertexCount(), static_cast<int>(firstUse.size()));
    for (std::size_t k = 0; k < firstUse.size(); ++k)
        EXPECT_TRUE(SameBits(out.V(static_cast<int>(k) + 1).point(), in.V(firstUse[k]).point())) << k;
}

TEST(NagataWrapper, TwoDivisionsGiveFourFacesOnSixPoints) {
    PolySoup in;
    const int a = AddPoints(in, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    AddFace(in, {a, a + 1, a + 2});
    PolySoup out;
    ASSERT_EQ(Subdivide(in, 2, 30.0, out).status, 0);
    EXPECT_EQ(out.liveFaceCount(), 4);
    EXPECT_EQ(out.liveVertexCount(), 6);
    EXPECT_NEAR(testsupport::TotalArea(out), 0.5, 1e-15);
    // Row 0 holds three triangles, row 1 the one at corner 2.
    EXPECT_TRUE(SameBits(out.V(out.F(4).corners[2]).point(), (Point3{0, 1, 0})));
}

TEST(NagataWrapper, ProtocolLinesAndProgress) {
    struct Case {
        int faces;
        std::vector<int> percents;
    };
    const Case cases[] = {{0, {}}, {5, {10, 20, 30, 40, 50}}, {20, {10, 20, 30, 40, 50, 60, 70, 80, 90}}};
    for (const Case& c : cases) {
        PolySoup in;
        testsupport::MakeGrid(in, c.faces > 0 ? c.faces : 1, 1);
        for (int f = c.faces + 1; f < in.faceTableSize(); ++f) in.del_F(f);
        ASSERT_EQ(in.liveFaceCount(), c.faces);
        PolySoup out;
        const SubdivRun r = Subdivide(in, 3, 30.0, out);
        ASSERT_EQ(r.status, 0);
        std::string expect = "NagataWrapper subdiv\n";
        expect += std::string(jp::kJpSubdivNdiv) + "3\n";
        expect += std::string(jp::kJpSubdivSharpFeature) + "30\n";
        for (int p : c.percents) expect += ProgressLine(p);
        expect += std::string(jp::kJpSubdivFaceCount) + std::to_string(9 * c.faces) + "\n";
        EXPECT_EQ(r.out, expect) << c.faces << " faces";
        EXPECT_EQ(r.err, "");
    }
}

// A count that cannot be held is refused before anything is built.
TEST(NagataWrapper, DivisionsOutOfRangeAreRefused) {
    for (int ndiv : {0, -4, 46341, std::numeric_limits<int>::max(), std::numeric_limits<int>::min(), 20000}) {
        PolySoup in;
        testsupport::MakeCube(in);  // 12 faces: 20000² of them each is past the face index range
        PolySoup out;
        AddPoints(out, {{1, 2, 3}});
        const SubdivRun r = Subdivide(in, ndiv, 30.0, out);
        EXPECT_EQ(r.status, -1) << ndiv;
        EXPECT_NE(r.err.find("NagataWrapper::subdiv ERROR ndiv= " + std::to_string(ndiv)), std::string::npos)
            << r.err;
        EXPECT_EQ(r.out.find("/p:"), std::string::npos);
        EXPECT_EQ(out.liveVertexCount(), 0);
        EXPECT_EQ(out.liveFaceCount(), 0);
    }
    // With no faces a large count costs nothing.
    PolySoup empty, out;
    EXPECT_EQ(Subdivide(empty, 40000, 30.0, out).status, 0);
}

TEST(NagataWrapper, OutputMeshMustNotBeTheInput) {
    PolySoup m;
    testsupport::MakeCube(m);
    EXPECT_EQ(Subdivide(m, 2, 30.0, m).status, -2);
    EXPECT_EQ(m.liveFaceCount(), 12);
}

// Every cube corner is a corner vertex: each patch takes its face's normal,
// so the cube stays a cube.
TEST(NagataWrapper, CubeStaysACube) {
    PolySoup in;
    testsupport::MakeCube(in, 2.0);
    PolySoup out;
    ASSERT_EQ(Subdivide(in, 4, 30.0, out).status, 0);
    EXPECT_EQ(out.liveFaceCount(), 12 * 16);
    EXPECT_NEAR(testsupport::TotalArea(out), 24.0, 1e-12);
    for (int v = 0; out.next_V(v) == 0;) {
        const Point3 p = out.V(v).point();
        // On the surface: some coordinate at 0 or 2, all within [0, 2].
        double off = 1e9;
        for (double c : {p.x, p.y, p.z}) {
            EXPECT_GE(c, -1e-12);
            EXPECT_LE(c, 2 + 1e-12);
            off = std::min(off, std::min(std::fabs(c), std::fabs(c - 2)));
        }
        EXPECT_LT(off, 1e-12) << v;
    }
    const testsupport::ShapeStats s = testsupport::MeasureShape(out);
    EXPECT_NEAR(s.volume, 8.0, 1e-12);
    EXPECT_EQ(s.repeatedHalfEdges, 0);
}

// A smooth surface comes out closer to the sphere than the flat split.
TEST(NagataWrapper, IcosphereLiesCloserToTheSphereThanTheFlatSplit) {
    PolySoup in;
    testsupport::MakeIcosphere(in, 3);
    ASSERT_EQ(in.liveVertexCount(), 642);
    ASSERT_GT(testsupport::MeasureShape(in).volume, 0.0);

    // Through the wrapper (normals computed from the mesh) and through the
    // patch with the exact sphere normals, against the flat 16-way split.
    PolySoup out;
    ASSERT_EQ(Subdivide(in, 4, 30.0, out).status, 0);
    EXPECT_EQ(out.liveFaceCount(), 1280 * 16);
    double wrapMax = 0, wrapSum = 0;
    int n = 0;
    for (int v = 0; out.next_V(v) == 0; ++n) {
        const double e = std::fabs(Radius(out.V(v).point()) - 1.0);
        wrapMax = std::max(wrapMax, e);
        wrapSum += e;
    }
    double exactMax = 0, exactSum = 0, flatMax = 0, flatSum = 0;
    std::size_t count = 0;
    std::vector<Point3> curved(NagataPatch::gridSize(4)), flat(curved.size());
    for (int f = 0; in.next_F(f) == 0;) {
        Point3 p[3];
        for (int c = 0; c < 3; ++c) p[c] = in.V(in.F(f).corners[c]).point();
        ASSERT_EQ(NagataPatch::sampleGridWithFallback(p, p, 4, curved.data()), 0);
        NagataPatch net;
        NagataPatch::flatNet(p, net);
        NagataPatch::sampleGrid(net, 4, flat.data());
        for (std::size_t k = 0; k < curved.size(); ++k, ++count) {
            const double ec = std::fabs(Radius(curved[k]) - 1.0), ef = std::fabs(Radius(flat[k]) - 1.0);
            exactMax = std::max(exactMax, ec);
            exactSum += ec;
            flatMax = std::max(flatMax, ef);
            flatSum += ef;
        }
    }
    EXPECT_LT(exactMax, flatMax / 4);
    EXPECT_LT(exactSum / count, flatSum / count / 4);
    EXPECT_LT(wrapMax, flatMax);
    EXPECT_LT(wrapSum / n, flatSum / count);
}

// The classification the wrapper runs on many vertices at once is the one a
// tensor built vertex by vertex gives.
TEST(NagataWrapper, ParallelClassificationMatchesTheTensor) {
    // Corners (a cube), a crease (a grid folded along x = 2) and smooth
    // vertices (a sphere) in one mesh.
    PolySoup m;
    testsupport::MakeCube(m, 1.0, 5.0, 0.0, 0.0);
    testsupport::MakeGrid(m, 4, 4);
    for (int v = 9; v < m.vertexTableSize(); ++v) m.V(v).z = 0.7 * std::fabs(m.V(v).x - 2.0);
    testsupport::MakeIcosphere(m, 2);
    m.UpdateFaceNormals();
    int types[4] = {0, 0, 0, 0};
    for (double angle : {10.0, 30.0, 60.0}) {
        const double k = std::tan(angle * 3.141592653589793 / 360.0), ratio = 1.0 / (k * k) - 1.0;
        for (int v = 0; m.next_V(v) == 0;) {
            double t[3][3], values[3];
            const int fast =
                VertexTensor::AreaWeightedTensor(m, v, t) ? VertexTensor::Classify(t, ratio, values, nullptr) : 0;
            const int full = VertexTensor(m, v, ratio).type;
            ASSERT_EQ(fast, full) << "vertex " << v << " angle " << angle;
            ++types[full];
        }
    }
    EXPECT_GT(types[1], 0);
    EXPECT_GT(types[2], 0);
    EXPECT_GT(types[3], 0);
}

// Face and vertex normals are recomputed from the coordinates first, so
// stale caches of a moved vertex change nothing. On a sphere a billion units
// across the corner weighting of the vertex normals is too small and falls
// back to the face caches, which must be fresh by then.
TEST(NagataWrapper, StaleNormalCachesAreRefreshedFirst) {
    PolySoup moved;
    testsupport::MakeIcosphere(moved, 2);
    for (int v = 0; moved.next_V(v) == 0;) {
        PolyVertex& r = moved.V(v);
        r.x *= 1e9;
        r.y *= 1e9;
        r.z *= 1e9;
    }
    moved.UpdateFaceNormals();
    moved.UpdateFaceAreas();
    moved.UpdateVertexNormals(3);
    PolyVertex& v = moved.V(1);
    v.x *= 1.02;
    v.y += 0.01e9;
    PolySoup fresh(moved);  // a copy carries no caches
    PolySoup outMoved, outFresh;
    ASSERT_EQ(Subdivide(moved, 3, 30.0, outMoved).status, 0);
    ASSERT_EQ(Subdivide(fresh, 3, 30.0, outFresh).status, 0);
    ExpectIdentical(outMoved, outFresh);
}

TEST(NagataWrapper, OutputIsTheSameForAnyThreadCount) {
    PolySoup in;
    testsupport::MakeIcosphere(in, 5);  // 10242 vertices, 20480 faces: both loops run in parallel
    const int saved = omp_get_max_threads();
    PolySoup one, many;
    omp_set_num_threads(1);
    ASSERT_EQ(Subdivide(in, 3, 30.0, one).status, 0);
    omp_set_num_threads(8);
    ASSERT_EQ(Subdivide(in, 3, 30.0, many).status, 0);
    omp_set_num_threads(saved);
    ExpectIdentical(one, many);
}

namespace {

// The faces of a mesh on vertices made at first use, one set per patch, so
// that patches repeat their corners along the seams as files built from
// patches do; with one patch, the mesh itself. Faces keep their order, and
// the first vertex at each place comes in the same order whatever the patches.
PolySoup Patches(const PolySoup& source, int (*patchOf)(const Point3& centroid)) {
    PolySoup cut;
    std::map<std::pair<int, int>, int> copies;  // (patch, vertex) -> vertex of cut
    for (int f = 0; source.next_F(f) == 0;) {
        const int* k = source.F(f).corners;
        Point3 centroid{0, 0, 0};
        for (int c = 0; c < 3; ++c) centroid = PointSum(centroid, source.V(k[c]).point());
        const int patch = patchOf ? patchOf(PointDivide(centroid, 3.0)) : 0;
        int ids[3];
        for (int c = 0; c < 3; ++c) {
            int& copy = copies[{patch, k[c]}];
            if (copy == 0) cut.cre_V(source.V(k[c]).point(), copy);
            ids[c] = copy;
        }
        AddFace(cut, {ids[0], ids[1], ids[2]});
    }
    return cut;
}

int Octant(const Point3& p) { return (p.x < 0 ? 1 : 0) + (p.y < 0 ? 2 : 0) + (p.z < 0 ? 4 : 0); }

// The side of a box [0,20]x[0,10]x[0,5] a face lies on, by its centroid.
int BoxSide(const Point3& p) {
    const double d[6] = {p.x, 20 - p.x, p.y, 10 - p.y, p.z, 5 - p.z};
    return static_cast<int>(std::min_element(d, d + 6) - d);
}

}  // namespace

// Vertices at one place count as one: a mesh cut into patches along smooth
// seams (a sphere) and along creases (a box) subdivides bit for bit as the
// whole mesh, so the seams stay closed.
TEST(NagataWrapper, PatchSeamsSubdivideAsTheWholeMesh) {
    struct Case {
        const char* name;
        void (*build)(PolySoup&);
        int (*patchOf)(const Point3&);
        int ndiv;
        double angle;
    };
    const Case cases[] = {
        {"sphere", [](PolySoup& m) { testsupport::MakeIcosphere(m, 2); }, Octant, 3, 30.0},
        {"sphere, wide angle", [](PolySoup& m) { testsupport::MakeIcosphere(m, 2); }, Octant, 2, 60.0},
        {"box", [](PolySoup& m) { testsupport::MakeNoisyBox(m, 3, 20, 10, 5, 0.3); }, BoxSide, 3, 30.0},
    };
    for (const Case& c : cases) {
        PolySoup source;
        c.build(source);
        PolySoup welded = Patches(source, nullptr), cut = Patches(source, c.patchOf);
        ASSERT_GT(cut.liveVertexCount(), welded.liveVertexCount()) << c.name;
        ASSERT_GT(testsupport::MeasureShape(cut).borderEdges, 0) << c.name;
        PolySoup outWelded, outCut;
        ASSERT_EQ(Subdivide(welded, c.ndiv, c.angle, outWelded).status, 0) << c.name;
        ASSERT_EQ(Subdivide(cut, c.ndiv, c.angle, outCut).status, 0) << c.name;
        ExpectIdentical(outWelded, outCut);
        EXPECT_EQ(testsupport::MeasureShape(outCut).borderEdges, 0) << c.name;
    }
}

// Degenerate faces give finite points; a face with a corner that is not
// finite is left out.
TEST(NagataWrapper, DegenerateInputGivesFiniteOutput) {
    PolySoup in;
    const int a = AddPoints(in, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}, {1, 1, 0.5}});
    int twin = 0;
    in.cre_V(Point3{1, 0, 0}, twin);  // same place as a + 1, another vertex
    AddFace(in, {a, a + 1, a + 2});
    AddFace(in, {a + 1, twin, a + 4});   // zero-length edge
    AddFace(in, {a, a + 1, a + 3});      // collinear corners
    AddFace(in, {a + 1, a + 4, a + 2});
    int bad = 0;
    in.cre_V(Point3{std::numeric_limits<double>::quiet_NaN(), 0, 0}, bad);
    AddFace(in, {a + 2, a + 4, bad});
    PolySoup out;
    ASSERT_EQ(Subdivide(in, 4, 30.0, out).status, 0);
    EXPECT_EQ(out.liveFaceCount(), 4 * 16);
    for (int v = 0; out.next_V(v) == 0;) {
        const Point3 p = out.V(v).point();
        EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << v;
    }
}
