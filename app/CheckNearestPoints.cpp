#include "app/CheckNearestPoints.h"

#include <cmath>
#include <iostream>
#include <locale>
#include <new>
#include <sstream>
#include <vector>

#include "mesh/KdTreeFace.h"
#include "mesh/ThreadTeam.h"
#include "mesh/NearestPoint.h"
#include "mesh/PolyResultPoint.h"
#include "platform/JapaneseText.h"

namespace trelvix {

using Vornmesh::PolyResultPoint;
using Vornmesh::PolySoup;

namespace {

// The query pair of every caller: a length and an angle of 0.015 degrees.
const double kQueryPair[2] = {0.01, 0.0002617993877991494};

// Below this many vertices the queries stay on the calling thread: a team
// costs more than it saves.
constexpr int kParallelQueries = 4096;

void CountLine(std::ostream& out, const char* label, const PolySoup& m) {
    out << label << static_cast<unsigned>(m.liveFaceCount()) << jp::kJpNpntFaces
        << static_cast<unsigned>(m.liveVertexCount()) << jp::kJpNpntVertices << '\n';
}

}  // namespace

int CheckNearestPoints(const NearestPointCheck& check) {
    PolySoup& model1 = *check.model1;
    PolySoup& model2 = *check.model2;
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << jp::kJpNpntIntro << '\n';
    CountLine(out, jp::kJpNpntModel1, model1);
    CountLine(out, jp::kJpNpntModel2, model2);
    std::cout << out.str() << std::flush;
    out.str("");
    if (model2.liveFaceCount() == 0) {
        // Nothing to measure against: figures here would read as a perfect match.
        std::cerr << "CheckNearestPoints: model2 has no face to measure against (read it with -is2); "
                     "nothing was compared. status= -1"
                  << std::endl;
        return -1;
    }
    if (model1.liveVertexCount() == 0) {
        // No vertex to measure from: all-zero figures would read as a perfect match too.
        std::cerr << "CheckNearestPoints: model1 has no vertex to measure from (read it with -is2); "
                     "nothing was compared. status= -1"
                  << std::endl;
        return -1;
    }

    // The queries only read model 2 once its tree stands, so they run side by
    // side (dealt out in small blocks: their cost varies along the mesh); the
    // figures are then taken in vertex order, the same for any number of threads.
    std::vector<Vornmesh::Point3> points;
    points.reserve(static_cast<std::size_t>(model1.liveVertexCount()));
    for (int v = 0; model1.next_V(v) == 0;) points.push_back(model1.V(v).point());
    const int n = static_cast<int>(points.size());
    std::vector<double> distance(static_cast<std::size_t>(n), 0.0);
    std::vector<unsigned char> measuredAt(static_cast<std::size_t>(n), 0);
    Vornmesh::KdTreeFace* tree = nullptr;
    if (n > 0 && model2.GetFaceKdTree(tree, kQueryPair) == 0) {
        int outOfMemory = 0;
#pragma omp parallel for schedule(static, 256) reduction(| : outOfMemory) num_threads(Vornmesh::TeamSize(n, kParallelQueries / 2))
        for (int i = 0; i < n; ++i) {
            try {
                PolyResultPoint result;
                double d = 0.0;
                if (Vornmesh::NearestPointInTree(*tree, kQueryPair, result, points[static_cast<std::size_t>(i)],
                                                 model2) == 0 &&
                    result.getDistance(&d) == 1 && !std::isnan(d)) {
                    distance[static_cast<std::size_t>(i)] = d;
                    measuredAt[static_cast<std::size_t>(i)] = 1;
                }
            } catch (const std::bad_alloc&) {
                outOfMemory = 1;
            }
        }
        if (outOfMemory) throw std::bad_alloc();
    }

    // The smallest starts at the first distance, so that it is true at any
    // scale; with no distance at all it reads 0, as the largest and the mean do.
    double maximum = 0.0, minimum = 0.0, sum = 0.0;
    long long beyond = 0, measured = 0;
    for (int i = 0; i < n; ++i) {
        // A vertex whose query failed (or that is not a point) has no distance to add.
        if (!measuredAt[static_cast<std::size_t>(i)]) continue;
        const double d = distance[static_cast<std::size_t>(i)];
        if (d > maximum) maximum = d;
        if (measured == 0 || d < minimum) minimum = d;
        if (d > check.tolerance) ++beyond;
        sum += d;
        ++measured;
    }
    const double mean = measured > 0 ? sum / static_cast<double>(measured) : 0.0;
    out << jp::kJpNpntMax << maximum << jp::kJpNpntMin << minimum << jp::kJpNpntBeyond << beyond << jp::kJpNpntMean
        << mean << '\n';
    std::cout << out.str() << std::flush;
    return 0;
}

}  // namespace trelvix
