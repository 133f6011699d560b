// The curved patch of one face: its edge curves, control net and samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "processing/NagataPatch.h"

using namespace Vornmesh;

namespace {

constexpr double kPi = 3.141592653589793;

Point3 Unit(Point3 p) {
    const double len = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    return Point3{p.x / len, p.y / len, p.z / len};
}

double Dist(const Point3& a, const Point3& b) {
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

bool Finite(const Point3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

bool SameBits(const Point3& a, const Point3& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Three points of the unit sphere near the north pole, with their exact normals.
struct SphereFace {
    Point3 p[3];
    Point3 n[3];
};

SphereFace OnSphere(Point3 a, Point3 b, Point3 c) {
    SphereFace f;
    f.p[0] = f.n[0] = Unit(a);
    f.p[1] = f.n[1] = Unit(b);
    f.p[2] = f.n[2] = Unit(c);
    return f;
}

}  // namespace

// An arc of the unit circle from angle -theta to +theta with radial normals:
// the handles are two thirds of the way to where the end tangents meet
// (tan(theta) away) up to 60 degrees, and 2d/3 beyond.
TEST(NagataPatch, EdgeHandlesOfACircularArcMatchTheHandValues) {
    struct Case {
        double degrees;
        double handle;  // expected distance from pA to c1
    };
    const Case cases[] = {
        {10.0, 2.0 / 3.0 * std::tan(10.0 * kPi / 180.0)},
        {30.0, 2.0 / 3.0 * std::tan(30.0 * kPi / 180.0)},
        {59.0, 2.0 / 3.0 * std::tan(59.0 * kPi / 180.0)},
        {70.0, 4.0 / 3.0 * std::sin(70.0 * kPi / 180.0)},  // beyond 60 degrees: 2d/3 with d = 2 sin(theta)
    };
    for (const Case& c : cases) {
        const double t = c.degrees * kPi / 180.0, s = std::sin(t), co = std::cos(t);
        const Point3 pA{-s, 0, co}, pB{s, 0, co};
        Point3 out[4];
        ASSERT_EQ(NagataPatch::edgeControlPoints(pA, pB, pA, pB, out), 0);
        EXPECT_TRUE(SameBits(out[0], pA));
        EXPECT_TRUE(SameBits(out[3], pB));
        // c1 leaves pA along the arc's tangent (cos t, 0, sin t), c2 arrives at pB mirrored.
        const Point3 expect1{-s + c.handle * co, 0, co + c.handle * s};
        const Point3 expect2{s - c.handle * co, 0, co + c.handle * s};
        EXPECT_LT(Dist(out[1], expect1), 1e-14) << c.degrees;
        EXPECT_LT(Dist(out[2], expect2), 1e-14) << c.degrees;
    }
}

// Normals that equal the face normal: tangent angle 0, clamped tangents,
// handles of a third, and the samples are the plane's regular grid.
TEST(NagataPatch, FlatNormalsGiveTheRegularPlanarGrid) {
    const Point3 p0{0.3, -1.0, 2.0}, p1{2.5, 0.2, 2.0}, p2{0.7, 1.9, 2.0};
    const Point3 up{0, 0, 1};
    for (int ndiv : {1, 2, 3, 5, 8}) {
        std::vector<Point3> buf(3 * ndiv * ndiv);
        ASSERT_EQ(NagataPatch::sample(p0, p1, p2, up, up, up, ndiv, buf.data()), 0);
        std::size_t k = 0;
        for (int i = 0; i < ndiv; ++i) {
            for (int j = 0; j < 2 * (ndiv - i) - 1; ++j) {
                // The grid point this corner stands for, by the row rule.
                const int pq[3][2] = {
                    {j % 2 == 0 ? j / 2 : (j + 1) / 2, j % 2 == 0 ? i : i + 1},
                    {j % 2 == 0 ? j / 2 + 1 : (j + 1) / 2 - 1, j % 2 == 0 ? i : i + 1},
                    {j % 2 == 0 ? j / 2 : (j + 1) / 2, j % 2 == 0 ? i + 1 : i}};
                for (int c = 0; c < 3; ++c, ++k) {
                    const double v = static_cast<double>(pq[c][0]) / ndiv, w = static_cast<double>(pq[c][1]) / ndiv;
                    const double u = 1.0 - v - w;
                    const Point3 linear{u * p0.x + v * p1.x + w * p2.x, u * p0.y + v * p1.y + w * p2.y,
                                        u * p0.z + v * p1.z + w * p2.z};
                    EXPECT_LT(Dist(buf[k], linear), 1e-13) << "ndiv " << ndiv << " corner " << k;
                }
            }
        }
        EXPECT_EQ(k, buf.size());
    }
}

TEST(NagataPatch, OneDivisionReproducesTheCornersExactly) {
    const SphereFace f = OnSphere({0.1, 0.2, 1}, {0.6, -0.1, 1}, {0.2, 0.7, 0.9});
    Point3 buf[3];
    ASSERT_EQ(NagataPatch::sample(f.p[0], f.p[1], f.p[2], f.n[0], f.n[1], f.n[2], 1, buf), 0);
    for (int c = 0; c < 3; ++c) EXPECT_TRUE(SameBits(buf[c], f.p[c])) << c;
}

// The wrapper samples each grid point once; the sample buffer holds the same bits.
TEST(NagataPatch, SampleBufferIsTheGridReadThroughTheCornerIndices) {
    const SphereFace f = OnSphere({0.1, 0.2, 1}, {0.6, -0.1, 1}, {0.2, 0.7, 0.9});
    for (int ndiv = 1; ndiv <= 7; ++ndiv) {
        std::vector<Point3> buf(3 * ndiv * ndiv), grid(NagataPatch::gridSize(ndiv));
        ASSERT_EQ(grid.size(), static_cast<std::size_t>((ndiv + 1) * (ndiv + 2) / 2));
        NagataPatch::sample(f.p[0], f.p[1], f.p[2], f.n[0], f.n[1], f.n[2], ndiv, buf.data());
        ASSERT_EQ(NagataPatch::sampleGridWithFallback(f.p, f.n, ndiv, grid.data()), 0);
        std::size_t k = 0;
        for (int i = 0; i < ndiv; ++i)
            for (int j = 0; j < 2 * (ndiv - i) - 1; ++j)
                for (int c = 0; c < 3; ++c, ++k)
                    EXPECT_TRUE(SameBits(buf[k], grid[NagataPatch::cornerGridIndex(i, j, c, ndiv)]))
                        << "ndiv " << ndiv << " point " << k;
        // Every sub-triangle keeps the parent's orientation (normals point outward here).
        for (std::size_t t = 0; t < buf.size(); t += 3) {
            const Point3 a = buf[t], b = buf[t + 1], c = buf[t + 2];
            const Point3 e1{b.x - a.x, b.y - a.y, b.z - a.z}, e2{c.x - a.x, c.y - a.y, c.z - a.z};
            const Point3 n{e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
            EXPECT_GT(n.x * a.x + n.y * a.y + n.z * a.z, 0.0) << "ndiv " << ndiv << " triangle " << t / 3;
        }
    }
}

// Two faces of a smooth surface that share an edge compute the same curve
// for it, whichever corners the edge joins in each face.
TEST(NagataPatch, SharedEdgeAgreesFromBothFaces) {
    const Point3 a = Unit({0.1, 0.2, 1}), b = Unit({0.7, -0.1, 0.8}), c = Unit({0.2, 0.8, 0.9}),
                 d = Unit({0.8, 0.5, 0.6});
    // Face 1 is (a, b, c); face 2 holds b then a in each of its three edge slots.
    const Point3 face2[3][3] = {{b, a, d}, {d, b, a}, {a, d, b}};
    const int slots[3][2] = {{0, 1}, {1, 2}, {2, 0}};  // where b and a sit in face 2
    NagataPatch net1;
    const Point3 p1[3] = {a, b, c};
    NagataPatch::controlNet(p1, p1, net1);  // on the unit sphere the normal is the point
    for (int k = 0; k < 3; ++k) {
        NagataPatch net2;
        NagataPatch::controlNet(face2[k], face2[k], net2);
        for (int s = 0; s <= 10; ++s) {
            const double t = s / 10.0;
            const Point3 on1 = NagataPatch::evaluate(1 - t, t, 0, net1);  // a to b
            double bc[3] = {0, 0, 0};
            bc[slots[k][0]] = t;        // weight of b
            bc[slots[k][1]] = 1 - t;    // weight of a
            const Point3 on2 = NagataPatch::evaluate(bc[0], bc[1], bc[2], net2);
            EXPECT_LT(Dist(on1, on2), 1e-12) << "layout " << k << " t " << t;
        }
    }
}

// One edge sampled on its own: exact ends, the patch's own edge points where
// the patch runs the same way, the same curve from the other end, and the
// evenly spaced chord when asked for straight.
TEST(NagataPatch, EdgeSamplesAreThePatchEdgeFromEitherEnd) {
    const SphereFace f = OnSphere({0.1, 0.2, 1}, {0.7, -0.1, 0.8}, {0.2, 0.8, 0.9});
    for (int ndiv : {1, 2, 5, 49}) {
        std::vector<Point3> grid(NagataPatch::gridSize(ndiv)), ab(ndiv + 1), ba(ndiv + 1), line(ndiv + 1);
        ASSERT_EQ(NagataPatch::sampleGridWithFallback(f.p, f.n, ndiv, grid.data()), 0);
        ASSERT_EQ(NagataPatch::sampleEdge(f.p[0], f.p[1], f.n[0], f.n[1], false, ndiv, ab.data()), 0);
        ASSERT_EQ(NagataPatch::sampleEdge(f.p[1], f.p[0], f.n[1], f.n[0], false, ndiv, ba.data()), 0);
        ASSERT_EQ(NagataPatch::sampleEdge(f.p[0], f.p[1], f.n[0], f.n[1], true, ndiv, line.data()), 0);
        EXPECT_TRUE(SameBits(ab[0], f.p[0]) && SameBits(ab[ndiv], f.p[1]));
        EXPECT_TRUE(SameBits(ba[0], f.p[1]) && SameBits(ba[ndiv], f.p[0]));
        for (int k = 0; k <= ndiv; ++k) {
            // The far corner of the patch is off by rounding for some ndiv (49·(1/49) < 1); the edge ends exactly.
            const Point3 onPatch = grid[NagataPatch::edgeGridIndex(0, k, ndiv)];
            if (k < ndiv)
                EXPECT_TRUE(SameBits(ab[k], onPatch)) << ndiv << " " << k;
            else
                EXPECT_LT(Dist(ab[k], onPatch), 1e-15) << ndiv;
            EXPECT_LT(Dist(ab[k], ba[ndiv - k]), 1e-14) << ndiv << " " << k;
            const double t = static_cast<double>(k) / ndiv;
            const Point3 chord{f.p[0].x + t * (f.p[1].x - f.p[0].x), f.p[0].y + t * (f.p[1].y - f.p[0].y),
                               f.p[0].z + t * (f.p[1].z - f.p[0].z)};
            EXPECT_LT(Dist(line[k], chord), 1e-15) << ndiv << " " << k;
        }
        if (ndiv > 1) {
            EXPECT_GT(Dist(ab[ndiv / 2], line[ndiv / 2]), 1e-3);  // the curve bulges off the chord
        }
    }
    // No curve for a normal along the edge: straight (status 1); ends that are
    // not finite cannot be sampled.
    std::vector<Point3> out(5);
    const Point3 along = Unit(PointDifference(f.p[1], f.p[0]));
    EXPECT_EQ(NagataPatch::sampleEdge(f.p[0], f.p[1], along, f.n[1], false, 4, out.data()), 1);
    for (const Point3& q : out) EXPECT_TRUE(Finite(q));
    const Point3 inf{std::numeric_limits<double>::infinity(), 0, 0};
    EXPECT_EQ(NagataPatch::sampleEdge(inf, f.p[1], f.n[0], f.n[1], false, 4, out.data()), -1);
}

// An edge named straight runs along its chord in the patch; the other two
// edges keep their curves bit for bit.
TEST(NagataPatch, StraightEdgeOfTheNetIsTheChord) {
    const SphereFace f = OnSphere({0.1, 0.2, 1}, {0.7, -0.1, 0.8}, {0.2, 0.8, 0.9});
    const int ndiv = 6;
    for (int e = 0; e < 3; ++e) {
        bool straight[3] = {false, false, false};
        straight[e] = true;
        std::vector<Point3> curved(NagataPatch::gridSize(ndiv)), mixed(curved.size()), line(ndiv + 1);
        NagataPatch::sampleGridWithFallback(f.p, f.n, ndiv, curved.data());
        ASSERT_EQ(NagataPatch::sampleGridWithFallback(f.p, f.n, ndiv, mixed.data(), straight), 0);
        const int a = NagataPatch::edgeEnds[e][0], b = NagataPatch::edgeEnds[e][1];
        NagataPatch::sampleEdge(f.p[a], f.p[b], f.n[a], f.n[b], true, ndiv, line.data());
        for (int other = 0; other < 3; ++other)
            for (int k = 0; k <= ndiv; ++k) {
                const std::size_t g = NagataPatch::edgeGridIndex(other, k, ndiv);
                if (other == e)
                    EXPECT_LT(Dist(mixed[g], line[k]), 1e-15) << e << " " << k;
                else
                    EXPECT_TRUE(SameBits(mixed[g], curved[g])) << e << " " << other << " " << k;
            }
    }
}

// Zero-length edges, normals along an edge, zero or NaN normals: the edge is
// made straight and every sample is finite.
TEST(NagataPatch, DegenerateEdgesFallBackToTheStraightEdge) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Point3 p0{0, 0, 0}, p1{1, 0, 0}, p2{0, 1, 0}, up{0, 0, 1};
    struct Case {
        const char* name;
        Point3 p[3];
        Point3 n[3];
    };
    const Case cases[] = {
        {"zero-length edge", {p0, p0, p2}, {up, up, up}},
        {"normal along the edge", {p0, p1, p2}, {Point3{1, 0, 0}, up, up}},
        {"normal against the edge", {p0, p1, p2}, {Point3{-1, 0, 0}, up, up}},
        {"zero normal", {p0, p1, p2}, {Point3{0, 0, 0}, up, up}},
        {"NaN normal", {p0, p1, p2}, {Point3{nan, 0, 1}, up, up}},
        {"all corners equal", {p1, p1, p1}, {up, up, up}},
        {"collinear corners", {p0, p1, Point3{2, 0, 0}}, {up, up, up}},
    };
    for (const Case& c : cases) {
        for (int ndiv : {1, 4}) {
            std::vector<Point3> buf(3 * ndiv * ndiv);
            EXPECT_GE(NagataPatch::sample(c.p[0], c.p[1], c.p[2], c.n[0], c.n[1], c.n[2], ndiv, buf.data()), 0);
            for (const Point3& q : buf) EXPECT_TRUE(Finite(q)) << c.name;
        }
    }
    // The straight edge has its control points at the thirds.
    Point3 out[4];
    EXPECT_EQ(NagataPatch::edgeControlPoints(p0, Point3{3, 0, 0}, Point3{1, 0, 0}, up, out), 1);
    EXPECT_TRUE(SameBits(out[1], (Point3{1, 0, 0})));
    EXPECT_TRUE(SameBits(out[2], (Point3{2, 0, 0})));
    EXPECT_EQ(NagataPatch::edgeControlPoints(p1, p1, up, up, out), 1);
    for (const Point3& q : out) EXPECT_TRUE(SameBits(q, p1));
}

// A curved patch that overflows is sampled flat; corners that are not finite
// cannot be sampled at all.
TEST(NagataPatch, NonFiniteSamplesFallBackToTheFlatPatch) {
    const double big = 1e308, inf = std::numeric_limits<double>::infinity();
    const Point3 up{0, 0, 1}, tilt = Unit({1, 1, 1});
    const Point3 p[3] = {{-big, 0, 0}, {big, 0, 0}, {0, big, 0}};
    const Point3 n[3] = {tilt, up, up};
    std::vector<Point3> grid(NagataPatch::gridSize(4));
    const int status = NagataPatch::sampleGridWithFallback(p, n, 4, grid.data());
    EXPECT_GE(status, 0);
    for (const Point3& q : grid) EXPECT_TRUE(Finite(q));

    const Point3 bad[3] = {{inf, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    const Point3 flat[3] = {up, up, up};
    EXPECT_EQ(NagataPatch::sampleGridWithFallback(bad, flat, 3, grid.data()), -1);
    std::vector<Point3> buf(3 * 9);
    EXPECT_EQ(NagataPatch::sample(bad[0], bad[1], bad[2], up, up, up, 3, buf.data()), -1);
}

TEST(NagataPatch, NoDivisionsWriteNothing) {
    Point3 guard{7, 7, 7};
    const Point3 up{0, 0, 1};
    EXPECT_EQ(NagataPatch::sample(Point3{0, 0, 0}, Point3{1, 0, 0}, Point3{0, 1, 0}, up, up, up, 0, &guard), 0);
    EXPECT_EQ(NagataPatch::sample(Point3{0, 0, 0}, Point3{1, 0, 0}, Point3{0, 1, 0}, up, up, up, -2, &guard), 0);
    EXPECT_TRUE(SameBits(guard, (Point3{7, 7, 7})));
    EXPECT_EQ(NagataPatch::gridSize(0), 0u);
}
