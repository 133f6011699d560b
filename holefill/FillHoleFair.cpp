// Fairing of a filled hole: the interior vertices of the patch move to the
// solution of (L*L)p = 0, L the umbrella operator, while the loop and the ring
// of mesh vertices around it stay where they are. The system goes through the
// program's own sparse-matrix layer, like any other client of it.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <map>
#include <new>
#include <string>
#include <unordered_map>

#include "holefill/FillHole.h"
#include "holefill/MtxlSparseRowMatrix.h"
#include "holefill/mtxl.h"
#include "platform/Platform.h"

namespace Vornmesh {

namespace {

// An edge this short would give an infinite inverse-length weight.
constexpr double kShortEdge = 1e-8;

// Status reported when the solve gives no usable solution.
constexpr int kSolverFailure = -9;

double EdgeWeight(bool inverseLength, const Point3& a, const Point3& b) {
    if (!inverseLength) return 1.0;
    const double length = PointDistance(a, b);
    return length > kShortEdge ? 1.0 / length : 1.0;
}

// The one-ring of v in adj_V_V order; empty for a vertex without faces. An
// exhausted heap has been reported by the query already and ends the fill;
// `reported` tells the fill not to write a second line.
void Neighbours(const PolySoup& mesh, int v, IdList& out, bool& reported) {
    const int status = mesh.adj_V_V(out, v);
    if (status == -10) {
        reported = true;
        throw std::bad_alloc();
    }
    if (status != 0) out.clear();
}

void ReportSolverFailure(int status) { std::cerr << "ERROR in mtxlib status= " << status << std::endl; }

// Appends the row of fairing vertex `row` (mesh vertex v): its neighbours that
// are fairing vertices, each edge's weight (entered once per edge), and the
// sum of the weights over all its neighbours.
void AppendFairRow(const PolySoup& mesh, bool inverseLength, const std::unordered_map<int, int>& local, int row,
                   int v, bool& reported, std::vector<IdList>& lists, std::map<Edge, double>& weights,
                   std::vector<double>& sums) {
    IdList around;
    Neighbours(mesh, v, around, reported);
    IdList list;
    double sum = 0.0;
    const Point3 p = mesh.V(v).point();
    for (int u : around) {
        const double w = EdgeWeight(inverseLength, p, mesh.V(u).point());
        const auto it = local.find(u);
        if (it != local.end()) {
            const int k = it->second;
            list.push_back(k);
            weights.emplace(Edge(std::min(row, k), std::max(row, k)), w);
        }
        sum += w;
    }
    lists.push_back(std::move(list));
    sums.push_back(sum);
}

}  // namespace

void FillHole::PrepareFairing(const IdSet& ring) {
    fairVertices.clear();
    neighbourLists.clear();
    edgeWeights.clear();
    weightSums.clear();
    fixedCount = 0;
    freeCount = 0;

    fairVertices.assign(loop.begin(), loop.end());
    const IdSet onLoop(loop.begin(), loop.end());
    for (int v : ring)
        if (!onLoop.count(v) && mesh.chk_V(v)) fairVertices.push_back(v);
    fixedCount = static_cast<int>(fairVertices.size());

    // A vertex repeated in the loop keeps its first position.
    std::unordered_map<int, int> local;
    local.reserve(fairVertices.size());
    for (int i = 0; i < fixedCount; ++i) local.emplace(fairVertices[static_cast<std::size_t>(i)], i);

    neighbourLists.reserve(fairVertices.size());
    weightSums.reserve(fairVertices.size());
    for (int i = 0; i < fixedCount; ++i)
        AppendFairRow(mesh, inverseLengthWeights, local, i, fairVertices[static_cast<std::size_t>(i)], remeshOutOfMemory,
                      neighbourLists, edgeWeights, weightSums);
}

bool FillHole::ExtendFairing() {
    // Without prepared data (or after an earlier solve) the rows would not
    // match fairVertices.
    const std::size_t fixed = static_cast<std::size_t>(fixedCount);
    if (fixedCount <= 0 || fairVertices.size() != fixed || neighbourLists.size() != fixed ||
        weightSums.size() != fixed)
        return false;

    IdSet inner = InnerVertices();
    // A fixed vertex stays fixed even if refinement made it a patch corner.
    for (std::size_t i = 0; i < fixed; ++i) inner.erase(fairVertices[i]);
    if (inner.empty()) return false;

    freeCount = static_cast<int>(inner.size());
    fairVertices.insert(fairVertices.end(), inner.begin(), inner.end());
    const int total = fixedCount + freeCount;

    std::unordered_map<int, int> local;
    local.reserve(fairVertices.size());
    for (int i = 0; i < total; ++i) local.emplace(fairVertices[static_cast<std::size_t>(i)], i);

    IdList around;
    // Loop vertices gain the interior vertices the patch joined them to.
    for (int i = 0; i < size; ++i) {
        const int v = loop[static_cast<std::size_t>(i)];
        Neighbours(mesh, v, around, remeshOutOfMemory);
        const Point3 p = mesh.V(v).point();
        for (int u : around) {
            const auto it = local.find(u);
            if (it == local.end() || it->second < fixedCount) continue;
            const int k = it->second;
            const double w = EdgeWeight(inverseLengthWeights, p, mesh.V(u).point());
            neighbourLists[static_cast<std::size_t>(i)].push_back(k);
            edgeWeights.emplace(Edge(std::min(i, k), std::max(i, k)), w);
            weightSums[static_cast<std::size_t>(i)] += w;
        }
    }

    neighbourLists.reserve(static_cast<std::size_t>(total));
    weightSums.reserve(static_cast<std::size_t>(total));
    for (int v = fixedCount; v < total; ++v)
        AppendFairRow(mesh, inverseLengthWeights, local, v, fairVertices[static_cast<std::size_t>(v)], remeshOutOfMemory,
                      neighbourLists, edgeWeights, weightSums);
    return true;
}

double FillHole::UmbrellaEntry(int r, int c) const {
    if (r < 0 || static_cast<std::size_t>(r) >= neighbourLists.size() ||
        static_cast<std::size_t>(r) >= weightSums.size())
        return 0.0;
    if (r == c) return -1.0;
    const IdList& list = neighbourLists[static_cast<std::size_t>(r)];
    if (std::find(list.begin(), list.end(), c) == list.end()) return 0.0;
    const auto it = edgeWeights.find(Edge(std::min(r, c), std::max(r, c)));
    if (it == edgeWeights.end()) return 0.0;
    return it->second / weightSums[static_cast<std::size_t>(r)];
}

void FillHole::AssembleFairing(std::vector<std::map<int, double>>& rows) const {
    const int total = static_cast<int>(std::min(neighbourLists.size(), weightSums.size()));
    const std::size_t n = static_cast<std::size_t>(total);

    // L off the diagonal as flat rows sorted by column, one entry per
    // neighbour, with the values UmbrellaEntry gives; ring rows are never read.
    std::vector<std::size_t> start(n + 1, 0);
    std::vector<int> columns;
    std::vector<double> values;
    IdList sorted;
    for (int r = 0; r < total; ++r) {
        start[static_cast<std::size_t>(r)] = columns.size();
        if (r >= size && r < fixedCount) continue;
        sorted = neighbourLists[static_cast<std::size_t>(r)];
        std::sort(sorted.begin(), sorted.end());
        sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
        for (int c : sorted) {
            if (c == r || c < 0 || c >= total) continue;
            const auto it = edgeWeights.find(Edge(std::min(r, c), std::max(r, c)));
            if (it == edgeWeights.end()) continue;
            columns.push_back(c);
            values.push_back(it->second / weightSums[static_cast<std::size_t>(r)]);
        }
    }
    start[n] = columns.size();

    // Row v of L*L: F[G] = sum over i ascending of L[v][i] * L[i][G], taken
    // over the nonzero L[v][i] only, which reaches exactly the pairs within
    // two steps. Accumulating i by i keeps that order for every G.
    std::vector<double> sum(n, 0.0);
    std::vector<unsigned char> touched(n, 0);
    IdList reached;
    for (int v = fixedCount; v < total && static_cast<std::size_t>(v) < rows.size(); ++v) {
        reached.clear();
        auto add = [&](int g, double term) {
            if (!touched[static_cast<std::size_t>(g)]) {
                touched[static_cast<std::size_t>(g)] = 1;
                reached.push_back(g);
            }
            sum[static_cast<std::size_t>(g)] += term;
        };
        auto addRow = [&](int i, double lvi) {
            add(i, lvi * -1.0);
            for (std::size_t p = start[static_cast<std::size_t>(i)]; p < start[static_cast<std::size_t>(i) + 1]; ++p)
                if (values[p] != 0.0) add(columns[p], lvi * values[p]);
        };
        const std::size_t b = start[static_cast<std::size_t>(v)], e = start[static_cast<std::size_t>(v) + 1];
        bool diagonalDone = false;
        for (std::size_t p = b; p < e; ++p) {
            if (!diagonalDone && columns[p] > v) {
                addRow(v, -1.0);
                diagonalDone = true;
            }
            if (values[p] != 0.0) addRow(columns[p], values[p]);
        }
        if (!diagonalDone) addRow(v, -1.0);

        std::sort(reached.begin(), reached.end());
        std::map<int, double>& row = rows[static_cast<std::size_t>(v)];
        for (int g : reached) {
            const double f = sum[static_cast<std::size_t>(g)];
            if (f != 0.0) row.emplace_hint(row.end(), g, f);
            sum[static_cast<std::size_t>(g)] = 0.0;
            touched[static_cast<std::size_t>(g)] = 0;
        }
    }
}

void FillHole::Fair() {
    if (!ExtendFairing()) return;
    const int total = fixedCount + freeCount;
    const std::size_t fixed = static_cast<std::size_t>(fixedCount);
    const std::size_t freeN = static_cast<std::size_t>(freeCount);

    SparseRowMatrix m(total);
    AssembleFairing(m.rows);

    // b = -B * x_fixed, B the coupling of the free vertices to the fixed ones,
    // one block per coordinate.
    std::vector<double> bValues;
    std::vector<int> bColumns, bRows;
    ExtractCSRBlock(m, fixedCount, 0, freeCount, fixedCount, bValues, bColumns, bRows);
    std::vector<double> fixedCoords(3 * fixed);
    for (std::size_t k = 0; k < fixed; ++k) {
        const PolyVertex& p = mesh.V(fairVertices[k]);
        fixedCoords[k] = p.x;
        fixedCoords[fixed + k] = p.y;
        fixedCoords[2 * fixed + k] = p.z;
    }
    std::vector<double> b(3 * freeN, 0.0);
    // No coupling at all leaves b zero (the layer refuses empty arrays).
    if (!bValues.empty()) {
        const int descr[3] = {0, 0, 0};
        for (std::size_t c = 0; c < 3; ++c) {
            const int status = mtxlcsrmv(0, freeCount, fixedCount, -1.0, descr, bValues.data(), bColumns.data(),
                                         bRows.data(), bRows.data() + 1, fixedCoords.data() + c * fixed, 0.0,
                                         b.data() + c * freeN);
            if (status != 0) {
                ReportSolverFailure(status);
                return;
            }
        }
    }

    std::vector<double> aValues;
    std::vector<int> aColumns, aRows;
    ExtractCSRBlock(m, fixedCount, fixedCount, freeCount, freeCount, aValues, aColumns, aRows);
    m = SparseRowMatrix();  // the rows are no longer needed during the solve

    const int processors = platform::ProcessorCount();
    mtxlprdsHandle handle;
    std::memset(&handle, 0, sizeof handle);
    handle.maxfct = 1;
    handle.mnum = 1;
    handle.mtype = 1;
    handle.n = freeCount;
    handle.a = aValues.data();
    handle.ia = aRows.data();
    handle.ja = aColumns.data();
    handle.nrhs = 3;
    handle.msglvl = 0;
    handle.iparm[0] = 1;
    handle.iparm[1] = 2;
    handle.iparm[2] = processors;
    handle.iparm[7] = 2;
    handle.iparm[9] = 13;
    handle.iparm[10] = 1;
    handle.iparm[17] = -1;
    handle.iparm[18] = -1;

    const std::string count = std::to_string(processors);
    platform::SetEnvironmentVariable("OMP_NUM_THREADS", count.c_str());
    platform::SetEnvironmentVariable("MKL_NUM_THREADS", count.c_str());

    std::vector<double> x(3 * freeN, 0.0);
    int status = mtxlprds13(&handle, b.data(), x.data());
    if (status == 0 && !std::all_of(x.begin(), x.end(), [](double v) { return std::isfinite(v); })) {
        // A solution that is not finite would throw the patch away.
        mtxlprdsM1(&handle);
        status = kSolverFailure;
    }
    if (status != 0) {
        ReportSolverFailure(status);
        return;
    }
    mtxlprdsM1(&handle);

    for (std::size_t k = 0; k < freeN; ++k) {
        PolyVertex& p = mesh.V(fairVertices[fixed + k]);
        p.x = x[k];
        p.y = x[freeN + k];
        p.z = x[2 * freeN + k];
    }
    // Normals and areas cached on the patch no longer match its shape.
    for (std::size_t k = 0; k < freeN; ++k) {
        PolyVertex& p = mesh.V(fairVertices[fixed + k]);
        p.normal.reset();
        for (int f : p.faces) {
            PolyFace& face = mesh.F(f);
            face.normal.reset();
            face.area.reset();
            for (int s = 0; s < face.cornerCount(); ++s) mesh.V(face.corners[s]).normal.reset();
        }
    }
}

}  // namespace Vornmesh
