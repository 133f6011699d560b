// Assemble-and-solve timings of the fairing system: the squared umbrella
// operator (inverse edge-length weights) of a jittered triangulated grid whose
// two outer rings are fixed, solved for x, y and z through the sparse-matrix
// layer exactly as hole fairing calls it (mtxlcsrmv, mtxlprds13, mtxlprdsM1).
//
// Usage: bench_fairing_solve [free-vertex counts...]   (default 1000 10000 50000)
// Each size runs three times; the fastest run is printed.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "holefill/MtxlSparseRowMatrix.h"
#include "holefill/mtxl.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

struct Grid {
    int fixedCount = 0, freeCount = 0;
    std::vector<double> px, py, pz;           // by local index
    std::vector<std::vector<int>> neighbours;  // by local index
};

// side x side free vertices inside two fixed rings; local indices put the
// fixed vertices first, as the fairing does.
Grid MakeGrid(int side) {
    const int n = side + 4;
    auto isFree = [&](int i, int j) { return i >= 2 && j >= 2 && i < n - 2 && j < n - 2; };
    std::vector<int> local(static_cast<std::size_t>(n) * n);
    Grid g;
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                if (isFree(i, j) == (pass == 1))
                    local[i * n + j] = pass == 0 ? g.fixedCount++ : g.fixedCount + g.freeCount++;
    const int total = g.fixedCount + g.freeCount;
    g.px.resize(total);
    g.py.resize(total);
    g.pz.resize(total);
    g.neighbours.resize(total);
    unsigned seed = 12345u;
    auto jitter = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (double(seed >> 8) / double(1u << 24) - 0.5) * 0.3;
    };
    const int di[] = {1, -1, 0, 0, 1, -1}, dj[] = {0, 0, 1, -1, 1, -1};
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const int v = local[i * n + j];
            g.px[v] = i + jitter();
            g.py[v] = j + jitter();
            g.pz[v] = std::sin(0.2 * i) * std::cos(0.15 * j);  // free ones start anywhere
            for (int d = 0; d < 6; ++d) {
                const int a = i + di[d], b = j + dj[d];
                if (a >= 0 && b >= 0 && a < n && b < n) g.neighbours[v].push_back(local[a * n + b]);
            }
        }
    return g;
}

struct Timing {
    double assemble = 0, solve = 0;
    double analyse = 0, factorise = 0, substitute = 0;  // the same solve phase by phase
    long nnz = 0;
    int status = 0;
};

Timing AssembleAndSolve(const Grid& g) {
    Timing t;
    const auto t0 = Clock::now();
    const int total = g.fixedCount + g.freeCount;
    // Edge weights and their sums, as the fairing data holds them.
    std::map<std::pair<int, int>, double> weights;
    std::vector<double> sums(total, 0.0);
    for (int v = 0; v < total; ++v)
        for (int u : g.neighbours[v]) {
            const double w = 1.0 / std::hypot(g.px[v] - g.px[u], g.py[v] - g.py[u]);
            weights.emplace(std::make_pair(std::min(u, v), std::max(u, v)), w);
            sums[v] += w;
        }
    auto umbrella = [&](int r, int c) -> double {
        if (r == c) return -1.0;
        auto it = weights.find(std::make_pair(std::min(r, c), std::max(r, c)));
        return it == weights.end() ? 0.0 : it->second / sums[r];
    };
    // Rows of the free vertices; only pairs within two steps are evaluated.
    Vornmesh::SparseRowMatrix m(total);
    std::vector<int> mark(total, -1), candidates;
    for (int v = g.fixedCount; v < total; ++v) {
        candidates.clear();
        auto add = [&](int c) {
            if (mark[c] != v) {
                mark[c] = v;
                candidates.push_back(c);
            }
        };
        add(v);
        for (int u : g.neighbours[v]) {
            add(u);
            for (int w : g.neighbours[u]) add(w);
        }
        for (int c : candidates) {
            double f = umbrella(v, v) * umbrella(v, c);
            for (int i : g.neighbours[v]) {
                const double lci = umbrella(i, c);
                if (lci != 0.0) f += umbrella(v, i) * lci;
            }
            if (f != 0.0) m.rows[v][c] = f;
        }
    }
    std::vector<double> bv, av;
    std::vector<int> bc, br, ac, ar;
    Vornmesh::ExtractCSRBlock(m, g.fixedCount, 0, g.freeCount, g.fixedCount, bv, bc, br);
    std::vector<double> fixedCoords(3 * std::size_t(g.fixedCount));
    for (int k = 0; k < g.fixedCount; ++k) {
        fixedCoords[k] = g.px[k];
        fixedCoords[g.fixedCount + k] = g.py[k];
        fixedCoords[2 * std::size_t(g.fixedCount) + k] = g.pz[k];
    }
    std::vector<double> b(3 * std::size_t(g.freeCount)), x(b.size());
    const int descr[3] = {0, 0, 0};
    for (int c = 0; c < 3; ++c)
        mtxlcsrmv(0, g.freeCount, g.fixedCount, -1.0, descr, bv.data(), bc.data(), br.data(), br.data() + 1,
                  fixedCoords.data() + std::size_t(c) * g.fixedCount, 0.0, b.data() + std::size_t(c) * g.freeCount);
    Vornmesh::ExtractCSRBlock(m, g.fixedCount, g.fixedCount, g.freeCount, g.freeCount, av, ac, ar);
    t.nnz = long(av.size());
    const auto t1 = Clock::now();

    mtxlprdsHandle h;
    std::memset(&h, 0, sizeof h);
    h.maxfct = 1;
    h.mnum = 1;
    h.mtype = 1;
    h.n = g.freeCount;
    h.a = av.data();
    h.ia = ar.data();
    h.ja = ac.data();
    h.nrhs = 3;
    h.iparm[0] = 1;
    h.iparm[1] = 2;
    h.iparm[7] = 2;
    h.iparm[9] = 13;
    h.iparm[10] = 1;
    h.iparm[17] = -1;
    h.iparm[18] = -1;
    const mtxlprdsHandle fresh = h;
    t.status = mtxlprds13(&h, b.data(), x.data());
    if (t.status == 0) mtxlprdsM1(&h);
    const auto t2 = Clock::now();
    t.solve = Seconds(t1, t2);
    t.assemble = Seconds(t0, t1);

    h = fresh;
    int negative = 0;
    if (mtxlprds11(&h) != 0) return t;
    const auto t3 = Clock::now();
    if (mtxlprds22(&h, &negative) != 0) return t;
    const auto t4 = Clock::now();
    if (mtxlprds33(&h, b.data(), x.data()) != 0) return t;
    const auto t5 = Clock::now();
    mtxlprdsM1(&h);
    t.analyse = Seconds(t2, t3);
    t.factorise = Seconds(t3, t4);
    t.substitute = Seconds(t4, t5);
    return t;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty()) sizes = {1000, 10000, 50000};
    std::printf("%10s %10s %7s %11s %11s %11s | %11s %11s %11s\n", "unknowns", "nnz", "status", "assemble_s",
                "solve_s", "total_s", "analyse_s", "factor_s", "solve33_s");
    for (int want : sizes) {
        const int side = std::max(1, int(std::lround(std::sqrt(double(want)))));
        const Grid g = MakeGrid(side);
        // Best of three: the figures are meant to show the code, not the load.
        Timing t = AssembleAndSolve(g);
        for (int r = 1; r < 3; ++r) {
            const Timing u = AssembleAndSolve(g);
            if (u.assemble + u.solve < t.assemble + t.solve) t = u;
        }
        std::printf("%10d %10ld %7d %11.4f %11.4f %11.4f | %11.4f %11.4f %11.4f\n", g.freeCount, t.nnz, t.status,
                    t.assemble, t.solve, t.assemble + t.solve, t.analyse, t.factorise, t.substitute);
    }
    return 0;
}
