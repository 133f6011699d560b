// Cached face normals and areas, vertex normals, bulk refresh, measures.
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "TestMeshes.h"
#include "mesh/PolySoup.h"

using namespace Vornmesh;
using testsupport::AddFace;
using testsupport::AddPoints;

namespace {

// Compares each component with an absolute tolerance; passing 0.0 demands exact equality.
void ExpectPointNear(const Point3& got, const Point3& want, double tol = 1e-12) {
    EXPECT_NEAR(got.x, want.x, tol);
    EXPECT_NEAR(got.y, want.y, tol);
    EXPECT_NEAR(got.z, want.z, tol);
}

// True only for a finite vector whose length is within 1e-12 of 1, so a zero or NaN normal fails.
bool IsUnit(const Point3& p) {
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) &&
           std::fabs(std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z) - 1.0) < 1e-12;
}

// Regular octahedron on the unit axes, faces outward.
void MakeOctahedron(PolySoup& m) {
    const int v = AddPoints(m, {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}});
    const int px = v, nx = v + 1, py = v + 2, ny = v + 3, pz = v + 4, nz = v + 5;
    // Each face is wound counter-clockwise seen from outside. For px, py, pz the cross product of
    // (py-px) and (pz-px) is (1,1,1).
    AddFace(m, {px, py, pz});
    AddFace(m, {py, nx, pz});
    AddFace(m, {nx, ny, pz});
    AddFace(m, {ny, px, pz});
    AddFace(m, {py, px, nz});
    AddFace(m, {nx, py, nz});
    AddFace(m, {ny, nx, nz});
    AddFace(m, {px, ny, nz});
}

// A grid with a deterministic bumpy height, so every normal differs.
void MakeBumpyGrid(PolySoup& m, int n) {
    testsupport::MakeGrid(m, n, n, 0.5);
    for (int id = 0; m.next_V(id) == 0;) {
        PolyVertex& v = m.V(id);
        // On top of the sine-cosine bump, id % 7 adds up to 0.06 that depends on the vertex id
        // rather than its position.
        v.z = 0.3 * std::sin(1.7 * v.x) * std::cos(2.3 * v.y) + 0.01 * (id % 7);
    }
}

}  // namespace

namespace {

struct FaceCase {
    const char* name;
    std::vector<Point3> pts;
    Point3 normal;
    double area;
    double height;
};

}  // namespace

// Height needs tracing; each expected value equals twice the area over the longest side. For the
// unit right triangle that is 1/√2. For the 2 by 1 rectangle the corners (0,0), (2,0), (2,1) form
// a triangle of area 1 whose longest side is √5, giving 2/√5.
TEST(FaceGeometry, HandComputedNormalAreaHeight) {
    const double r2 = std::sqrt(2.0);
    const std::vector<FaceCase> cases = {
        {"unit right triangle", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 0, 1}, 0.5, 1.0 / r2},
        {"triangle in the yz plane", {{0, 0, 0}, {0, 2, 0}, {0, 0, 2}}, {1, 0, 0}, 2.0, r2},
        {"reversed order flips the normal", {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {0, 0, -1}, 0.5, 1.0 / r2},
        // Height of a quadrilateral uses only its first three corners.
        {"unit square quadrilateral", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {0, 0, 1}, 1.0, 1.0 / r2},
        {"2 by 1 rectangle", {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}}, {0, 0, 1}, 2.0, 2.0 / std::sqrt(5.0)},
    };
    for (const FaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        PolySoup m;
        std::vector<int> ids;
        for (const Point3& p : c.pts) {
            int id = 0;
            // cre_V writes the new vertex's id into id.
            m.cre_V(p, id);
            ids.push_back(id);
        }
        int f = 0;
        ASSERT_EQ(m.add_F(f, 0, ids), 0);
        Point3 n;
        EXPECT_EQ(m.inq_F_N(n, f, false), 0);
        ExpectPointNear(n, c.normal);
        double area = 0;
        EXPECT_EQ(m.inq_F_A(f, area, false), 0);
        EXPECT_NEAR(area, c.area, 1e-12);
        double h = 0;
        EXPECT_EQ(m.FaceHeight(f, h), 0);
        EXPECT_NEAR(h, c.height, 1e-12);
        // CalcFaceArea with true recomputes from the corners, so it must agree with the value
        // inq_F_A returned.
        EXPECT_NEAR(m.CalcFaceArea(f, true), c.area, 1e-12);
    }
}

// Three collinear corners give a zero cross product. inq_F_N returns 1 and stores the zero vector
// unnormalised; a second call finds that cache and returns 0. The face's height is 0 too.
TEST(FaceGeometry, DegenerateNormalIsStoredUnnormalised) {
    PolySoup m;
    const int v = AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    const int f = AddFace(m, {v, v + 1, v + 2});
    Point3 n{9, 9, 9};
    EXPECT_EQ(m.inq_F_N(n, f, false), 1);
    ExpectPointNear(n, {0, 0, 0}, 0.0);
    ASSERT_NE(m.F(f).normal, nullptr);
    // The cached zero vector comes back as a plain success.
    n = Point3{9, 9, 9};
    EXPECT_EQ(m.inq_F_N(n, f, false), 0);
    ExpectPointNear(n, {0, 0, 0}, 0.0);
    double h = -1;
    EXPECT_EQ(m.FaceHeight(f, h), 0);
    EXPECT_EQ(h, 0.0);
}

// With false as the last argument, a cached value is used where one exists, so moved corners go
// unseen; with true it is recomputed. After the move, corners (0,0,0), (2,0,0), (0,0,-2) give the
// cross product (0,4,0): normal (0,1,0), area 2.
TEST(FaceGeometry, CacheIsReadUntilRecomputed) {
    PolySoup m;
    const int v = AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    const int f = AddFace(m, {v, v + 1, v + 2});
    Point3 n;
    double area = 0;
    // Calc* never store.
    m.CalcFaceNormal(n, f, false);
    EXPECT_EQ(m.CalcFaceArea(f, false), 0.5);
    EXPECT_EQ(m.F(f).normal, nullptr);
    EXPECT_EQ(m.F(f).area, nullptr);

    ASSERT_EQ(m.inq_F_N(n, f, false), 0);
    ASSERT_EQ(m.inq_F_A(f, area, false), 0);
    // Turn the triangle into the xz plane, doubled in size.
    m.V(v + 2).y = 0;
    m.V(v + 2).z = -2;
    m.V(v + 1).x = 2;

    m.inq_F_N(n, f, false);
    ExpectPointNear(n, {0, 0, 1});
    m.inq_F_A(f, area, false);
    EXPECT_EQ(area, 0.5);
    ExpectPointNear(m.CalcFaceNormal(n, f, false), {0, 0, 1});
    ExpectPointNear(m.CalcFaceNormal(n, f, true), {0, 1, 0});
    EXPECT_EQ(m.CalcFaceArea(f, true), 2.0);
    EXPECT_EQ(*m.F(f).area, 0.5);  // recomputing Calc* left the cache alone

    // Only the inq_F forms with true overwrite the cache.
    m.inq_F_N(n, f, true);
    ExpectPointNear(n, {0, 1, 0});
    ExpectPointNear(*m.F(f).normal, {0, 1, 0});
    m.inq_F_A(f, area, true);
    EXPECT_EQ(*m.F(f).area, 2.0);
}

TEST(FaceGeometry, InvalidFaceIdsAreRefusedWithoutReading) {
    PolySoup m;
    testsupport::MakeTetrahedron(m);
    m.del_F(2);
    // Face 0, negative ids, the deleted face 2 and ids at or beyond faceTableSize are each refused
    // with -1, and the outputs keep their 7s.
    for (int bad : {0, -1, -100000, 2, m.faceTableSize(), m.faceTableSize() + 5}) {
        SCOPED_TRACE(bad);
        Point3 n{7, 7, 7};
        double a = 7, h = 7;
        EXPECT_EQ(m.inq_F_N(n, bad, true), -1);
        EXPECT_EQ(m.inq_F_A(bad, a, true), -1);
        EXPECT_EQ(m.FaceHeight(bad, h), -1);
        EXPECT_EQ(n.x, 7.0);
        EXPECT_EQ(a, 7.0);
        EXPECT_EQ(h, 7.0);
    }
    // The unchecked forms still never read outside the table.
    Point3 n;
    // The Calc forms return values rather than codes: a bad face gives area 0, and a bad vertex id
    // still yields a unit normal.
    m.CalcFaceNormal(n, -3, true);
    EXPECT_EQ(m.CalcFaceArea(-3, true), 0.0);
    EXPECT_EQ(m.CalcFaceArea(m.faceTableSize(), true), 0.0);
    EXPECT_TRUE(IsUnit(m.CalcVertexNormal(3, n, -1, true)));
    EXPECT_TRUE(IsUnit(m.CalcVertexNormal(3, n, m.vertexTableSize(), true)));
}

TEST(VertexNormals, SymmetricAndFlatNeighbourhoods) {
    PolySoup oct;
    MakeOctahedron(oct);
    PolySoup grid;
    testsupport::MakeGrid(grid, 3, 3);
    // Octahedron ids start at 1, so vertex 5 is the +z apex and vertex 2 the -x corner. The four
    // faces round each are symmetric, so every weighting gives the axis.
    for (int w : {1, 2, 3, 7}) {
        SCOPED_TRACE(w);
        Point3 n;
        // The apex of an octahedron: four symmetric faces.
        ExpectPointNear(oct.CalcVertexNormal(w, n, 5, true), {0, 0, 1});
        ExpectPointNear(oct.CalcVertexNormal(w, n, 2, true), {-1, 0, 0});
        // CalcVertexNormal with true also stores the result in the vertex's cache.
        ExpectPointNear(*oct.V(2).normal, {-1, 0, 0});
        for (int v = 0; grid.next_V(v) == 0;) ExpectPointNear(grid.CalcVertexNormal(w, n, v, true), {0, 0, 1});
    }
}

TEST(VertexNormals, ClosedConvexMeshPointsOutward) {
    PolySoup m;
    testsupport::MakeCube(m, 2.0, -1.0, -1.0, -1.0);
    for (int w : {1, 2, 3}) {
        for (int v = 0; m.next_V(v) == 0;) {
            Point3 n;
            m.CalcVertexNormal(w, n, v, true);
            const PolyVertex& p = m.V(v);
            EXPECT_TRUE(IsUnit(n));
            // A dot product with the vertex position serves as the outward test, which holds only
            // because this cube encloses the origin.
            EXPECT_GT(n.x * p.x + n.y * p.y + n.z * p.z, 0.5) << "vertex " << v << " weighting " << w;
        }
    }
}

namespace {

struct DegenerateFan {
    const char* name;
    std::vector<Point3> pts;             // vertex 1 is the one asked about
    std::vector<std::vector<int>> faces;  // offsets into pts, +1
    Point3 expected;
};

}  // namespace

// Each case makes the usual weighted sum vanish. The routine must still return a finite unit
// vector, cache it bit for bit, and under weighting 3 match the expected direction. In the last
// case the face (0,0,0), (1,0,0), (1,0,1e-20) has the cross product (0,-1e-20,0), whose direction
// is the expected (0,-1,0).
TEST(VertexNormals, DegenerateFacesStillGiveAUnitVector) {
    const std::vector<DegenerateFan> cases = {
        // Collinear corners with long edges: the corner product is zero although
        // the edge-length product is not.
        {"collinear sliver", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{1, 2, 3}}, {0, 0, 1}},
        {"two collinear slivers", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 3, 0}, {0, 5, 0}}, {{1, 2, 3}, {1, 4, 5}},
         {0, 0, 1}},
        // A second vertex at the same point: every edge at the vertex has length 0.
        {"coincident corner", {{1, 1, 1}, {1, 1, 1}, {4, 0, 0}}, {{1, 2, 3}}, {0, 0, 1}},
        {"all corners coincide", {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, {{1, 2, 3}}, {0, 0, 1}},
        // A hair-thin face is the largest one; its corner gives the direction.
        {"largest face of a degenerate fan",
         {{0, 0, 0}, {-1, 0, 0}, {-2, 0, 0}, {1, 0, 0}, {1, 0, 1e-20}},
         {{1, 2, 3}, {1, 4, 5}},
         {0, -1, 0}},
    };
    for (const DegenerateFan& c : cases) {
        SCOPED_TRACE(c.name);
        PolySoup m;
        std::vector<int> ids;
        for (const Point3& p : c.pts) {
            int id = 0;
            m.cre_V(p, id);
            ids.push_back(id);
        }
        // Face entries are 1-based, hence the -1 when indexing ids.
        for (const auto& f : c.faces) AddFace(m, {ids[f[0] - 1], ids[f[1] - 1], ids[f[2] - 1]});
        for (int w : {1, 2, 3}) {
            SCOPED_TRACE(w);
            // Clearing first stops each weighting from reading the normal the previous weighting
            // cached.
            m.ClearVertexCaches();
            Point3 n;
            m.CalcVertexNormal(w, n, ids[0], true);
            EXPECT_TRUE(IsUnit(n)) << n.x << " " << n.y << " " << n.z;
            if (w == 3) ExpectPointNear(n, c.expected);
            ASSERT_NE(m.V(ids[0]).normal, nullptr);
            EXPECT_EQ(std::memcmp(m.V(ids[0]).normal.get(), &n, sizeof n), 0);
        }
    }
}

// An isolated vertex and two deleted faces check that the bulk loops skip records.
// UpdateVertexNormals before any face cache exists returns -3 and writes nothing.
TEST(BulkLoops, RefreshEveryLiveRecordAndSkipTheRest) {
    PolySoup m;
    MakeBumpyGrid(m, 6);
    int lonely = 0;
    m.cre_V({50, 50, 50}, lonely);
    m.del_F(5);
    m.del_F(17);

    EXPECT_EQ(m.UpdateVertexNormals(1), -3);
    for (int v = 0; m.next_V(v) == 0;) EXPECT_EQ(m.V(v).normal, nullptr);

    ASSERT_EQ(m.UpdateFaceNormals(), 0);
    ASSERT_EQ(m.UpdateFaceAreas(), 0);
    // Face ids start at 1, so the table walk begins there.
    for (int f = 1; f < m.faceTableSize(); ++f) {
        if (f == 5 || f == 17) {
            EXPECT_EQ(m.F(f).normal, nullptr);
            EXPECT_EQ(m.F(f).area, nullptr);
            continue;
        }
        ASSERT_NE(m.F(f).normal, nullptr);
        Point3 n;
        m.CalcFaceNormal(n, f, true);
        EXPECT_EQ(std::memcmp(m.F(f).normal.get(), &n, sizeof n), 0);
        EXPECT_EQ(*m.F(f).area, m.CalcFaceArea(f, true));
    }

    for (int w : {2, 3}) {
        m.ClearVertexCaches();
        ASSERT_EQ(m.UpdateVertexNormals(w), 0);
        // The lonely vertex touches no face, so it gets no normal; every other normal must be unit
        // length and tilt upward.
        EXPECT_EQ(m.V(lonely).normal, nullptr);
        for (int v = 0; m.next_V(v) == 0;) {
            if (v == lonely) continue;
            ASSERT_NE(m.V(v).normal, nullptr);
            EXPECT_TRUE(IsUnit(*m.V(v).normal));
            EXPECT_GT(m.V(v).normal->z, 0.0);
        }
    }
}

// Vertex normals are computed from the faces without filling the face caches. Once the caches
// exist the loop reads them: overwriting every face normal with (1,0,0) makes every vertex normal
// (1,0,0).
TEST(BulkLoops, VertexLoopReadsButNeverWritesFaceCaches) {
    PolySoup m;
    MakeBumpyGrid(m, 4);
    ASSERT_EQ(m.UpdateVertexNormals(2), 0);
    for (int f = 0; m.next_F(f) == 0;) {
        EXPECT_EQ(m.F(f).normal, nullptr);
        EXPECT_EQ(m.F(f).area, nullptr);
    }
    // With stale cached face normals the vertex loop uses the cached values.
    ASSERT_EQ(m.UpdateFaceNormals(), 0);
    ASSERT_EQ(m.UpdateFaceAreas(), 0);
    for (int f = 0; m.next_F(f) == 0;) *m.F(f).normal = Point3{1, 0, 0};
    ASSERT_EQ(m.UpdateVertexNormals(2), 0);
    for (int v = 0; m.next_V(v) == 0;) ExpectPointNear(*m.V(v).normal, {1, 0, 0});
}

namespace {

// Flattens every face normal and area, then each vertex normal present, into one vector in id
// order for exact comparison. It reads the face caches without a null check, so the face loops
// must have run first.
std::vector<double> CacheBytes(const PolySoup& m) {
    std::vector<double> out;
    for (int f = 0; m.next_F(f) == 0;) {
        const PolyFace& r = m.F(f);
        out.insert(out.end(), {r.normal->x, r.normal->y, r.normal->z, *r.area});
    }
    for (int v = 0; m.next_V(v) == 0;) {
        const PolyVertex& r = m.V(v);
        if (r.normal) out.insert(out.end(), {r.normal->x, r.normal->y, r.normal->z});
    }
    return out;
}

// Clears every cache, reruns the three bulk loops at the given thread count, restores the previous
// OpenMP limit, and returns the flattened caches.
std::vector<double> RunAllLoops(PolySoup& m, int threads, int weighting) {
    const int saved = omp_get_max_threads();
    omp_set_num_threads(threads);
    m.ClearFaceCaches();
    m.ClearVertexCaches();
    EXPECT_EQ(m.UpdateFaceNormals(), 0);
    EXPECT_EQ(m.UpdateFaceAreas(), 0);
    EXPECT_EQ(m.UpdateVertexNormals(weighting), 0);
    omp_set_num_threads(saved);
    return CacheBytes(m);
}

}  // namespace

TEST(BulkLoops, ResultsDoNotDependOnThreadCount) {
    PolySoup m;
    MakeBumpyGrid(m, 60);
    m.del_F(100);
    for (int w : {2, 3}) {
        const std::vector<double> one = RunAllLoops(m, 1, w);
        const std::vector<double> eight = RunAllLoops(m, 8, w);
        ASSERT_EQ(one.size(), eight.size());
        // memcmp demands bit-identical results, so any change in summation order across threads
        // would fail here.
        EXPECT_EQ(std::memcmp(one.data(), eight.data(), one.size() * sizeof(double)), 0);
    }
}

TEST(Measures, BoxAndCentroidOfLayers) {
    PolySoup m;
    const int l1 = m.add_L("one");
    const int l2 = m.add_L("empty");
    const int l3 = m.add_L("gone");
    const int v = AddPoints(m, {{0, 0, 0}, {2, 0, 0}, {0, 4, 0}, {1, 1, 6}, {-9, -9, -9}, {3, 3, 3}});
    AddFace(m, {v, v + 1, v + 2}, l1);
    AddFace(m, {v + 1, v + 3, v + 2});
    AddFace(m, {v + 5, v + 1, v + 3}, l3);
    m.del_L(l3);
    // v + 4 has no face and never counts.

    Point3 lo, hi, c;
    // Layer 0 takes every face. The five vertices used by faces, each counted once, sum to
    // (6,8,9), so the centroid is that sum over 5. v+5 still counts although its face's layer was
    // deleted, and it supplies the box's x of 3.
    ASSERT_EQ(m.BoundingBox(lo, hi, 0), 0);
    ExpectPointNear(lo, {0, 0, 0}, 0.0);
    ExpectPointNear(hi, {3, 4, 6}, 0.0);
    ASSERT_EQ(m.Centroid(0, c), 0);
    ExpectPointNear(c, {6.0 / 5, 8.0 / 5, 9.0 / 5});

    // Layer l1 has only the first face, so its centroid is the mean of (0,0,0), (2,0,0) and
    // (0,4,0).
    ASSERT_EQ(m.BoundingBox(lo, hi, l1), 0);
    ExpectPointNear(lo, {0, 0, 0}, 0.0);
    ExpectPointNear(hi, {2, 4, 0}, 0.0);
    ASSERT_EQ(m.Centroid(l1, c), 0);
    ExpectPointNear(c, {2.0 / 3, 4.0 / 3, 0});

    // Outputs preset to 5 show that an empty layer returns 0 and writes zeros.
    lo = hi = c = Point3{5, 5, 5};
    EXPECT_EQ(m.BoundingBox(lo, hi, l2), 0);
    EXPECT_EQ(m.Centroid(l2, c), 0);
    for (const Point3& p : {lo, hi, c}) ExpectPointNear(p, {0, 0, 0}, 0.0);

    // A deleted, negative or unknown layer returns -1, yet Centroid still zeroes its output.
    for (int bad : {l3, -1, 99}) {
        SCOPED_TRACE(bad);
        c = Point3{5, 5, 5};
        EXPECT_EQ(m.BoundingBox(lo, hi, bad), -1);
        EXPECT_EQ(m.Centroid(bad, c), -1);
        ExpectPointNear(c, {0, 0, 0}, 0.0);
    }

    // An empty soup is not an error: both calls return 0 with zeroed outputs.
    PolySoup empty;
    EXPECT_EQ(empty.BoundingBox(lo, hi, 0), 0);
    EXPECT_EQ(empty.Centroid(0, c), 0);
    ExpectPointNear(hi, {0, 0, 0}, 0.0);
}
