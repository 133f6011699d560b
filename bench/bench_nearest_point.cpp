// Face kd-tree and nearest-point queries at scale: the tree build over a
// 1M-face torus, 1M queries against it, and the deviation check ("-chkNPnt")
// of a 1M-vertex torus against it, which builds the tree once.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include <omp.h>

#include "BenchTorus.h"
#include "app/CheckNearestPoints.h"
#include "mesh/KdTreeFace.h"
#include "mesh/NearestPoint.h"
#include "mesh/PolyResultPoint.h"
#include "mesh/PolySoup.h"

using namespace Vornmesh;

namespace {

const double kPair[2] = {0.01, 0.0002617993877991494};

double WallSeconds() {
    using Clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

void Fill(PolySoup& m, const benchtorus::Arrays& a) {
    std::vector<int> id(a.points.size());
    for (std::size_t i = 0; i < a.points.size(); ++i)
        m.cre_V(Point3{a.points[i][0], a.points[i][1], a.points[i][2]}, id[i]);
    for (const auto& t : a.triangles) {
        const int v[3] = {id[static_cast<std::size_t>(t[0])], id[static_cast<std::size_t>(t[1])],
                          id[static_cast<std::size_t>(t[2])]};
        int f = 0;
        m.add_F(v, 3, f, 0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const double scale = argc > 2 ? std::atof(argv[2]) : 1.0;  // fraction of each grid side
    std::printf("threads: %d\n", omp_get_max_threads());
    // Reference: 1,000,000 faces. Queries: 1,000,000 vertices on a torus a little
    // thicker and turned, so that every distance is small but not zero.
    const benchtorus::Arrays ref = benchtorus::Torus(int(1000 * scale), int(500 * scale), 100.0, 30.0);
    const benchtorus::Arrays qry = benchtorus::Torus(int(1250 * scale), int(800 * scale), 100.0, 30.4, 0.3);
    PolySoup B, A;
    Fill(B, ref);
    Fill(A, qry);
    std::printf("reference: %d faces, %d vertices; queries: %d vertices\n", B.liveFaceCount(), B.liveVertexCount(),
                A.liveVertexCount());

    double bestBuild = 1e9, bestQuery = 1e9, bestPlain = 1e9, bestCheck = 1e9;
    for (int r = 0; r < rounds; ++r) {
        B.discardKdTree();
        double t0 = WallSeconds();
        KdTreeFace* tree = nullptr;
        const int status = B.GetFaceKdTree(tree, kPair);
        const double build = WallSeconds() - t0;
        if (build < bestBuild) bestBuild = build;
        if (r == 0)
            std::printf("tree: status %d, %zu nodes, %zu leaves\n", status, tree->nodes().size(), tree->leaves().size());

        t0 = WallSeconds();
        double sum = 0.0;
        for (int v = 0; A.next_V(v) == 0;) {
            PolyResultPoint res;
            NearestPoint(kPair, res, A.V(v).point(), B);
            double d = 0.0;
            res.getDistance(&d);
            sum += d;
        }
        const double query = WallSeconds() - t0;
        if (query < bestQuery) bestQuery = query;
        if (r == 0) std::printf("sum of distances %.17g\n", sum);

        if (r == 0) {
            // The plain child order on a few hundred queries.
            t0 = WallSeconds();
            int n = 0;
            for (int v = 0; A.next_V(v) == 0 && n < 300; v += 97, ++n) {
                PolyResultPoint res;
                NearestPointPlainOrder(kPair, res, A.V(v).point(), B);
            }
            bestPlain = (WallSeconds() - t0) / n * A.liveVertexCount();
        }

        B.discardKdTree();
        std::streambuf* keep = std::cout.rdbuf();
        std::ostringstream sink;
        std::cout.rdbuf(sink.rdbuf());
        t0 = WallSeconds();
        trelvix::CheckNearestPoints(trelvix::NearestPointCheck{&A, &B, 0.1});
        const double check = WallSeconds() - t0;
        std::cout.rdbuf(keep);
        if (check < bestCheck) bestCheck = check;
        if (r == 0) {
            // One build for all the check's queries: the tree it cached is the one handed out now.
            KdTreeFace* cached = B.cachedKdTree();
            KdTreeFace* again = nullptr;
            B.GetFaceKdTree(again, kPair);
            std::printf("-chkNPnt built one tree and left it cached: %s\n", cached && cached == again ? "yes" : "no");
        }
        if (r == 0) std::printf("%s", sink.str().c_str() + sink.str().rfind('\n', sink.str().size() - 2) + 1);
    }
    std::printf("best of %d: tree build %.3f s; %d queries (one thread) %.3f s (%.0f per second); plain child order "
                "(estimated) %.1f s; -chkNPnt with its build %.3f s\n",
                rounds, bestBuild, A.liveVertexCount(), bestQuery, A.liveVertexCount() / bestQuery, bestPlain, bestCheck);
    return 0;
}
