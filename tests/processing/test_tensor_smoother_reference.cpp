// The smoother against a plain rendering of its algorithm: ordered maps keyed
// by vertex id, a neighbour query per use, the full normal refresh after each
// move and the eigen solve for every classification. The dense, precomputed
// and parallel smoother must give the same bytes, the same count and the same
// lines.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "formats/MeshFileInfo.h"
#include "formats/StlFile.h"
#include "processing/SmoothSettings.h"
#include "processing/TensorSmoother.h"
#include "processing/VertexTensor.h"

using namespace Vornmesh;

namespace {

// Floor for divisors: the weight's form, the weight sums and the displacement's form, so a zero
// denominator never divides.
constexpr double kEps = 2.220446049250313e-16;

using M3 = std::array<std::array<double, 3>, 3>;

// Keeps all per-vertex state in std::map keyed by vertex id, so every loop runs in ascending id
// order.
class PlainSmoother {
public:
    explicit PlainSmoother(PolySoup& m) : m_(m) {
        const SmoothSettings& s = TheSmoothSettings();
        weight_ = s.saliencyWeight;
        damping_ = s.damping;
        reduction_ = s.reduction;
        limit_ = s.convergenceLimit;
        // Fills the face and vertex normal caches before normal() or any weight can read them.
        refresh();
        double mean = 0;
        m_.MeanEdgeLength(mean, nullptr, nullptr);
        sigma_ = mean * s.edgeLengthMultiplier;
        for (int v = 0; m_.next_V(v) == 0;) {
            tensors_.emplace(v, VertexTensor(m_, v, weight_));
            // The identity is never added: smooth adds an increment only where averageTensor
            // returned true, which also overwrote it.
            increments_[v] = M3{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
            displacements_[v] = Point3{0, 0, 0};
            // The step is damping^4; damping 0.725 gives 0.276281640625.
            steps_[v] = (damping_ * damping_) * (damping_ * damping_);
            // Starting at 0 makes the first sign test in controlSteps a product of 0, so no step
            // is reduced then.
            previous_[v] = 0;
        }
    }

    int smooth() {
        const int n = TheSmoothSettings().maxIterations, passes = TheSmoothSettings().tensorPasses;
        // A limit of zero or less returns 0 before any refresh of positions or the point map.
        if (n <= 0) return 0;
        // The huge gap to the first energy means the stop test can never pass in the first
        // iteration.
        double prevEnergy = -1e50;
        int k = 0, progress = 0;
        for (;;) {
            // Each pass computes every increment from the current tensors first and only then adds
            // them, so no increment reads a tensor already changed in that pass. Type 0 and type 2
            // tensors are never changed.
            for (int p = 0; p < passes; ++p) {
                std::map<int, bool> fresh;
                for (auto& [v, t] : tensors_)
                    if (t.type != 2) fresh[v] = averageTensor(v);
                for (auto& [v, t] : tensors_) {
                    // fresh[v] through operator[] yields false for the type 2 vertices that were
                    // never entered.
                    if (t.type == 0 || t.type == 2 || !fresh[v]) continue;
                    for (int i = 0; i < 3; ++i)
                        for (int j = 0; j < 3; ++j) t.tensor[i][j] += increments_[v][i][j];
                    t.classify();
                }
            }
            for (auto& entry : tensors_) computeDisplacement(entry.first);
            const double e = controlSteps();
            // The test runs before the move, so on stopping the mesh keeps the previous
            // iteration's positions and k is not incremented.
            if (std::fabs(e) < 0.0025 && std::fabs(e - prevEnergy) < limit_) break;
            for (auto& [v, t] : tensors_) {
                if (t.type == 0) continue;
                PolyVertex& r = m_.V(v);
                const Point3 d = displacements_[v];
                const Point3 p{r.x + d.x, r.y + d.y, r.z + d.z};
                // A vertex whose new position is not finite stays where it is.
                if (!(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z))) continue;
                r.x = p.x;
                r.y = p.y;
                r.z = p.z;
            }
            // The normals must follow the moved points before the next pass's weights and sign
            // tests use them.
            refresh();
            prevEnergy = e;
            ++k;
            // Every third applied iteration adds 10 to the percentage and writes one line; 30
            // iterations write 10 lines.
            if (k % 3 == 0) {
                progress += 10;
                std::cout << "/p:" << progress << "% \x8F\x88\x97\x9D...\n" << std::flush;
            }
            if (k >= n) break;
        }
        // The point map is keyed by position, so it is rebuilt only when something moved.
        if (k > 0) m_.RebuildPointMap();
        return k;
    }

private:
    void refresh() {
        m_.ClearFaceCaches();
        m_.UpdateFaceNormals();
        m_.ClearVertexCaches();
        m_.UpdateVertexNormals(2);
    }
    // A vertex without faces gets a zero normal, so its whole squared length counts as tangential.
    // A cached normal is preferred over recomputing one.
    Point3 normal(int v) {
        PolyVertex& r = m_.V(v);
        if (r.faces.empty()) return Point3{0, 0, 0};
        if (r.normal) return *r.normal;
        Point3 n;
        return m_.CalcVertexNormal(2, n, v, false);
    }
    // Returns d^T (T_v + T_w) d and writes (T_v + T_w) d to g. With identity tensors and d = (1,
    // 0, 0), g is (2, 0, 0) and the result is 2.
    double form(int v, int w, const Point3& d, Point3& g) {
        M3 s;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) s[i][j] = tensors_[v].tensor[i][j] + tensors_[w].tensor[i][j];
        g = Point3{s[0][0] * d.x + s[0][1] * d.y + s[0][2] * d.z, s[1][0] * d.x + s[1][1] * d.y + s[1][2] * d.z,
                   s[2][0] * d.x + s[2][1] * d.y + s[2][2] * d.z};
        return d.x * g.x + d.y * g.y + d.z * g.z;
    }
    double weight(int v, const Point3& d, double q) {
        const double len2 = d.x * d.x + d.y * d.y + d.z * d.z;
        const Point3 n = normal(v);
        const double t = d.x * n.x + d.y * n.y + d.z * n.z;
        // Rounding can make len2 - t^2 slightly negative, and averageTensor's square root would
        // then give NaN. It is clamped to 0.
        double tangential = len2 - t * t;
        if (tangential < 0) tangential = 0;
        // With d = (1, 0, 0), n = (0, 0, 1) and q = 2: tangential is 1 and the weight is 1 * 1 / 4
        // = 0.25.
        return tangential * len2 / (2.0 * (q > kEps ? q : kEps));
    }
    Point3 delta(int v, int w) {
        return Point3{m_.V(w).x - m_.V(v).x, m_.V(w).y - m_.V(v).y, m_.V(w).z - m_.V(v).z};
    }
    // Forms the weighted mean of neighbour-minus-own tensors, each weighted by the square root of
    // the edge weight. On false the old increment stays and smooth does not add it.
    bool averageTensor(int v) {
        if (tensors_[v].type == 0) return false;
        IdList around;
        if (m_.adj_V_V(around, v) != 0 || around.empty()) return false;
        M3 sum{};
        double ws = 0;
        for (int w : around) {
            // Type 0 neighbours are left out of both the sum and the weight total.
            if (tensors_[w].type == 0) continue;
            const Point3 d = delta(v, w);
            Point3 g;
            const double s = std::sqrt(weight(v, d, form(v, w, d, g)));
            ws += s;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) sum[i][j] += s * (tensors_[w].tensor[i][j] - tensors_[v].tensor[i][j]);
        }
        // If every neighbour was skipped, the sum is zero, so the increment is zero rather than a
        // division by zero.
        const double div = ws > kEps ? ws : kEps;
        M3 inc;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                inc[i][j] = sum[i][j] / div;
                if (!std::isfinite(inc[i][j])) return false;
            }
        increments_[v] = inc;
        return true;
    }
    // Leaves the previous displacement in place for type 0 vertices and for failed or empty
    // neighbour queries; initially that is zero.
    void computeDisplacement(int v) {
        if (tensors_[v].type == 0) return;
        IdList around;
        if (m_.adj_V_V(around, v) != 0 || around.empty()) return;
        // mm is the shortest squared edge over all neighbours, type 0 included.
        double mm = 1e50;
        for (int w : around) {
            const Point3 d = delta(v, w);
            mm = std::min(mm, d.x * d.x + d.y * d.y + d.z * d.z);
        }
        double ws = 0;
        Point3 sum{0, 0, 0};
        for (int w : around) {
            if (tensors_[w].type == 0) continue;
            const Point3 d = delta(v, w);
            Point3 g;
            const double q = form(v, w, d, g);
            ws += weight(v, d, q);
            const double qq = q > kEps ? q : kEps;
            sum = Point3{sum.x + g.x / qq, sum.y + g.y / qq, sum.z + g.z / qq};
        }
        // With step 0.25, mm 1 and ws 2, f is 2 * 0.25 * 1 / 2 = 0.25.
        const double f = 2.0 * steps_[v] * (mm * mm) / (ws > kEps ? ws : kEps);
        const Point3 d{f * sum.x, f * sum.y, f * sum.z};
        displacements_[v] =
            std::isfinite(d.x) && std::isfinite(d.y) && std::isfinite(d.z) ? d : Point3{0, 0, 0};
    }
    double controlSteps() {
        for (auto& [v, d] : displacements_) {
            const Point3 n = normal(v);
            double q = d.x * n.x + d.y * n.y + d.z * n.z;
            // A sign flip of the normal component, for example previous 0.1 and now -0.05, scales
            // down the step, the displacement and the recorded component.
            if (previous_[v] * q < 0) {
                steps_[v] *= reduction_;
                d = Point3{d.x * reduction_, d.y * reduction_, d.z * reduction_};
                q *= reduction_;
            }
            previous_[v] = q;
        }
        std::vector<int> over;
        for (auto& [v, d] : displacements_)
            if (d.x * d.x + d.y * d.y + d.z * d.z > sigma_ * sigma_) over.push_back(v);
        if (!over.empty()) {
            sigma_ *= reduction_;
            for (int v : over) {
                Point3& d = displacements_[v];
                const double f = sigma_ / std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
                d = Point3{d.x * f, d.y * f, d.z * f};
                steps_[v] *= f;
            }
        }
        double sum = 0;
        for (auto& [v, d] : displacements_) sum += std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        // The energy is the mean displacement length over every vertex entered in the constructor.
        return displacements_.empty() ? 0.0 : sum / static_cast<double>(displacements_.size());
    }

    PolySoup& m_;
    double weight_, damping_, reduction_, limit_, sigma_;
    std::map<int, VertexTensor> tensors_;
    std::map<int, M3> increments_;
    std::map<int, Point3> displacements_;
    std::map<int, double> steps_, previous_;
};

// Maps an integer to a value in [-1, 1). k >> 11 keeps 53 bits, which divided by 2^52 lie in [0,
// 2). The same k always gives the same value, so two boxes built alike get identical noise.
double Jitter(std::uint64_t k) {
    k = (k + 0x9E3779B97F4A7C15ull) * 0xBF58476D1CE4E5B9ull;
    k ^= k >> 31;
    k *= 0x94D049BB133111EBull;
    k ^= k >> 29;
    return static_cast<double>(k >> 11) / static_cast<double>(1ull << 52) - 1.0;
}

// A noisy box with a hole in its top (border vertices), a lone vertex and a
// deleted vertex in the middle of the table.
void MakeBox(PolySoup& m, int n, double noise) {
    // Maps grid point (i, j) on side f onto the 10 by 10 by 10 cube; n = 7 spaces grid points 10/7
    // apart.
    auto corner = [&](int face, int i, int j) {
        const double u = 10.0 * i / n, v = 10.0 * j / n;
        switch (face) {
            case 0: return Point3{u, v, 0};
            case 1: return Point3{v, u, 10};
            case 2: return Point3{v, 0, u};
            case 3: return Point3{u, 10, v};
            case 4: return Point3{0, u, v};
            default: return Point3{10, v, u};
        }
    };
    for (int f = 0; f < 6; ++f)
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                // The missing square leaves its four edges with one face each.
                if (f == 1 && i == n / 2 && j == n / 2) continue;  // the hole
                int ids[4];
                const Point3 p[4] = {corner(f, i, j), corner(f, i, j + 1), corner(f, i + 1, j + 1),
                                     corner(f, i + 1, j)};
                // add_V returns the id of an equal point already present, so neighbouring squares
                // share their corner vertices.
                for (int k = 0; k < 4; ++k) m.add_V(p[k], 0.0, ids[k]);
                const int t1[3] = {ids[0], ids[1], ids[2]}, t2[3] = {ids[0], ids[2], ids[3]};
                int id;
                m.add_F(t1, 3, id, 0);
                m.add_F(t2, 3, id, 0);
            }
    // lone has no faces. gone leaves a deleted slot, which next_V skips, before the end of the
    // table.
    int lone, gone;
    m.add_V(Point3{5, 5, 5}, 0.0, lone);
    m.add_V(Point3{6, 6, 6}, 0.0, gone);
    m.del_V(gone);
    // Noise is added after all faces exist, with three Jitter values per vertex id.
    for (int v = 0; m.next_V(v) == 0;) {
        PolyVertex& r = m.V(v);
        r.x += noise * Jitter(3 * v);
        r.y += noise * Jitter(3 * v + 1);
        r.z += noise * Jitter(3 * v + 2);
    }
    // Positions changed after insertion, so the point map is rebuilt to match them.
    m.RebuildPointMap();
}

struct Outcome {
    int k;
    std::string out;
    std::vector<double> coords;
};

// The smoother lives in an inner scope, so its destructor runs before capture ends and coordinates
// are read.
template <typename Smoother>
Outcome RunSmoother(PolySoup& m) {
    Outcome o;
    testing::internal::CaptureStdout();
    {
        Smoother s(m);
        o.k = s.smooth();
    }
    o.out = testing::internal::GetCapturedStdout();
    for (int v = 0; m.next_V(v) == 0;) {
        o.coords.push_back(m.V(v).x);
        o.coords.push_back(m.V(v).y);
        o.coords.push_back(m.V(v).z);
    }
    return o;
}

void ExpectSame(const Outcome& a, const Outcome& b, const std::string& what) {
    EXPECT_EQ(a.k, b.k) << what;
    EXPECT_EQ(a.out, b.out) << what;
    ASSERT_EQ(a.coords.size(), b.coords.size()) << what;
    // memcmp demands identical bytes, stricter than ==, which would accept -0.0 for 0.0.
    EXPECT_EQ(std::memcmp(a.coords.data(), b.coords.data(), a.coords.size() * sizeof(double)), 0) << what;
}

}  // namespace

TEST(TensorSmootherReference, SameBytesAsThePlainAlgorithm) {
    const SmoothSettings saved = TheSmoothSettings();
    struct Case {
        const char* name;
        void (*set)(SmoothSettings&);
        double noise;
    };
    const Case cases[] = {
        {"start values", [](SmoothSettings&) {}, 0.3},
        {"small noise, converges", [](SmoothSettings&) {}, 0.02},
        {"five passes, 45 iterations", [](SmoothSettings& s) { s.tensorPasses = 5, s.maxIterations = 45; }, 0.3},
        {"no passes", [](SmoothSettings& s) { s.tensorPasses = 0; }, 0.3},
        {"feature angle 88", [](SmoothSettings& s) { s.saliencyWeight = SmoothSettings::WeightForAngle(88); }, 0.3},
        {"feature angle 2", [](SmoothSettings& s) { s.saliencyWeight = SmoothSettings::WeightForAngle(2); }, 0.3},
        {"tight bound", [](SmoothSettings& s) { s.edgeLengthMultiplier = 0.05, s.reduction = 0.8; }, 0.3},
    };
    for (const Case& c : cases) {
        // Each case starts from defaults, so no earlier case's settings carry over.
        TheSmoothSettings() = SmoothSettings();
        c.set(TheSmoothSettings());
        PolySoup a, b;
        // Two identical boxes, one per smoother, so both start from the same bytes.
        MakeBox(a, 7, c.noise);
        MakeBox(b, 7, c.noise);
        const Outcome plain = RunSmoother<PlainSmoother>(a);
        const Outcome fast = RunSmoother<TensorSmoother>(b);
        ExpectSame(plain, fast, c.name);
        // Every case must apply at least one iteration.
        EXPECT_GT(plain.k, 0) << c.name;
    }
    TheSmoothSettings() = saved;
}

TEST(TensorSmootherReference, FandiskWithNoise) {
    const std::string path = std::string(TRELVIX_CORPUS_DIR) + "/fandisk.stl";
    PolySoup a;
    MeshFileInfo* info = nullptr;
    std::ostringstream sink;
    // Whatever the import writes to std::cout goes to sink.
    std::streambuf* old = std::cout.rdbuf(sink.rdbuf());
    const int status = ImportFromSTL(path.c_str(), info, a, 0.0);
    std::cout.rdbuf(old);
    delete info;
    // A failed import skips the test rather than failing it.
    if (status != 0) GTEST_SKIP() << "no corpus at " << path;
    for (int v = 0; a.next_V(v) == 0;) {
        a.V(v).x += 0.3 * Jitter(3 * v);
        a.V(v).y += 0.3 * Jitter(3 * v + 1);
        a.V(v).z += 0.3 * Jitter(3 * v + 2);
    }
    a.RebuildPointMap();
    // The copy starts with the same noisy positions and rebuilt point map.
    PolySoup b(a);
    const Outcome plain = RunSmoother<PlainSmoother>(a);
    const Outcome fast = RunSmoother<TensorSmoother>(b);
    ExpectSame(plain, fast, "fandisk");
}
