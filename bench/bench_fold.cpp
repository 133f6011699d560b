// Timings of folded-part detection and correction on a 1M-face grid with
// tongues pushed back over their neighbour rows, and of the two whole-region
// flood fills per boundary that the side-by-side growth avoids. Run by hand;
// prints one line per measurement.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "BenchSupport.h"
#include "mesh/PolySoup.h"
#include "repair/FoldBreaker.h"

using namespace Vornmesh;

namespace {

using benchsupport::Wall;

// n by n cells, each cut into two triangles, with `tongues` tongues of 20
// points each pushed back across the row before them.
void MakeFoldedGrid(PolySoup& m, int n, int tongues) {
    m.Reserve(static_cast<long long>(n + 1) * (n + 1), 2LL * n * n);
    std::vector<int> id(static_cast<std::size_t>(n + 1) * static_cast<std::size_t>(n + 1));
    auto at = [&](int i, int j) -> int& { return id[static_cast<std::size_t>(j) * static_cast<std::size_t>(n + 1) + static_cast<std::size_t>(i)]; };
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) m.cre_V({double(i), double(j), 0.0}, at(i, j));
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int a[3] = {at(i, j), at(i + 1, j), at(i + 1, j + 1)};
            const int b[3] = {at(i, j), at(i + 1, j + 1), at(i, j + 1)};
            int f = 0;
            m.add_F(a, 3, f, 0);
            m.add_F(b, 3, f, 0);
        }
    for (int t = 0; t < tongues; ++t) {
        const int j = 10 + (t * 37) % (n - 20);
        const int i0 = 5 + (t * 53) % (n - 40);
        for (int i = i0; i < i0 + 20; ++i) m.V(at(i, j)).y = j - 1.5;
    }
}

int LiveFaces(const PolySoup& m) {
    int n = 0;
    for (int f = 0; m.next_F(f) == 0;) ++n;
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 708;
    const int tongues = argc > 2 ? std::atoi(argv[2]) : 16;
    PolySoup m;
    MakeFoldedGrid(m, n, tongues);
    std::printf("mesh: %d faces, %d tongues\n", LiveFaces(m), tongues);

    int count = 0;
    double t0 = Wall();
    int status = DetectFoldedPart(m, 30.0, count);
    std::printf("DetectFoldedPart: status %d, %d folded faces, %.3f s\n", status, count, Wall() - t0);

    // What two complete flood fills per part would cost.
    {
        FoldBreaker fb(m, 30.0);
        fb.DetectFoldedPart();
        t0 = Wall();
        std::size_t visited = 0;
        for (const FoldedPart& p : fb.parts) {
            const Edge e = *p.boundaries[0].fEdges.begin();
            for (int seed : m.FacesOfEdge(e.first, e.second)) {
                IdList faces;
                std::set<Edge> met;
                std::vector<Edge> border;
                fb.ConnectedFaces(faces, met, seed, border);
                visited += faces.size();
            }
        }
        std::printf("two whole fills per part: %zu faces visited, %.3f s\n", visited, Wall() - t0);
    }

    t0 = Wall();
    status = CorrectFoldedPart(m, 30.0, count);
    std::printf("CorrectFoldedPart: status %d, %d folded faces, %.3f s\n", status, count, Wall() - t0);
    t0 = Wall();
    status = DetectFoldedPart(m, 30.0, count);
    std::printf("DetectFoldedPart after correction: status %d, %d folded faces, %.3f s\n", status, count, Wall() - t0);
    return 0;
}
