// Peer figure for the nearest-point benchmark: CGAL's AABB tree over the same
// 1M-face torus, queried with the same 1M points (distances summed in order).
// Built only when CMake finds CGAL; nothing of the project links it.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <vector>

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Simple_cartesian.h>

#include "../BenchTorus.h"

using K = CGAL::Simple_cartesian<double>;
using Point = K::Point_3;
using Triangle = K::Triangle_3;
using Iterator = std::vector<Triangle>::const_iterator;
using Primitive = CGAL::AABB_triangle_primitive<K, Iterator>;
using Tree = CGAL::AABB_tree<CGAL::AABB_traits<K, Primitive>>;

static double WallSeconds() {
    using Clock = std::chrono::steady_clock;
    // Only differences of these values are used, so the clock's epoch does not matter.
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

int main(int argc, char** argv) {
    // rounds defaults to 3; scale multiplies the first two arguments of both Torus calls, so 0.5
    // passes 500 and 250 for the reference.
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    const double scale = argc > 2 ? std::atof(argv[2]) : 1.0;
    const benchtorus::Arrays ref = benchtorus::Torus(int(1000 * scale), int(500 * scale), 100.0, 30.0);
    const benchtorus::Arrays qry = benchtorus::Torus(int(1250 * scale), int(800 * scale), 100.0, 30.4, 0.3);
    std::vector<Triangle> tris;
    tris.reserve(ref.triangles.size());
    auto P = [&](int i) {
        const auto& p = ref.points[static_cast<std::size_t>(i)];
        return Point(p[0], p[1], p[2]);
    };
    // The primitives keep iterators into tris, so tris must not change while a tree built on it is
    // alive.
    for (const auto& t : ref.triangles) tris.emplace_back(P(t[0]), P(t[1]), P(t[2]));
    std::printf("CGAL AABB_tree: %zu triangles, %zu queries\n", tris.size(), qry.points.size());
    double bestBuild = 1e9, bestQuery = 1e9;
    for (int r = 0; r < rounds; ++r) {
        double t0 = WallSeconds();
        // The tree is built inside the loop, so every round times a full construction;
        // accelerate_distance_queries is counted in the build time.
        Tree tree(tris.begin(), tris.end());
        tree.build();
        tree.accelerate_distance_queries();
        const double build = WallSeconds() - t0;
        t0 = WallSeconds();
        double sum = 0.0;
        // The sum is taken in query order, which gives one fixed figure to set beside the
        // project's own nearest-point benchmark.
        for (const auto& q : qry.points) sum += std::sqrt(tree.squared_distance(Point(q[0], q[1], q[2])));
        const double query = WallSeconds() - t0;
        // Every round runs the same queries on the same tree input, so the sum is printed once.
        if (r == 0) std::printf("sum of distances %.17g\n", sum);
        // The best build and the best query times are kept separately and may come from different
        // rounds.
        if (build < bestBuild) bestBuild = build;
        if (query < bestQuery) bestQuery = query;
    }
    std::printf("best of %d: build with distance acceleration %.3f s; queries %.3f s (%.0f per second); total %.3f s\n",
                rounds, bestBuild, bestQuery, qry.points.size() / bestQuery, bestBuild + bestQuery);
    return 0;
}
