// Hole fairing as FillHole runs it: a jittered grid on a wavy surface with a
// square hole whose removed faces come back as the patch, faired with
// inverse-length weights. Prints the assembly (interior neighbourhoods and
// L*L rows) and the whole FillHole::Fair call (assembly, CSR blocks, solve).
//
// Usage: bench_fairing [interior-vertex counts...]   (default 1000 10000 50000)
// Each size runs three times; the fastest run is printed.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "holefill/FillHole.h"

using namespace Vornmesh;

namespace {

using Clock = std::chrono::steady_clock;

// Converts the span between two steady_clock points to seconds.
double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Bundles one test case: the mesh with the square's faces removed, the hole's vertex loop, the
// ring passed to PrepareFairing, the held-back triangles, and the number of grid points inside the
// square.
struct Hole {
    PolySoup mesh;
    VertexLoop loop;
    IdSet ring;
    std::vector<IdList> patch;
    int interior = 0;
};

// side x side interior vertices, three cells of margin around them.
void MakeHole(Hole& h, int side) {
    // The grid has n cells per side. Points with a <= i, j <= b form the side x side square, since
    // b - a + 1 = side, with three cells of margin on each side: side 100 gives n = 105 and a
    // square from 3 to 102.
    const int n = side + 5, a = 3, b = side + 2;
    std::vector<int> id(static_cast<std::size_t>((n + 1) * (n + 1)));
    unsigned seed = 12345u;
    // Fixed-seed generator giving offsets in [-0.15, 0.15). The top 24 bits of the seed are scaled
    // to [0, 1), shifted down by 0.5 and multiplied by 0.3.
    auto jitter = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (double(seed >> 8) / double(1u << 24) - 0.5) * 0.3;
    };
    auto inside = [&](int i, int j) { return i >= a && i <= b && j >= a && j <= b; };
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const double x = i + jitter(), y = j + jitter();
            // Points inside the square lie flat at z = 0, while the rest follows the wave.
            const double z = inside(i, j) ? 0.0 : std::sin(0.2 * x) * std::cos(0.15 * y);
            // Points are added row by row at tolerance 0. The id decoding below relies on vertex j
            // * (n + 1) + i receiving id j * (n + 1) + i + 1.
            h.mesh.add_V(Point3{x, y, z}, 0.0, id[static_cast<std::size_t>(j * (n + 1) + i)]);
            if (inside(i, j)) ++h.interior;
        }
    auto at = [&](int i, int j) { return id[static_cast<std::size_t>(j * (n + 1) + i)]; };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const IdList t1{at(i, j), at(i + 1, j), at(i + 1, j + 1)};
            const IdList t2{at(i, j), at(i + 1, j + 1), at(i, j + 1)};
            for (const IdList& t : {t1, t2}) {
                bool touches = false;
                // Decodes each id back to (i, j). A triangle touching any interior point is held
                // back in patch; the others go into the mesh now, which leaves the hole.
                for (int v : t) touches = touches || inside((v - 1) % (n + 1), (v - 1) / (n + 1));
                if (touches) {
                    h.patch.push_back(t);
                } else {
                    int f = 0;
                    h.mesh.add_F(f, 0, t);
                }
            }
        }
    HalfEdgeLoops loops;
    h.mesh.SearchOuterLoops(loops, 0);
    // Of the loops found, one whose first vertex lies on the grid's edge (i or j at 0 or n) is the
    // outer border and is skipped. What remains is the hole.
    for (const HalfEdgeLoop& l : loops) {
        const int v = l.front().vertex - 1;
        const int i = v % (n + 1), j = v / (n + 1);
        if (i == 0 || j == 0 || i == n || j == n) continue;
        for (const HalfEdge& e : l) h.loop.push_back(e.vertex);
    }
    IdList around;
    // Gathers every neighbour of every loop vertex into ring. This set is the argument given to
    // PrepareFairing.
    for (int v : h.loop) {
        h.mesh.adj_V_V(around, v);
        h.ring.insert(around.begin(), around.end());
    }
}

// Puts the held-back triangles back into the mesh and records each new face id in fill.newFaces.
void AddPatch(Hole& h, FillHole& fill) {
    for (const IdList& t : h.patch) {
        int f = 0;
        h.mesh.add_F(f, 0, t);
        fill.newFaces.push_back(f);
    }
}

struct Timing {
    double extend = 0, assemble = 0, fair = 0;
    long nnz = 0;
    int freeCount = 0;
};

// Runs two fresh holes of the same size. The first times ExtendFairing and AssembleFairing
// separately and counts nonzeros. The second, rebuilt from scratch, times one whole Fair call.
Timing Run(int side) {
    Timing t;
    {
        Hole h;
        MakeHole(h, side);
        FillHole fill(h.mesh, h.loop, false);
        fill.inverseLengthWeights = true;
        fill.PrepareFairing(h.ring);
        AddPatch(h, fill);
        const auto t0 = Clock::now();
        fill.ExtendFairing();
        const auto t1 = Clock::now();
        std::vector<std::map<int, double>> rows(fill.fairVertices.size());
        fill.AssembleFairing(rows);
        const auto t2 = Clock::now();
        t.extend = Seconds(t0, t1);
        t.assemble = Seconds(t1, t2);
        // Counts only the entries of rows at or past fixedCount whose column is also at or past
        // fixedCount.
        for (std::size_t v = std::size_t(fill.fixedCount); v < rows.size(); ++v)
            for (const auto& e : rows[v]) t.nnz += e.first >= fill.fixedCount;
    }
    Hole h;
    MakeHole(h, side);
    FillHole fill(h.mesh, h.loop, false);
    fill.inverseLengthWeights = true;
    fill.PrepareFairing(h.ring);
    AddPatch(h, fill);
    const auto t0 = Clock::now();
    // Fair's time includes the extend and assemble work, which main subtracts to get the solve
    // column.
    fill.Fair();
    t.fair = Seconds(t0, Clock::now());
    t.freeCount = fill.freeCount;
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {1000, 10000, 50000};
    std::printf("%10s %10s %11s %11s %11s %11s\n", "interior", "nnz(A)", "extend_s", "assemble_s", "solve_s",
                "Fair_s");
    for (int want : sizes) {
        // Rounds the square root, so the square holds side^2 points near the request: 1000 gives
        // side 32, or 1024 points, and 50000 gives side 224, or 50176 points.
        const int side = std::max(1, int(std::lround(std::sqrt(double(want)))));
        Timing best = Run(side);
        for (int r = 1; r < 3; ++r) {
            const Timing u = Run(side);
            // Keeps the whole Timing of the run with the fastest Fair, so its other figures come
            // from that same run.
            if (u.fair < best.fair) best = u;
        }
        // The solve figure is fair minus extend minus assemble. Here fair comes from the second
        // hole of a run and the other two from its first.
        std::printf("%10d %10ld %11.4f %11.4f %11.4f %11.4f\n", best.freeCount, best.nnz, best.extend,
                    best.assemble, best.fair - best.extend - best.assemble, best.fair);
    }
    return 0;
}
