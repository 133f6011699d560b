// The feature-preserving smoother: construction, the run and its stop test,
// progress lines, held creases, and the guards against bad steps.
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "AllocFail.h"
#include "TestMeshes.h"
#include "processing/SmoothSettings.h"
#include "processing/TensorSmoother.h"

using namespace Vornmesh;
using testsupport::AddFace;
using testsupport::AddPoints;

namespace {

// Restores the process-wide settings after each test.
class SettingsGuard {
public:
    SettingsGuard() : saved_(TheSmoothSettings()) {}
    ~SettingsGuard() { TheSmoothSettings() = saved_; }

private:
    SmoothSettings saved_;
};

// Closed noisy cube of side `size`, n x n squares a side.
void MakeNoisyCube(PolySoup& m, int n, double size, double noise) {
    testsupport::MakeNoisyBox(m, n, size, size, size, noise);
}

std::vector<Point3> Positions(const PolySoup& m) {
    std::vector<Point3> out;
    for (int v = 0; m.next_V(v) == 0;) out.push_back(m.V(v).point());
    return out;
}

bool SameBytes(const std::vector<Point3>& a, const std::vector<Point3>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Point3)) == 0;
}

bool SameTensor(const VertexTensor& a, const VertexTensor& b) {
    return std::memcmp(a.tensor, b.tensor, sizeof a.tensor) == 0;
}

// Runs the smoother with the current settings; returns its iteration count
// and what it wrote to standard output.
int Smooth(PolySoup& m, std::string* out = nullptr) {
    testing::internal::CaptureStdout();
    int k;
    {
        TensorSmoother s(m);
        k = s.smooth();
    }
    const std::string text = testing::internal::GetCapturedStdout();
    if (out) *out = text;
    return k;
}

// Mean distance of the top side's inner vertices from its plane z = 10.
double Flatness(const PolySoup& m) {
    double sum = 0;
    int n = 0;
    for (int v = 0; m.next_V(v) == 0;) {
        const Point3 p = m.V(v).point();
        const double dz = std::fabs(p.z - 10.0);
        if (p.x > 2 && p.x < 8 && p.y > 2 && p.y < 8 && dz < 1) {
            sum += dz;
            ++n;
        }
    }
    return n ? sum / n : 0.0;
}

std::string ProgressLines(int count) {
    std::string s;
    for (int i = 1; i <= count; ++i) s += "/p:" + std::to_string(10 * i) + "% \x8F\x88\x97\x9D...\n";
    return s;
}

}  // namespace

TEST(TensorSmoother, ConstructionTakesTheSettings) {
    SettingsGuard guard;
    PolySoup m;
    MakeNoisyCube(m, 4, 10.0, 0.2);
    double mean = 0;
    ASSERT_EQ(m.MeanEdgeLength(mean, nullptr, nullptr), 0);
    TheSmoothSettings().edgeLengthMultiplier = 2.5;
    TensorSmoother s(m);
    EXPECT_EQ(s.sigma(), mean * 2.5);
    for (int v = 0; m.next_V(v) == 0;) {
        EXPECT_EQ(s.stepSizeOf(v), 0.276281640625) << v;  // 0.725^4
        const VertexTensor t(m, v, TheSmoothSettings().saliencyWeight);
        const VertexTensor held = s.tensorOf(v);
        EXPECT_EQ(held.type, t.type);
        EXPECT_TRUE(SameTensor(held, t)) << v;
        EXPECT_EQ(s.typeOf(v), t.type);
        const Point3 d = s.displacementOf(v);
        EXPECT_EQ(d.x, 0.0);
    }
    // The refreshed caches: face normals and area-weighted vertex normals.
    for (int f = 0; m.next_F(f) == 0;) ASSERT_TRUE(m.F(f).normal != nullptr);
    for (int v = 0; m.next_V(v) == 0;) ASSERT_TRUE(m.V(v).normal != nullptr);
}

TEST(TensorSmoother, PlanarMeshDoesNotMove) {
    SettingsGuard guard;
    PolySoup m;
    testsupport::MakeGrid(m, 12, 9, 0.5);
    const std::vector<Point3> before = Positions(m);
    std::string out;
    // The first iteration always runs (the previous energy starts at -1e50);
    // the second sees the same zero energy and stops.
    EXPECT_EQ(Smooth(m, &out), 1);
    EXPECT_EQ(out, "");
    EXPECT_TRUE(SameBytes(before, Positions(m)));
}

TEST(TensorSmoother, NoIterationsMeansNoChange) {
    SettingsGuard guard;
    for (int n : {0, -4}) {
        TheSmoothSettings().maxIterations = n;
        PolySoup m;
        MakeNoisyCube(m, 4, 10.0, 0.3);
        const std::vector<Point3> before = Positions(m);
        std::string out;
        EXPECT_EQ(Smooth(m, &out), 0);
        EXPECT_EQ(out, "");
        EXPECT_TRUE(SameBytes(before, Positions(m)));
    }
}

// A large noisy part does not settle in 30 (or 45) iterations: a progress line
// after every third one.
TEST(TensorSmoother, RunThatDoesNotConvergeWritesEveryThirdIteration) {
    SettingsGuard guard;
    struct Case {
        int maxIterations, lines;
    };
    for (const Case c : {Case{30, 10}, Case{45, 15}, Case{7, 2}}) {
        TheSmoothSettings().maxIterations = c.maxIterations;
        PolySoup m;
        MakeNoisyCube(m, 6, 1000.0, 40.0);
        std::string out;
        EXPECT_EQ(Smooth(m, &out), c.maxIterations);
        EXPECT_EQ(out, ProgressLines(c.lines));
    }
}

// When the stop test holds in iteration k + 1, the result is k and the mesh
// keeps the positions of iteration k: the same as a run limited to k.
TEST(TensorSmoother, StopTestKeepsThePositionsOfTheLastAppliedIteration) {
    SettingsGuard guard;
    PolySoup converged;
    MakeNoisyCube(converged, 6, 10.0, 0.05);
    const int k = Smooth(converged);
    ASSERT_GT(k, 1);
    ASSERT_LT(k, 30);
    for (int limit : {k, k + 1}) {
        TheSmoothSettings().maxIterations = limit;
        PolySoup m;
        MakeNoisyCube(m, 6, 10.0, 0.05);
        std::string out;
        EXPECT_EQ(Smooth(m, &out), k) << "limit " << limit;
        EXPECT_EQ(out, ProgressLines(k / 3));
        EXPECT_TRUE(SameBytes(Positions(converged), Positions(m))) << "limit " << limit;
    }
    TheSmoothSettings().maxIterations = k - 1;
    PolySoup shorter;
    MakeNoisyCube(shorter, 6, 10.0, 0.05);
    EXPECT_EQ(Smooth(shorter), k - 1);
    EXPECT_FALSE(SameBytes(Positions(converged), Positions(shorter)));
}

TEST(TensorSmoother, CreasesHoldTheirTensorsAndSmoothingReducesNoise) {
    SettingsGuard guard;
    PolySoup m;
    MakeNoisyCube(m, 8, 10.0, 0.15);
    const double flatBefore = Flatness(m);
    TensorSmoother s(m);
    std::vector<VertexTensor> start;
    int creases = 0;
    for (int v = 0; m.next_V(v) == 0;) {
        start.push_back(s.tensorOf(v));
        creases += s.typeOf(v) == 2;
    }
    EXPECT_GT(creases, 0);
    testing::internal::CaptureStdout();
    s.smooth();
    testing::internal::GetCapturedStdout();
    int changed = 0;
    std::size_t i = 0;
    for (int v = 0; m.next_V(v) == 0; ++i) {
        if (start[i].type == 2) {
            EXPECT_TRUE(SameTensor(s.tensorOf(v), start[i])) << v;
            EXPECT_EQ(s.typeOf(v), 2);
        } else {
            changed += !SameTensor(s.tensorOf(v), start[i]);
        }
    }
    EXPECT_GT(changed, 0);
    EXPECT_LT(Flatness(m), 0.7 * flatBefore);
}

TEST(TensorSmoother, NoTensorPassesKeepsTheTensorsButMoves) {
    SettingsGuard guard;
    TheSmoothSettings().tensorPasses = 0;
    PolySoup m;
    MakeNoisyCube(m, 5, 10.0, 0.2);
    const std::vector<Point3> before = Positions(m);
    TensorSmoother s(m);
    std::vector<VertexTensor> start;
    for (int v = 0; m.next_V(v) == 0;) start.push_back(s.tensorOf(v));
    testing::internal::CaptureStdout();
    EXPECT_GT(s.smooth(), 0);
    testing::internal::GetCapturedStdout();
    std::size_t i = 0;
    for (int v = 0; m.next_V(v) == 0; ++i) {
        EXPECT_TRUE(SameTensor(s.tensorOf(v), start[i])) << v;
        EXPECT_EQ(s.typeOf(v), start[i].type);
    }
    EXPECT_FALSE(SameBytes(before, Positions(m)));
}

TEST(TensorSmoother, VertexWithoutFacesNeverMoves) {
    SettingsGuard guard;
    PolySoup m;
    MakeNoisyCube(m, 5, 10.0, 0.2);
    int lonely = 0;
    ASSERT_EQ(m.add_V(Point3{5.01, 5.02, 5.03}, 0.0, lonely), 0);
    const std::vector<Point3> before = Positions(m);
    TensorSmoother s(m);
    EXPECT_EQ(s.typeOf(lonely), 0);
    testing::internal::CaptureStdout();
    EXPECT_GT(s.smooth(), 0);
    testing::internal::GetCapturedStdout();
    const Point3 p = m.V(lonely).point();
    EXPECT_EQ(p.x, 5.01);
    EXPECT_EQ(p.y, 5.02);
    EXPECT_EQ(p.z, 5.03);
    EXPECT_EQ(s.displacementOf(lonely).x, 0.0);
    EXPECT_FALSE(SameBytes(before, Positions(m)));
}

// After the run the point map holds the moved points, in order.
TEST(TensorSmoother, PointMapFollowsTheMovedVertices) {
    SettingsGuard guard;
    PolySoup m;
    MakeNoisyCube(m, 5, 10.0, 0.2);
    const std::vector<Point3> before = Positions(m);
    ASSERT_GT(Smooth(m), 0);
    const int size = m.vertexTableSize();
    for (int v = 0; m.next_V(v) == 0;) {
        int id = 0;
        ASSERT_EQ(m.add_V(m.V(v).point(), 0.0, id), 0);
        EXPECT_EQ(id, v);
    }
    EXPECT_EQ(m.vertexTableSize(), size);
    const double* prev = nullptr;
    for (const auto& entry : m.pointMap()) {
        if (prev) {
            const bool ordered = prev[0] < entry.first[0] || (prev[0] == entry.first[0] && prev[1] < entry.first[1]) ||
                                 (prev[0] == entry.first[0] && prev[1] == entry.first[1] && prev[2] < entry.first[2]);
            EXPECT_TRUE(ordered);
        }
        prev = entry.first;
    }
    // An old position that no vertex holds any more is a new point.
    int id = 0;
    ASSERT_EQ(m.add_V(before[7], 0.0, id), 0);
    EXPECT_EQ(id, size);
}

TEST(TensorSmoother, SameBytesForOneAndEightThreads) {
    SettingsGuard guard;
    const int saved = omp_get_max_threads();
    std::vector<Point3> result[2];
    int iterations[2];
    const int teams[2] = {1, 8};
    for (int t = 0; t < 2; ++t) {
        omp_set_num_threads(teams[t]);
        PolySoup m;
        MakeNoisyCube(m, 60, 100.0, 0.4);  // above the size where the passes go parallel
        ASSERT_GT(m.liveVertexCount(), 20000);
        iterations[t] = Smooth(m);
        result[t] = Positions(m);
    }
    omp_set_num_threads(saved);
    EXPECT_EQ(iterations[0], iterations[1]);
    EXPECT_GT(iterations[0], 0);
    EXPECT_TRUE(SameBytes(result[0], result[1]));
}

// Coordinates whose squares overflow give steps that are not finite: those
// vertices stay where they are, and no coordinate becomes NaN.
TEST(TensorSmoother, NoNonFinitePositionComesOut) {
    SettingsGuard guard;
    PolySoup m;
    MakeNoisyCube(m, 4, 1e155, 1e153);
    const std::vector<Point3> before = Positions(m);
    Smooth(m);
    for (const Point3& p : Positions(m)) {
        ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    }
    EXPECT_TRUE(SameBytes(before, Positions(m)));
}

// A neighbour query that runs out of memory while the smoother is built adds
// nothing to any tensor (the identity start value of an increment would turn
// every flat vertex into a corner) and moves nothing.
TEST(TensorSmoother, FailedNeighbourQueriesAddNothing) {
    SettingsGuard guard;
    bool sawFailure = false;
    for (long n = 0; n < 400 && !sawFailure; ++n) {
        PolySoup m;
        testsupport::MakeGrid(m, 6, 6, 1.0);
        for (int v = 0; m.next_V(v) == 0;) m.V(v).z = 0.0;
        const std::vector<Point3> before = Positions(m);
        testing::internal::CaptureStderr();
        TensorSmoother* s = nullptr;
        {
            testsupport::ScopedAllocFailure fail(n);
            try {
                s = new TensorSmoother(m);
            } catch (const std::bad_alloc&) {
            }
        }
        const std::string err = testing::internal::GetCapturedStderr();
        if (!s) continue;
        sawFailure |= err.find("adj_V_V ERROR ") != std::string::npos;
        testing::internal::CaptureStdout();
        s->smooth();
        testing::internal::GetCapturedStdout();
        for (int v = 0; m.next_V(v) == 0;) EXPECT_EQ(s->typeOf(v), 1) << "after " << n << " allocations";
        delete s;
        EXPECT_TRUE(SameBytes(before, Positions(m)));
    }
    EXPECT_TRUE(sawFailure);
}

// A neighbour straight up the vertex normal has no tangential part; turned
// in space, rounding makes L - t^2 slightly negative now and then, whose root
// would be NaN. That weight is 0.
TEST(TensorSmoother, NeighbourOnTheNormalWeighsZero) {
    SettingsGuard guard;
    std::mt19937_64 rng(5);
    std::normal_distribution<double> g(0.0, 1.0);
    int negative = 0;
    for (int trial = 0; trial < 400; ++trial) {
        double w = g(rng), x = g(rng), y = g(rng), z = g(rng);
        const double len = std::sqrt(w * w + x * x + y * y + z * z);
        w /= len, x /= len, y /= len, z /= len;
        auto turn = [&](Point3 p) {
            return Point3{(1 - 2 * (y * y + z * z)) * p.x + 2 * (x * y - z * w) * p.y + 2 * (x * z + y * w) * p.z,
                          2 * (x * y + z * w) * p.x + (1 - 2 * (x * x + z * z)) * p.y + 2 * (y * z - x * w) * p.z,
                          2 * (x * z - y * w) * p.x + 2 * (y * z + x * w) * p.y + (1 - 2 * (x * x + y * y)) * p.z};
        };
        // v at the origin: a flat square fan, and two upright fins to the
        // apex above v whose normals cancel.
        PolySoup m;
        const int v = AddPoints(m, {turn({0, 0, 0}), turn({1, 0, 0}), turn({0, 1, 0}), turn({-1, 0, 0}),
                                    turn({0, -1, 0}), turn({0, 0, 0.7})});
        AddFace(m, {v, v + 1, v + 2});
        AddFace(m, {v, v + 2, v + 3});
        AddFace(m, {v, v + 3, v + 4});
        AddFace(m, {v, v + 4, v + 1});
        AddFace(m, {v, v + 1, v + 5});
        AddFace(m, {v, v + 3, v + 5});
        TensorSmoother s(m);
        const Point3 n = *m.V(v).normal;
        const Point3 d = PointDifference(m.V(v + 5).point(), m.V(v).point());
        const double len2 = d.x * d.x + d.y * d.y + d.z * d.z;
        const double t = d.x * n.x + d.y * n.y + d.z * n.z;
        const double weight = s.edgeWeight(v, v + 5);
        EXPECT_TRUE(weight >= 0.0 && std::isfinite(weight)) << trial;
        if (len2 - t * t < 0.0) {
            ++negative;
            EXPECT_EQ(weight, 0.0) << trial;
        }
    }
    EXPECT_GT(negative, 0) << "no turn made the tangential part negative";
}

// The weight of an edge is never negative.
TEST(TensorSmoother, EdgeWeightsAreNotNegative) {
    SettingsGuard guard;
    PolySoup m;
    MakeNoisyCube(m, 5, 10.0, 0.3);
    TensorSmoother s(m);
    for (int v = 0; m.next_V(v) == 0;) {
        IdList around;
        ASSERT_EQ(m.adj_V_V(around, v), 0);
        for (int w : around) {
            const double weight = s.edgeWeight(v, w);
            EXPECT_TRUE(weight >= 0.0 && std::isfinite(weight)) << v << " " << w;
            EXPECT_GE(s.tensorForm(v, w), 0.0);
        }
    }
}
