// Timings of the T-junction search and correction on a cracked 1M-face mesh,
// of the loop search on one long loop, and of small-face removal on a 1M-face
// grid with 1% slivers. Run by hand; prints one line per measurement.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <vector>

#include "BenchSupport.h"
#include "mesh/PolySoup.h"
#include "repair/SmallParts.h"
#include "repair/TJunction.h"

using namespace Vornmesh;

namespace {

using benchsupport::Wall;

// Adds the triangle a, b, c and returns the new face id.
int Face(PolySoup& m, int a, int b, int c) {
    const int ids[3] = {a, b, c};
    int f = 0;
    m.add_F(ids, 3, f, 0);
    return f;
}

// A grid of nx by ny cells with vertices of its own.
void Strip(PolySoup& m, double x0, double x1, int nx, double y0, double y1, int ny) {
    // Vertex ids are stored row by row, nx + 1 to a row.
    std::vector<int> id(static_cast<size_t>(nx + 1) * static_cast<size_t>(ny + 1));
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i)
            m.cre_V({x0 + (x1 - x0) * i / nx, y0 + (y1 - y0) * j / ny, 0.0},
                    id[static_cast<size_t>(j) * static_cast<size_t>(nx + 1) + static_cast<size_t>(i)]);
    auto at = [&](int i, int j) { return id[static_cast<size_t>(j) * static_cast<size_t>(nx + 1) + static_cast<size_t>(i)]; };
    // Each cell is cut along its a–c diagonal into two triangles.
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            Face(m, at(i, j), at(i + 1, j), at(i + 1, j + 1));
            Face(m, at(i, j), at(i + 1, j + 1), at(i, j + 1));
        }
}

int LiveFaces(const PolySoup& m) {
    int n = 0;
    for (int f = 0; m.next_F(f) == 0;) ++n;
    return n;
}

void CrackBench() {
    PolySoup m;
    // The two strips need 501·501 + 334·751 = 501835 vertices and 2·500·500 + 2·333·750 = 999500
    // faces.
    m.Reserve(600000, 1100000);
    Strip(m, 0, 1, 500, 0, 1, 500);
    // Each strip has its own vertices on x = 1, the left at steps of 1/500 and the right at steps
    // of 1/750. They coincide only every 1/250, so most border vertices of each side lie inside an
    // edge of the other, which forms the crack.
    Strip(m, 1, 2, 333, 0, 1, 750);
    const int faces = LiveFaces(m);
    double t0 = Wall();
    TJunction* tj = nullptr;
    int found = 0;
    // 1e-7 is the tolerance passed to the search; found receives the number of junction vertices.
    const int st = DetectTJunction(&tj, m, 1e-7, found);
    const double tSearch = Wall() - t0;
    // A nonzero status or a null object ends this benchmark; tj is owned here and deleted after
    // the correction.
    if (st != 0 || !tj) {
        std::printf("DetectTJunction failed: %d\n", st);
        return;
    }
    int corrected = 0;
    t0 = Wall();
    const int cs = tj->correctTJunction(&corrected);
    const double tCorrect = Wall() - t0;
    delete tj;
    HalfEdgeLoops loops;
    // Counts the border loops left after the correction, as a check on the repair.
    m.SearchOuterLoops(loops, 0);
    std::printf("crack: %d faces, DetectTJunction %.3f s (%d junction vertices), correctTJunction %.3f s "
                "(status %d, %d corrections), border loops after: %zu\n",
                faces, tSearch, found, tCorrect, cs, corrected, loops.size());
}

void LoopBench(int n) {
    PolySoup m;
    VertexLoop loop;
    for (int i = 0; i < n; ++i) {
        const double a = 2.0 * 3.14159265358979323846 * i / n;
        // Even indices sit 1e-9 further out, so consecutive points zigzag around the circle by far
        // less than the 1e-6 tolerance.
        const double r = (i % 2) ? 1.0 : 1.0 + 1e-9;
        int id = 0;
        m.cre_V({r * std::cos(a), r * std::sin(a), 0.0}, id);
        loop.push_back(id);
    }
    const double tol = 1e-6;
    double t0 = Wall();
    TJunction tj(m, tol, true, false);
    tj.identifyTJunction(loop);
    const double tIndexed = Wall() - t0;

    // The plain scan the index replaces, for the same hits.
    t0 = Wall();
    // Maps each edge to its hits, ordered by the segment parameter t.
    std::map<Edge, std::multimap<double, int>> plain;
    for (int k = 0; k < n; ++k) {
        // The modulo joins the last vertex back to the first, which closes the loop.
        const Edge e = MakeEdge(loop[k], loop[(k + 1) % n]);
        // A box around the segment, grown by tol, gives a cheap rejection before the exact
        // point-on-segment test.
        const AxisBox box = SegmentBox(m.V(e.first).point(), m.V(e.second).point(), tol);
        std::multimap<double, int> hits;
        // Every loop vertex is tried against every edge: n·n tests, which is 400 million at n =
        // 20000.
        for (int v : loop) {
            double t = 0.0;
            if (v != e.first && v != e.second && box.Contains(m.V(v).point()) &&
                tj.PointOnSegment(m.V(v).point(), e, t))
                hits.emplace(t, v);
        }
        // Only edges with at least one hit are recorded, and an edge seen again keeps its first
        // entry.
        if (!hits.empty() && !plain.count(e)) plain[e] = hits;
    }
    const double tPlain = Wall() - t0;
    // Compares only the number of edges with hits against the size of tj.edgeHits.
    std::printf("loop of %d vertices: indexed search %.4f s, plain scan %.4f s, same hits: %s\n", n, tIndexed,
                tPlain, plain.size() == tj.edgeHits.size() ? "yes" : "NO");
}

void SliverBench() {
    // A 707 x 707 grid; in 1 cell of 50 a vertex near the middle of the
    // diagonal splits the upper triangle and forms a cap over the diagonal.
    const int n = 707;
    PolySoup m;
    // About one cell in 50 gains a vertex and two faces, so the roughly 10000 extra vertices and
    // 20000 extra faces fit within the 20000 and 40000 spare.
    m.Reserve(static_cast<long long>(n + 1) * (n + 1) + 20000, 2LL * n * n + 40000);
    std::vector<int> id(static_cast<size_t>(n + 1) * (n + 1));
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) m.cre_V({double(i), double(j), 0.0}, id[static_cast<size_t>(j) * (n + 1) + i]);
    auto at = [&](int i, int j) { return id[static_cast<size_t>(j) * (n + 1) + i]; };
    int slivers = 0;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int a = at(i, j), b = at(i + 1, j), c = at(i + 1, j + 1), d = at(i, j + 1);
            Face(m, a, b, c);
            // Cells where (7i + 13j) mod 50 is 0 get the sliver; the cell i = 0, j = 0 is one of
            // them.
            if ((i * 7 + j * 13) % 50 != 0) {
                Face(m, a, c, d);
                continue;
            }
            int v = 0;
            // The offset (-1e-5, +1e-5) from the midpoint of the diagonal moves v across the
            // diagonal by √2·1e-5, into the upper triangle. The triangle a, c, v then has area
            // 0.5·√2·√2·1e-5 = 1e-5.
            m.cre_V({i + 0.5 - 1e-5, j + 0.5 + 1e-5, 0.0}, v);
            // The faces a, v, d and v, c, d fill the rest of the upper triangle.
            Face(m, a, v, d);
            Face(m, v, c, d);
            Face(m, a, c, v);
            ++slivers;
        }
    const int faces = LiveFaces(m);
    int small = 0;
    double t0 = Wall();
    CountSmallFace(m, 1e-3, small);
    const double tCount = Wall() - t0;
    int removed = 0;
    t0 = Wall();
    const int st = RemoveSmallFace(m, 1e-3, &removed);
    const double tRemove = Wall() - t0;
    int after = 0;
    CountSmallFace(m, 1e-3, after);
    std::printf("slivers: %d faces with %d slivers, CountSmallFace %.3f s (%d small), RemoveSmallFace %.3f s "
                "(status %d, %d corrections), small faces after: %d\n",
                faces, slivers, tCount, small, tRemove, st, removed, after);
}

}  // namespace

int main(int argc, char** argv) {
    // Quick mode applies when atoi reads the first argument as 0, which includes non-numeric text;
    // it shortens only the loop benchmark.
    const bool quick = argc > 1 && std::atoi(argv[1]) == 0;
    CrackBench();
    LoopBench(quick ? 2000 : 20000);
    SliverBench();
    return 0;
}
