/*
 * Finds vertices that lie on open-loop edges within a tolerance (T-junctions) and repairs them by
 * splitting the edge at the vertex or by merging the vertex into the nearby edge end. The search
 * runs either over the outer loops of all shells or over one given loop. Each loop becomes an edge
 * list and a vertex list. A box per edge picks candidate vertices through a uniform grid per loop,
 * and PointOnSegment gives each hit its parameter t along the edge. Finish stores the hits per
 * edge, ordered by t, with the distinct junction vertices, and sets the state bit that
 * correctTJunction requires.
 */
#include "repair/TJunction.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <new>

namespace Vornmesh {

namespace {

// Tests all four corner slots of the face.
bool HasCorner(const PolyFace& f, int v) {
    return f.corners[0] == v || f.corners[1] == v || f.corners[2] == v || f.corners[3] == v;
}

// Starts inverted, with minimum sides at +infinity and maximum sides at -infinity, so the first
// point sets both; a loop with no live vertex keeps it inverted, and Overlaps then fails against
// any box with finite sides.
AxisBox EmptyBox() {
    AxisBox b;
    const double inf = std::numeric_limits<double>::infinity();
    b.v[0] = b.v[1] = b.v[2] = inf;
    b.v[3] = b.v[4] = b.v[5] = -inf;
    return b;
}

// Lowers the three minimum sides and raises the three maximum sides by margin, so each axis widens
// by twice the margin.
void Grow(AxisBox& b, double margin) {
    for (int k = 0; k < 3; ++k) {
        b.v[k] -= margin;
        b.v[k + 3] += margin;
    }
}

// Deletes the shell layers of a search however it ends.
class ShellLayerGuard {
public:
    // Holds a reference to the list rather than a copy, so layers that SplitToShells adds after
    // construction are still deleted.
    ShellLayerGuard(PolySoup& mesh, const IdList& layers) : mesh_(mesh), layers_(layers) {}
    ~ShellLayerGuard() { Release(); }
    // Deletes each layer once; done_ turns the destructor into a no-op after an explicit call.
    void Release() {
        if (done_) return;
        done_ = true;
        for (int l : layers_) mesh_.del_L(l);
    }
    ShellLayerGuard(const ShellLayerGuard&) = delete;
    ShellLayerGuard& operator=(const ShellLayerGuard&) = delete;

private:
    PolySoup& mesh_;
    const IdList& layers_;
    bool done_ = false;
};

// Uniform grid over the live vertices of one loop. Visit() hands out the
// list positions whose point lies in a box in ascending position order, so a
// search through it tests candidates exactly as a plain scan of the list would.
class LoopIndex {
public:
    // points_ keeps one slot per list position, dead vertices included with a default point, while
    // live_ holds only the positions of live vertices in ascending order; with 32 or fewer live
    // points, or any non-finite coordinate, the index stays linear and Visit scans live_.
    void Build(const PolySoup& mesh, const IdList& vertices, double cellHint) {
        built_ = true;
        const int n = static_cast<int>(vertices.size());
        points_.assign(static_cast<std::size_t>(n), Point3{});
        live_.clear();
        for (int i = 0; i < n; ++i) {
            const int v = vertices[static_cast<std::size_t>(i)];
            if (!mesh.chk_V(v)) continue;
            points_[static_cast<std::size_t>(i)] = mesh.V(v).point();
            live_.push_back(i);
        }
        linear_ = true;
        const int m = static_cast<int>(live_.size());
        if (m <= 32) return;

        double lo[3], hi[3];
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::numeric_limits<double>::infinity();
            hi[k] = -std::numeric_limits<double>::infinity();
        }
        for (int i : live_) {
            const double c[3] = {points_[static_cast<std::size_t>(i)].x, points_[static_cast<std::size_t>(i)].y,
                                 points_[static_cast<std::size_t>(i)].z};
            for (int k = 0; k < 3; ++k) {
                if (!std::isfinite(c[k])) return;  // keep the plain scan
                lo[k] = std::min(lo[k], c[k]);
                hi[k] = std::max(hi[k], c[k]);
            }
        }
        double cell = cellHint;
        const double extent = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
        // Uses the hint when it is positive and finite, else extent over the cube root of the
        // count; for example 1000 points spanning 10 units give a cell of 1.
        if (!(cell > 0.0) || !std::isfinite(cell)) cell = extent / std::cbrt(static_cast<double>(m));
        if (!(cell > 0.0) || !std::isfinite(cell)) return;
        // Doubles the cell until the grid has at most 4m+64 cells; with m=100 the limit is 464, so
        // an extent of 10 with cell 1 (11^3 = 1331 cells) is rejected and cell 2 gives 6^3 = 216.
        for (;;) {
            long long cells = 1;
            for (int k = 0; k < 3; ++k) {
                const double d = std::floor((hi[k] - lo[k]) / cell) + 1.0;
                // The cap keeps the cast to int in range, and the inner break stops the product
                // before it can overflow.
                dim_[k] = d > 1e9 ? 1000000000 : static_cast<int>(d);
                cells *= dim_[k];
                if (cells > 4LL * m + 64) break;
            }
            if (cells <= 4LL * m + 64) break;
            cell *= 2.0;
        }
        for (int k = 0; k < 3; ++k) origin_[k] = lo[k];
        cell_ = cell;
        const std::size_t cells = static_cast<std::size_t>(dim_[0]) * dim_[1] * dim_[2];
        // Counting sort: cells are first counted one slot ahead, then prefix-summed, so start_[c]
        // to start_[c+1] bounds cell c's slice of items_.
        start_.assign(cells + 1, 0);
        std::vector<std::size_t> cellOf(live_.size());
        for (std::size_t j = 0; j < live_.size(); ++j) {
            const Point3& p = points_[static_cast<std::size_t>(live_[j])];
            cellOf[j] = CellIndex(Axis(p.x, 0), Axis(p.y, 1), Axis(p.z, 2));
            ++start_[cellOf[j] + 1];
        }
        for (std::size_t c = 0; c < cells; ++c) start_[c + 1] += start_[c];
        items_.assign(live_.size(), 0);
        // fill walks forward from each cell's start in live_ order, so every cell's slice stays
        // ascending.
        std::vector<int> fill(start_.begin(), start_.end() - 1);
        for (std::size_t j = 0; j < live_.size(); ++j) items_[static_cast<std::size_t>(fill[cellOf[j]]++)] = live_[j];
        linear_ = false;
    }

    bool built() const { return built_; }
    const Point3& point(int pos) const { return points_[static_cast<std::size_t>(pos)]; }

    template <class F>
    void Visit(const AxisBox& box, std::vector<int>& scratch, F&& f) const {
        // On a grid, the box's cell range is scanned unless it covers more cells than there are
        // live points, in which case the plain scan below is cheaper; gathered positions are
        // sorted so callers see the scan order, which the full search relies on because a vertex
        // goes to the first edge that reaches it.
        if (!linear_) {
            int lo[3], hi[3];
            long long span = 1;
            for (int k = 0; k < 3; ++k) {
                lo[k] = Axis(box.v[k], k);
                hi[k] = Axis(box.v[k + 3], k);
                // By monotonicity of Axis, hi < lo means the box's maximum lies below its minimum,
                // so no point can be inside.
                if (hi[k] < lo[k]) return;
                span *= hi[k] - lo[k] + 1;
            }
            if (span <= static_cast<long long>(live_.size())) {
                scratch.clear();
                for (int z = lo[2]; z <= hi[2]; ++z)
                    for (int y = lo[1]; y <= hi[1]; ++y)
                        for (int x = lo[0]; x <= hi[0]; ++x) {
                            const std::size_t c = CellIndex(x, y, z);
                            for (int j = start_[c]; j < start_[c + 1]; ++j) {
                                const int pos = items_[static_cast<std::size_t>(j)];
                                if (box.Contains(point(pos))) scratch.push_back(pos);
                            }
                        }
                std::sort(scratch.begin(), scratch.end());
                for (int pos : scratch) f(pos);
                return;
            }
        }
        for (int pos : live_)
            if (box.Contains(point(pos))) f(pos);
    }

private:
    // Monotone in the coordinate, so a point inside a box falls in a cell of the box's range.
    int Axis(double c, int k) const {
        // Results are clamped to 0..dim-1, and a NaN lands in cell 0 because !(r >= 0) holds;
        // points outside the grid fall into border cells, and Contains still filters them.
        const double r = std::floor((c - origin_[k]) / cell_);
        if (!(r >= 0.0)) return 0;
        if (r >= static_cast<double>(dim_[k] - 1)) return dim_[k] - 1;
        return static_cast<int>(r);
    }
    // x varies fastest, then y, then z.
    std::size_t CellIndex(int x, int y, int z) const {
        return (static_cast<std::size_t>(z) * static_cast<std::size_t>(dim_[1]) + static_cast<std::size_t>(y)) *
                   static_cast<std::size_t>(dim_[0]) +
               static_cast<std::size_t>(x);
    }

    bool built_ = false;
    bool linear_ = true;
    std::vector<Point3> points_;
    std::vector<int> live_;
    double origin_[3] = {0, 0, 0};
    double cell_ = 1.0;
    int dim_[3] = {1, 1, 1};
    // start_ has one entry more than there are cells; items_ holds list positions grouped by cell.
    std::vector<int> start_;
    std::vector<int> items_;
};

// Mean length of the loop's edges with live ends, plus the reach of the edge boxes.
double CellHint(const PolySoup& mesh, const std::vector<Edge>& edges, double tolerance) {
    double sum = 0.0;
    int n = 0;
    for (const Edge& e : edges) {
        if (!mesh.chk_V(e.first) || !mesh.chk_V(e.second)) continue;
        sum += PointDistance(mesh.V(e.first).point(), mesh.V(e.second).point());
        ++n;
    }
    // Twice the tolerance's magnitude is added; edges of length 1 and 3 with tolerance 0.5 give 2
    // + 1 = 3. Without live edges the hint is the reach alone, and when that is zero Build falls
    // back to its own estimate.
    const double reach = 2.0 * std::fabs(tolerance);
    return n > 0 ? sum / n + reach : reach;
}

// boxes[k] is edge k's box grown by the tolerance; entries with valid 0 keep a default box that
// callers skip.
struct EdgeBoxes {
    std::vector<AxisBox> boxes;
    std::vector<char> valid;  // both ends live
};

EdgeBoxes MakeEdgeBoxes(const PolySoup& mesh, const std::vector<Edge>& edges, double tolerance) {
    EdgeBoxes out;
    out.boxes.resize(edges.size());
    out.valid.assign(edges.size(), 0);
    for (std::size_t k = 0; k < edges.size(); ++k) {
        const Edge& e = edges[k];
        if (!mesh.chk_V(e.first) || !mesh.chk_V(e.second)) continue;
        out.boxes[k] = SegmentBox(mesh.V(e.first).point(), mesh.V(e.second).point(), tolerance);
        out.valid[k] = 1;
    }
    return out;
}

}  // namespace

// Closed intervals on every axis, so boxes that only touch overlap; a NaN side makes the test
// fail.
bool AxisBox::Overlaps(const AxisBox& o) const {
    for (int k = 0; k < 3; ++k)
        if (!(v[k] <= o.v[k + 3] && o.v[k] <= v[k + 3])) return false;
    return true;
}

// Inclusive on all six sides; a NaN coordinate is never contained.
bool AxisBox::Contains(const Point3& p) const {
    return p.x >= v[0] && p.x <= v[3] && p.y >= v[1] && p.y <= v[4] && p.z >= v[2] && p.z <= v[5];
}

AxisBox SegmentBox(const Point3& a, const Point3& b, double margin) {
    AxisBox box;
    box.v[0] = std::min(a.x, b.x);
    box.v[1] = std::min(a.y, b.y);
    box.v[2] = std::min(a.z, b.z);
    box.v[3] = std::max(a.x, b.x);
    box.v[4] = std::max(a.y, b.y);
    box.v[5] = std::max(a.z, b.z);
    Grow(box, margin);
    return box;
}

TJunction::TJunction(PolySoup& m, double tol, bool self, bool interior)
    : mesh(m), tolerance(tol), selfTest(self ? 1 : 0), interiorOnly(interior ? 1 : 0) {}

// Growing each loop box by half the tolerance makes two loops whose vertices come within the
// tolerance on every axis overlap.
AxisBox TJunction::LoopBox(const IdList& vertices) const {
    AxisBox box = EmptyBox();
    for (int v : vertices) {
        if (!mesh.chk_V(v)) continue;
        const Point3 p = mesh.V(v).point();
        box.v[0] = std::min(box.v[0], p.x);
        box.v[1] = std::min(box.v[1], p.y);
        box.v[2] = std::min(box.v[2], p.z);
        box.v[3] = std::max(box.v[3], p.x);
        box.v[4] = std::max(box.v[4], p.y);
        box.v[5] = std::max(box.v[5], p.z);
    }
    Grow(box, 0.5 * tolerance);
    return box;
}

bool TJunction::PointOnSegment(const Point3& p, const Edge& e, double& t) const {
    if (!mesh.chk_V(e.first) || !mesh.chk_V(e.second)) return false;
    const Point3 a = mesh.V(e.first).point();
    const Point3 b = mesh.V(e.second).point();
    const double tol = tolerance;
    const double tol2 = tol * tol;
    const Point3 d = PointDifference(b, a);
    const Point3 w = PointDifference(p, a);
    const double dd = PointDot(d, d);
    // An edge no longer than the tolerance acts as a point: p matches only within the tolerance of
    // an end, and t is snapped to 0 or 1.
    if (dd <= tol2) {
        if (PointDot(w, w) <= tol2) {
            t = 0.0;
            return true;
        }
        if (PointSquaredDistance(p, b) <= tol2) {
            t = 1.0;
            return true;
        }
        return false;
    }
    const double len = std::sqrt(dd);
    // |d × w| / |d| is p's distance from the line through a and b; the negated test also rejects
    // NaN.
    if (!(PointLength(PointCross(d, w)) / len <= tol)) return false;
    // s is taken along d's largest component so no near-zero divisor is used; for a point on the
    // line it equals the projection parameter.
    const double ad[3] = {std::fabs(d.x), std::fabs(d.y), std::fabs(d.z)};
    int k = 0;
    if (ad[1] > ad[k]) k = 1;
    if (ad[2] > ad[k]) k = 2;
    const double dk = k == 0 ? d.x : (k == 1 ? d.y : d.z);
    const double wk = k == 0 ? w.x : (k == 1 ? w.y : w.z);
    const double s = wk / dk;
    if (s >= 0.0 && s <= 1.0) {
        t = s;
        return true;
    }
    // Points just past an end count only when they are also within the tolerance of that end. With
    // a=(0,0,0), b=(10,0,0), tolerance 0.1 and p=(-0.05,0.02,0): line distance 0.02, s=-0.005,
    // |s|·10=0.05, distance to a about 0.054, so t=0.
    if (std::fabs(s) * len <= tol) {
        if (PointDistance(p, a) <= tol) {
            t = 0.0;
            return true;
        }
        return false;
    }
    if (std::fabs(1.0 - s) * len <= tol) {
        if (PointDistance(p, b) <= tol) {
            t = 1.0;
            return true;
        }
        return false;
    }
    return false;
}

// Each half-edge becomes the directed edge from its vertex to the next vertex of its face.
// vertices collects each kept start, and when the last end differs from the first start, as in an
// open chain, that end is appended. A 0 from NextVertexOfFace and a 0 firstStart both mean none.
void TJunction::LoopFromHalfEdges(const std::vector<HalfEdge>& loop, std::vector<Edge>& edges,
                                  IdList& vertices) const {
    edges.clear();
    vertices.clear();
    int firstStart = 0;
    int lastEnd = 0;
    for (const HalfEdge& h : loop) {
        // A loop found before earlier edits may name dead faces or corners a face no longer has.
        if (!mesh.chk_F(h.face)) continue;
        const int end = NextVertexOfFace(mesh.F(h.face), h.vertex);
        if (end == 0 || !mesh.chk_V(h.vertex) || !mesh.chk_V(end)) continue;
        edges.push_back(MakeEdge(h.vertex, end));
        vertices.push_back(h.vertex);
        if (firstStart == 0) firstStart = h.vertex;
        lastEnd = end;
    }
    if (firstStart != 0 && lastEnd != firstStart) vertices.push_back(lastEnd);
}

// Swapping moves each edge's hits into edgeHits and leaves the records' multimaps empty;
// junctionVertices becomes the sorted, distinct set of hit vertices.
void TJunction::Finish(std::map<Edge, std::multimap<double, int>>& records) {
    junctionVertices.clear();
    for (auto& r : records) {
        for (const auto& h : r.second) junctionVertices.push_back(h.second);
        EdgeHits eh;
        eh.edge = r.first;
        eh.hits.swap(r.second);
        edgeHits.push_back(std::move(eh));
    }
    std::sort(junctionVertices.begin(), junctionVertices.end());
    junctionVertices.erase(std::unique(junctionVertices.begin(), junctionVertices.end()), junctionVertices.end());
    state |= 1;
}

int TJunction::identifyTJunction() {
    // Built before SplitToShells fills shellLayers, so a -10 return or a caught exception still
    // deletes the layers made so far.
    ShellLayerGuard guard(mesh, shellLayers);
    try {
        shellLayers.clear();
        loopEdges.clear();
        loopVertices.clear();
        loopBoxes.clear();
        shellBoxes.clear();
        int st = mesh.SplitToShells(shellLayers);
        // -10 from a mesh call is passed on as the out-of-memory status.
        if (st == -10) return -10;
        for (int layer : shellLayers) {
            HalfEdgeLoops loops;
            st = mesh.SearchOuterLoops(loops, layer);
            if (st == -10) return -10;
            std::vector<std::vector<Edge>> edgesOfShell(loops.size());
            std::vector<IdList> verticesOfShell(loops.size());
            std::vector<AxisBox> boxesOfShell(loops.size());
            for (std::size_t f = 0; f < loops.size(); ++f) {
                LoopFromHalfEdges(loops[f], edgesOfShell[f], verticesOfShell[f]);
                boxesOfShell[f] = LoopBox(verticesOfShell[f]);
            }
            loopEdges.push_back(std::move(edgesOfShell));
            loopVertices.push_back(std::move(verticesOfShell));
            loopBoxes.push_back(std::move(boxesOfShell));
            Point3 lo, hi;
            st = mesh.BoundingBox(lo, hi, layer);
            if (st == -10) return -10;
            AxisBox sb;
            sb.v[0] = lo.x;
            sb.v[1] = lo.y;
            sb.v[2] = lo.z;
            sb.v[3] = hi.x;
            sb.v[4] = hi.y;
            sb.v[5] = hi.z;
            // Shell boxes grow by half the tolerance for the same reason as loop boxes.
            Grow(sb, 0.5 * tolerance);
            shellBoxes.push_back(sb);
        }
        // Layers are only needed to gather loops and boxes, so they are deleted before the search,
        // which leaves the destructor nothing to do.
        guard.Release();

        const std::size_t nShell = loopEdges.size();
        std::vector<std::vector<EdgeBoxes>> edgeBoxes(nShell);
        for (std::size_t i = 0; i < nShell; ++i)
            for (const auto& edges : loopEdges[i]) edgeBoxes[i].push_back(MakeEdgeBoxes(mesh, edges, tolerance));
        std::vector<std::vector<LoopIndex>> index(nShell);
        // Grids are built lazily, only for loops whose box some edge loop reaches.
        for (std::size_t i = 0; i < nShell; ++i) index[i].resize(loopVertices[i].size());

        // Indexed by vertex id, recorded gives each vertex to one edge only: the first reached in
        // the order of shells i and j, loops f and g, edges k and ascending positions. The max
        // with 1 keeps the vector non-empty.
        std::vector<char> recorded(static_cast<std::size_t>(std::max(mesh.vertexTableSize(), 1)), 0);
        std::map<Edge, std::multimap<double, int>> records;
        std::multimap<double, int> hits;
        std::vector<int> scratch;
        for (std::size_t i = 0; i < nShell; ++i) {
            for (std::size_t j = 0; j < nShell; ++j) {
                // Every ordered pair of shells is tried, a shell with itself included, unless
                // their grown boxes are apart.
                if (i != j && !shellBoxes[i].Overlaps(shellBoxes[j])) continue;
                for (std::size_t f = 0; f < loopEdges[i].size(); ++f) {
                    for (std::size_t g = 0; g < loopVertices[j].size(); ++g) {
                        // A loop meets its own vertices only when selfTest is set; DetectTJunction
                        // leaves it unset.
                        if (i == j && f == g && !selfTest) continue;
                        if (!loopBoxes[i][f].Overlaps(loopBoxes[j][g])) continue;
                        const IdList& verts = loopVertices[j][g];
                        LoopIndex& idx = index[j][g];
                        if (!idx.built()) idx.Build(mesh, verts, CellHint(mesh, loopEdges[j][g], tolerance));
                        const std::vector<Edge>& edges = loopEdges[i][f];
                        const EdgeBoxes& boxes = edgeBoxes[i][f];
                        for (std::size_t k = 0; k < edges.size(); ++k) {
                            if (!boxes.valid[k]) continue;
                            const Edge& e = edges[k];
                            hits.clear();
                            idx.Visit(boxes.boxes[k], scratch, [&](int pos) {
                                const int v = verts[static_cast<std::size_t>(pos)];
                                if (v == e.first || v == e.second || recorded[static_cast<std::size_t>(v)]) return;
                                double t = 0.0;
                                if (!PointOnSegment(idx.point(pos), e, t)) return;
                                // With interiorOnly set, hits snapped to an end are dropped.
                                if (interiorOnly && (t == 0.0 || t == 1.0)) return;
                                hits.emplace(t, v);
                                recorded[static_cast<std::size_t>(v)] = 1;
                            });
                            if (hits.empty()) continue;
                            // An edge that gains hits from a later loop keeps them too.
                            auto& rec = records[e];
                            for (const auto& h : hits) rec.insert(h);
                        }
                    }
                }
            }
        }
        Finish(records);
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("TJunction::identifyTJunction ", e);
        return -10;
    }
}

// Both single-loop overloads turn their loop into edges and vertices and share IdentifyTJonAloop.
int TJunction::identifyTJunction(std::vector<HalfEdge> loop) {
    try {
        std::vector<Edge> edges;
        IdList vertices;
        LoopFromHalfEdges(loop, edges, vertices);
        return IdentifyTJonAloop(std::move(edges), std::move(vertices));
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("TJunction::identifyTJunction ", e);
        return -10;
    }
}

int TJunction::identifyTJunction(VertexLoop loop) {
    try {
        std::vector<Edge> edges;
        edges.reserve(loop.size());
        // The last vertex wraps to the first, which closes the loop; an empty loop gives no edges.
        for (std::size_t k = 0; k < loop.size(); ++k) edges.push_back(MakeEdge(loop[k], loop[(k + 1) % loop.size()]));
        IdList vertices(loop.begin(), loop.end());
        return IdentifyTJonAloop(std::move(edges), std::move(vertices));
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("TJunction::identifyTJunction ", e);
        return -10;
    }
}

// No recorded array is used here, so one vertex can be a hit on several edges of the loop.
int TJunction::IdentifyTJonAloop(std::vector<Edge> edges, IdList vertices) {
    try {
        const EdgeBoxes boxes = MakeEdgeBoxes(mesh, edges, tolerance);
        LoopIndex idx;
        idx.Build(mesh, vertices, CellHint(mesh, edges, tolerance));
        std::map<Edge, std::multimap<double, int>> records;
        std::multimap<double, int> hits;
        std::vector<int> scratch;
        for (std::size_t k = 0; k < edges.size(); ++k) {
            if (!boxes.valid[k]) continue;
            const Edge& e = edges[k];
            hits.clear();
            idx.Visit(boxes.boxes[k], scratch, [&](int pos) {
                const int v = vertices[static_cast<std::size_t>(pos)];
                if (v == e.first || v == e.second) return;
                double t = 0.0;
                if (!PointOnSegment(idx.point(pos), e, t)) return;
                if (interiorOnly && (t == 0.0 || t == 1.0)) return;
                hits.emplace(t, v);
            });
            // A repeated edge keeps the hits of its first occurrence.
            if (!hits.empty() && records.find(e) == records.end()) records.emplace(e, hits);
        }
        Finish(records);
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("TJunction::IdentifyTJonAloop ", e);
        return -10;
    }
}

int TJunction::correctTJunction(int* count) {
    // Returns -1 unless a search has finished.
    if (!(state & 1)) return -1;
    try {
        int n = 0;
        IdList faces, changed, created;
        // Splits: the hits of one edge are inserted one after the other along it.
        for (const EdgeHits& rec : edgeHits) {
            // c is the current start. After each split the remaining piece runs from v to b, so
            // the next, farther hit goes there: edge (1,2) with hit 7 at t 0.3 and hit 8 at t 0.6
            // splits (1,2) at 7, then (7,2) at 8.
            int c = rec.edge.first;
            const int b = rec.edge.second;
            for (const auto& h : rec.hits) {
                const double t = h.first;
                const int v = h.second;
                // End hits are left to the merge pass below; v == c skips a hit that is already
                // the current start.
                if (t == 0.0 || t == 1.0 || v == c) continue;
                int st = mesh.adj_E_F(c, b, faces, 0);
                if (st == -10) return -10;
                if (st == 0) {
                    // A triangle that already has v as a corner would become degenerate.
                    for (int f : faces) {
                        if (!mesh.chk_F(f)) continue;
                        const PolyFace& pf = mesh.F(f);
                        if (pf.isTriangle() && HasCorner(pf, v)) mesh.del_F(f);
                    }
                    // Queried again because the deletions may have left no face on the edge; the
                    // split runs only when one remains.
                    st = mesh.adj_E_F(c, b, faces, 0);
                    if (st == -10) return -10;
                    if (st == 0 && !faces.empty()) {
                        st = mesh.DivideTriangleEdge(c, b, v, changed, created);
                        if (st == -10) return -10;
                    }
                }
                // c advances and n counts the hit even when no face was left to split.
                c = v;
                ++n;
            }
        }
        // Merges of vertices that lie next to an edge's end.
        for (const EdgeHits& rec : edgeHits) {
            for (const auto& h : rec.hits) {
                int g = 0;
                // t is exactly 0 or 1 only through snapping in PointOnSegment; g is the end the
                // vertex lies next to.
                if (h.first == 0.0)
                    g = rec.edge.first;
                else if (h.first == 1.0)
                    g = rec.edge.second;
                else
                    continue;
                const int v = h.second;
                if (v == g || !mesh.chk_V(g) || !mesh.chk_V(v)) continue;
                if (mesh.V(g).faces.empty() || mesh.V(v).faces.empty()) continue;
                // Copied because deleting faces or replacing v changes v's own face list during
                // the loop.
                const IdList ofV = mesh.V(v).faces;
                for (int f : ofV) {
                    if (!mesh.chk_F(f)) continue;
                    const PolyFace& pf = mesh.F(f);
                    // A triangle that already uses g would repeat a corner after the replacement,
                    // so it is deleted instead.
                    if (pf.isTriangle() && HasCorner(pf, g)) {
                        mesh.del_F(f);
                    } else if (mesh.ReplaceVertexOfFace(f, v, g) == -10) {
                        return -10;
                    }
                }
                ++n;
            }
        }
        if (count) *count = n;
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("TJunction::correctTJunction ", e);
        return -10;
    }
}

// Searches all shells with self tests off and end hits kept; count is the number of distinct
// junction vertices. On success with a non-null out the caller owns the object, otherwise it is
// freed here; on failure *out stays null.
int DetectTJunction(TJunction** out, PolySoup& mesh, double tolerance, int& count) {
    if (out) *out = nullptr;
    std::unique_ptr<TJunction> tj;
    try {
        tj.reset(new TJunction(mesh, tolerance, false, false));
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("TJunction::identifyTJunction ", e);
        return -10;
    }
    const int st = tj->identifyTJunction();
    if (st != 0) return st;
    count = static_cast<int>(tj->junctionVertices.size());
    if (out) *out = tj.release();
    return 0;
}

namespace {

template <class Loop>
int SearchAndCorrect(PolySoup& mesh, double tolerance, bool interiorOnly, const Loop& loop, int* count) {
    // Searches the one loop against itself and corrects at once; the object lives only for this
    // call.
    TJunction tj(mesh, tolerance, true, interiorOnly);
    int st = 0;
    try {
        st = tj.identifyTJunction(Loop(loop));
    } catch (const std::bad_alloc& e) {  // the copy of the loop
        ReportOutOfMemory("TJunction::identifyTJunction ", e);
        return -10;
    }
    if (st != 0) return st;
    return tj.correctTJunction(count);
}

}  // namespace

int RemoveTJunctionOnLoop(PolySoup& mesh, double tolerance, const HalfEdgeLoop& loop, bool interiorOnly, int* count) {
    return SearchAndCorrect(mesh, tolerance, interiorOnly, loop, count);
}

// This and the vertex-loop form force interiorOnly, so end hits are never found and only splits
// take place.
int RemoveTJunctionOnEdge(PolySoup& mesh, double tolerance, const std::vector<HalfEdge>& edges, int* count) {
    return SearchAndCorrect(mesh, tolerance, true, edges, count);
}

int RemoveTJunctionOnVertexLoop(PolySoup& mesh, double tolerance, const VertexLoop& loop, int* count) {
    return SearchAndCorrect(mesh, tolerance, true, loop, count);
}

}  // namespace Vornmesh
