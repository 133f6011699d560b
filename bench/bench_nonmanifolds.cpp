// Untying and snapping on a flat grid of about one million triangles with
// 1000 fins (a third triangle on an interior edge) and a seam whose two
// sides have vertices of their own.
//
//   bench_nonmanifolds [cells per side, default 707] [fins, default 1000]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <vector>

#include "BenchSupport.h"
#include "mesh/PolySoup.h"
#include "repair/NonManifolds.h"

using namespace Vornmesh;

namespace {

using benchsupport::Wall;

// n by n squares in z = 0; the columns right of the middle get vertices of
// their own on the middle line, so the grid is two sheets meeting at a seam.
void BuildMesh(PolySoup& m, int n, int fins) {
    m.Reserve(static_cast<long long>(n + 2) * (n + 2) + fins, 2LL * n * n + fins);
    const int seam = n / 2;
    std::vector<int> id(static_cast<std::size_t>((n + 1) * (n + 1)));
    std::vector<int> right(static_cast<std::size_t>(n + 1));
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) m.cre_V(Point3{double(i), double(j), 0.0}, id[static_cast<std::size_t>(j * (n + 1) + i)]);
        m.cre_V(Point3{double(seam), double(j), 0.0}, right[static_cast<std::size_t>(j)]);
    }
    auto at = [&](int i, int j, bool rightSide) {
        if (rightSide && i == seam) return right[static_cast<std::size_t>(j)];
        return id[static_cast<std::size_t>(j * (n + 1) + i)];
    };
    int f = 0;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const bool r = i >= seam;
            const int a[3] = {at(i, j, r), at(i + 1, j, r), at(i + 1, j + 1, r)};
            const int b[3] = {at(i, j, r), at(i + 1, j + 1, r), at(i, j + 1, r)};
            m.add_F(a, 3, f, 0);
            m.add_F(b, 3, f, 0);
        }
    // Fins on horizontal interior edges, spread over the grid away from the seam.
    const int perRow = 40;
    int made = 0;
    for (int k = 0; made < fins; ++k) {
        const int j = 1 + (k / perRow) * (n - 2) / (fins / perRow + 1);
        int i = 1 + (k % perRow) * (n - 3) / perRow;
        if (i == seam || i + 1 == seam) ++i;
        int apex = 0;
        m.cre_V(Point3{i + 0.5, double(j), 1.0}, apex);
        const int c[3] = {at(i, j, i >= seam), at(i + 1, j, i >= seam), apex};
        m.add_F(c, 3, f, 0);
        ++made;
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 707;
    const int fins = argc > 2 ? std::atoi(argv[2]) : 1000;
    if (n < 8 || fins < 0) {
        std::fprintf(stderr, "usage: bench_nonmanifolds [cells per side >= 8] [fins >= 0]\n");
        return 2;
    }

    PolySoup m;
    double t = Wall();
    BuildMesh(m, n, fins);
    std::printf("mesh: %d vertices, %d faces, built in %.3f s\n", m.liveVertexCount(), m.liveFaceCount(), Wall() - t);

    NonManifolds* nm = nullptr;
    int ec = 0, vc = 0;
    t = Wall();
    int st = IdentifyNonManifolds(&nm, m, ec, vc);
    std::printf("identify:   %.3f s  status %d, %d edges, %d vertices\n", Wall() - t, st, ec, vc);
    if (st != 0) return 1;

    const struct {
        const char* name;
        int (*run)(NonManifolds&);
    } steps[] = {
        {"cut:       ", [](NonManifolds& x) { return x.cutIntoManifolds(); }},
        {"split:     ", [](NonManifolds& x) { return x.SplitIconsistentEdge(); }},
        {"pinch:     ", [](NonManifolds& x) { return x.pinching(true); }},
        {"snap:      ", [](NonManifolds& x) { return x.snapping(true, 0.0); }},
    };
    double total = 0.0;
    for (const auto& s : steps) {
        std::cout << std::flush;
        t = Wall();
        st = s.run(*nm);
        const double dt = Wall() - t;
        total += dt;
        std::printf("%s %.3f s  status %d\n", s.name, dt, st);
        if (st < 0) return 1;
    }
    delete nm;
    std::printf("untie total: %.3f s\n", total);

    t = Wall();
    st = IdentifyNonManifolds(nullptr, m, ec, vc);
    std::printf("after:      %.3f s  status %d, %d edges, %d vertices; %d vertices, %d faces\n", Wall() - t, st, ec, vc,
                m.liveVertexCount(), m.liveFaceCount());

    // The mesh-level call on a fresh copy, as the hole-filling pipeline runs it.
    PolySoup fresh;
    BuildMesh(fresh, n, fins);
    t = Wall();
    st = UntieNonManifolds(fresh, false, 0.0);
    std::printf("UntieNonManifolds(mesh): %.3f s  status %d\n", Wall() - t, st);
    return st == 0 ? 0 : 1;
}
