// Helpers of the decimation benchmarks: silenced output, clocks, peak memory,
// and the two-sided Hausdorff distance by dense area-uniform sampling.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "formats/MeshFileInfo.h"
#include "formats/StlFile.h"
#include "mesh/PolySoup.h"
#include "tests/support/PointTriangle.h"

namespace qembench {

using Vornmesh::Point3;
using Vornmesh::PolySoup;

using benchsupport::Wall;

// Sends std::cout to nowhere for the lifetime of the object.
class Silence {
public:
    // sink_ is declared before old_, so it is built first and its buffer already exists when
    // std::cout is pointed at it. The destructor puts the saved buffer back, so output returns
    // once the object leaves scope.
    Silence() : old_(std::cout.rdbuf(sink_.rdbuf())) {}
    ~Silence() { std::cout.rdbuf(old_); }

private:
    std::ostringstream sink_;
    std::streambuf* old_;
};

// Peak resident memory since the last reset, in MiB (Linux).
inline double PeakMiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0.0;
}
inline double ResidentMiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0.0;
}
// Writing "5" to clear_refs sets the peak resident size (VmHWM) back to the current resident size,
// so PeakMiB then covers only what follows.
inline void ResetPeak() {
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
}

// The importer's console output is swallowed and its file record is deleted at once. Only status 0
// counts as a successful load.
inline bool LoadStl(const std::string& path, PolySoup& mesh) {
    Silence quiet;
    MeshFileInfo* info = nullptr;
    const int status = ImportFromSTL(path.c_str(), info, mesh, 0.0);
    delete info;
    return status == 0;
}

// The corpus' igea.ply as STL, converted once through meshio when it is at hand,
// and scaled by 2000 to about 200 across like the corpus' STL files (the
// decimation's cost floor is an absolute length for millimetre-sized parts).
inline std::string IgeaAsStl(const std::string& corpus) {
    const std::string stl = "/tmp/trelvix-bench-igea-x2000.stl";
    std::ifstream probe(stl);
    // Any file already at this fixed path is returned as it is, so the conversion runs at most
    // once across benchmark runs.
    if (probe.good()) return stl;
    const std::string cmd = "/usr/bin/python3 -c \"import meshio; m = meshio.read('" + corpus +
                            "/igea.ply'); m.points *= 2000; meshio.write('" + stl +
                            "', m, binary=True)\" >/dev/null 2>&1";
    // Callers get an empty path when python3 or meshio is absent or the conversion fails.
    if (std::system(cmd.c_str()) != 0) return "";
    return stl;
}

inline double BoxDiagonal(const PolySoup& m) {
    // The bounds start at ±1e300 so that the first vertex sets both. With no vertices, the
    // differences overflow and the diagonal comes out infinite.
    Point3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    for (int v = 0; m.next_V(v) == 0;) {
        const Point3 p = m.V(v).point();
        lo = Point3{std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = Point3{std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    return std::sqrt((hi.x - lo.x) * (hi.x - lo.x) + (hi.y - lo.y) * (hi.y - lo.y) + (hi.z - lo.z) * (hi.z - lo.z));
}

// Area-uniform points on the live faces (deterministic), plus every vertex used by a face.
inline std::vector<Point3> SampleSurface(const PolySoup& m, int count, unsigned seed) {
    std::vector<int> faces;
    std::vector<double> cdf;
    double total = 0;
    // Indexed by vertex id and sized to the whole vertex table, so every id a face names fits. It
    // makes each corner vertex appear in the output once.
    std::vector<char> used(static_cast<std::size_t>(m.vertexTableSize()), 0);
    std::vector<Point3> out;
    for (int f = 0; m.next_F(f) == 0;) {
        total += m.CalcFaceArea(f, true);
        faces.push_back(f);
        // cdf holds running area totals: faces of area 1 and 3 give {1, 4}.
        cdf.push_back(total);
        for (int k = 0; k < 3; ++k) {
            const int v = m.F(f).corners[k];
            if (!used[static_cast<std::size_t>(v)]) {
                used[static_cast<std::size_t>(v)] = 1;
                out.push_back(m.V(v).point());
            }
        }
    }
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    // With no faces, or only zero-area ones, total is 0, so only the vertices are returned.
    for (int i = 0; i < count && total > 0; ++i) {
        const double r = u(rng) * total;
        // upper_bound picks the first face whose running total exceeds r. With cdf {1, 4} and r =
        // 2.5 it picks face 1, with probability proportional to its area. The min keeps the index
        // inside the table.
        const std::size_t k = std::min(cdf.size() - 1, static_cast<std::size_t>(
                                                            std::upper_bound(cdf.begin(), cdf.end(), r) - cdf.begin()));
        const Vornmesh::PolyFace& face = m.F(faces[k]);
        double s = u(rng), t = u(rng);
        // Pairs with s + t > 1 are folded back, so that s = 0.7, t = 0.6 becomes 0.3, 0.4. The
        // point then falls uniformly inside the triangle, not the parallelogram.
        if (s + t > 1) s = 1 - s, t = 1 - t;
        const Point3 a = m.V(face.corners[0]).point(), b = m.V(face.corners[1]).point(),
                     c = m.V(face.corners[2]).point();
        out.push_back(Point3{a.x + s * (b.x - a.x) + t * (c.x - a.x), a.y + s * (b.y - a.y) + t * (c.y - a.y),
                             a.z + s * (b.z - a.z) + t * (c.z - a.z)});
    }
    return out;
}

using testsupport::PointTriangleDistance;

// Uniform grid of triangles for exact point-to-surface distances.
class TriangleGrid {
public:
    explicit TriangleGrid(const PolySoup& m) {
        for (int f = 0; m.next_F(f) == 0;) {
            const Vornmesh::PolyFace& r = m.F(f);
            tris_.push_back({m.V(r.corners[0]).point(), m.V(r.corners[1]).point(), m.V(r.corners[2]).point()});
        }
        lo_ = Point3{1e300, 1e300, 1e300};
        Point3 hi{-1e300, -1e300, -1e300};
        double edge = 0;
        for (const Tri& t : tris_)
            for (int k = 0; k < 3; ++k) {
                lo_ = Point3{std::min(lo_.x, t.p[k].x), std::min(lo_.y, t.p[k].y), std::min(lo_.z, t.p[k].z)};
                hi = Point3{std::max(hi.x, t.p[k].x), std::max(hi.y, t.p[k].y), std::max(hi.z, t.p[k].z)};
                const Point3& q = t.p[(k + 1) % 3];
                edge += std::sqrt((q.x - t.p[k].x) * (q.x - t.p[k].x) + (q.y - t.p[k].y) * (q.y - t.p[k].y) +
                                  (q.z - t.p[k].z) * (q.z - t.p[k].z));
            }
        // The cell side is twice the mean edge length. The edge sum covers three edges per
        // triangle, so 100 triangles with 300 units of edge give mean 1 and cell 2. The floor
        // avoids a zero cell on degenerate input.
        cell_ = std::max(1e-9, 2.0 * edge / std::max<std::size_t>(1, 3 * tris_.size()));
        for (int a = 0; a < 3; ++a) {
            const double span = (a == 0 ? hi.x - lo_.x : a == 1 ? hi.y - lo_.y : hi.z - lo_.z);
            // The cell count per axis is span / cell + 1, kept between 1 and 1024.
            n_[a] = std::max(1, std::min(1024, static_cast<int>(span / cell_) + 1));
        }
        cells_.assign(static_cast<std::size_t>(n_[0]) * n_[1] * n_[2], {});
        for (std::size_t i = 0; i < tris_.size(); ++i) {
            int b0[3], b1[3];
            for (int a = 0; a < 3; ++a) {
                double mn = 1e300, mx = -1e300;
                for (int k = 0; k < 3; ++k) {
                    const double c = a == 0 ? tris_[i].p[k].x : a == 1 ? tris_[i].p[k].y : tris_[i].p[k].z;
                    mn = std::min(mn, c);
                    mx = std::max(mx, c);
                }
                // Each triangle is listed in every cell that its bounding box overlaps, clamped
                // into the grid.
                b0[a] = Clamp(a, mn);
                b1[a] = Clamp(a, mx);
            }
            for (int x = b0[0]; x <= b1[0]; ++x)
                for (int y = b0[1]; y <= b1[1]; ++y)
                    for (int z = b0[2]; z <= b1[2]; ++z) cells_[Index(x, y, z)].push_back(static_cast<int>(i));
        }
    }

    double Distance(const Point3& p) const {
        // The start cell is clamped, so a point outside the box begins at the nearest border cell.
        const int c[3] = {Clamp(0, p.x), Clamp(1, p.y), Clamp(2, p.z)};
        double best = 1e300;
        const int maxRing = std::max(n_[0], std::max(n_[1], n_[2]));
        for (int r = 0; r <= maxRing; ++r) {
            for (int x = c[0] - r; x <= c[0] + r; ++x)
                for (int y = c[1] - r; y <= c[1] + r; ++y)
                    for (int z = c[2] - r; z <= c[2] + r; ++z) {
                        if (std::max(std::abs(x - c[0]), std::max(std::abs(y - c[1]), std::abs(z - c[2]))) != r) continue;
                        if (x < 0 || y < 0 || z < 0 || x >= n_[0] || y >= n_[1] || z >= n_[2]) continue;
                        for (int i : cells_[Index(x, y, z)]) {
                            const Tri& t = tris_[static_cast<std::size_t>(i)];
                            best = std::min(best, PointTriangleDistance(p, t.p[0], t.p[1], t.p[2]));
                        }
                    }
            // Cells beyond ring r are at least r cells away from p's cell.
            if (best <= r * cell_) break;
        }
        // Stays at 1e300 when the mesh has no triangles.
        return best;
    }

private:
    struct Tri {
        Point3 p[3];
    };
    // Truncation toward zero maps a coordinate slightly below lo_ to cell 0 as well. The clamp
    // keeps every index in [0, n_[a] - 1].
    int Clamp(int a, double v) const {
        const double o = a == 0 ? lo_.x : a == 1 ? lo_.y : lo_.z;
        const int i = static_cast<int>((v - o) / cell_);
        return std::max(0, std::min(n_[a] - 1, i));
    }
    // Row-major order: x varies slowest, z fastest.
    std::size_t Index(int x, int y, int z) const {
        return (static_cast<std::size_t>(x) * n_[1] + y) * n_[2] + z;
    }
    std::vector<Tri> tris_;
    std::vector<std::vector<int>> cells_;
    Point3 lo_;
    double cell_ = 1;
    int n_[3] = {1, 1, 1};
};

// Largest distance from the points to the mesh.
inline double LargestDistance(const std::vector<Point3>& points, const PolySoup& mesh) {
    // Built once and only read by every thread; Distance is const.
    const TriangleGrid grid(mesh);
    double worst = 0;
#pragma omp parallel for schedule(static) reduction(max : worst)
    for (long long i = 0; i < static_cast<long long>(points.size()); ++i)
        worst = std::max(worst, grid.Distance(points[static_cast<std::size_t>(i)]));
    return worst;
}

// Two-sided Hausdorff distance relative to the input's bounding-box diagonal, in per cent.
inline double RelativeHausdorffPercent(PolySoup& input, PolySoup& output, int samples = 200000) {
    // The two different fixed seeds keep both samples repeatable from run to run.
    const std::vector<Point3> onInput = SampleSurface(input, samples, 1);
    const std::vector<Point3> onOutput = SampleSurface(output, samples, 2);
    // The two-sided distance is the larger of the one-sided ones. For example, 0.2 and 0.5 give
    // 0.5, which against a diagonal of 200 is 0.25 per cent.
    const double d = std::max(LargestDistance(onInput, output), LargestDistance(onOutput, input));
    return 100.0 * d / BoxDiagonal(input);
}

}  // namespace qembench
