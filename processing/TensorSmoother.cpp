/*
 * Smooths the mesh with per-vertex normal tensors. The constructor copies the settings and vertex
 * positions, computes each vertex's tensor and type, and builds neighbour lists in one flat array,
 * counting first and filling afterwards. It also builds a list holding each neighbour pair once,
 * lower id first, and a map from every neighbour slot to its pair. smooth() then repeats these
 * steps: diffuse passes, a displacement for every live vertex, step control, and finally move and
 * refreshFast, until the mean step is small and steady. Vertex id 0 is never live, so every loop
 * starts at 1.
 */
#include "processing/TensorSmoother.h"

#include <cmath>
#include <cstdio>
#include <iostream>

#include "platform/JapaneseText.h"
#include "mesh/ThreadTeam.h"
#include "processing/PointOps.h"
#include "processing/SmoothSettings.h"

namespace Vornmesh {

namespace {

// Floor for the denominators q and the weight sums, so a zero form or an empty sum divides by
// 2^-52 instead of by 0.
constexpr double kEpsilon = 2.220446049250313e-16;  // 2^-52
// Below this many vertex slots a pass runs on the calling thread: the team
// would cost more than the work.
constexpr int kParallelVertices = 16384;

using pointops::Dot;
using pointops::Sub;
// Used to drop steps and target positions with a NaN or infinite coordinate.
inline bool Finite(const Point3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

}  // namespace

// Order matters here. refreshNormals runs while normal_ is still empty, so it skips takeNormals.
// The normals are copied at the end, once every array has its size.
TensorSmoother::TensorSmoother(PolySoup& mesh) : mesh_(mesh) {
    const SmoothSettings& s = TheSmoothSettings();
    saliencyWeight_ = s.saliencyWeight;
    damping_ = s.damping;
    reduction_ = s.reduction;
    convergenceLimit_ = s.convergenceLimit;
    refreshNormals();
    double mean = 0.0;
    mesh_.MeanEdgeLength(mean, nullptr, nullptr);
    // With the start multiplier of 3, a mean edge length of 0.1 gives a first step bound sigma of
    // 0.3.
    sigma_ = mean * s.edgeLengthMultiplier;

    n_ = mesh_.vertexTableSize();
    const std::size_t n = static_cast<std::size_t>(n_);
    live_.assign(n, 0);
    type_.assign(n, 0);
    tensor_.assign(n, Sym{0, 0, 0, 0, 0, 0});
    increment_.assign(n, Sym{1, 0, 0, 1, 0, 1});  // identity
    incrementSet_.assign(n, 0);
    displacement_.assign(n, Point3{0, 0, 0});
    // Every vertex starts with damping^4 as its step size: 0.725^4 ≈ 0.276.
    stepSize_.assign(n, (damping_ * damping_) * (damping_ * damping_));
    previousMove_.assign(n, 0.0);
    position_.assign(n, Point3{0, 0, 0});
    solved_.assign(n, Solved{{0, 0, 0}, 0, 0, false});
    normal_.assign(n, Point3{0, 0, 0});
    length_.assign(n, 0.0);
    // first_ has one more entry than the vertex table, so first_[n] ends up as the total slot
    // count.
    first_.assign(n + 1, 0);
    count_.assign(n, 0);
    // Taken now, so that nothing after the neighbour queries needs memory
    // unless there are neighbours.
    std::vector<long long> edgeStart(n + 1, 0);

    long long live = 0;
#pragma omp parallel for schedule(static) num_threads(Vornmesh::TeamSize(n_, kParallelVertices / 2)) reduction(+ : live)
    for (int v = 1; v < n_; ++v) {
        const std::size_t i = static_cast<std::size_t>(v);
        if (!mesh_.chk_V(v)) continue;
        live_[i] = 1;
        ++live;
        position_[i] = mesh_.V(v).point();
        double t[3][3];
        // A vertex without a usable tensor stays live with type 0 and a zero tensor. It never
        // moves, and other vertices skip it as a neighbour when they average tensors and compute
        // steps.
        if (!VertexTensor::AreaWeightedTensor(mesh_, v, t)) continue;
        tensor_[i] = Sym{t[0][0], t[0][1], t[0][2], t[1][1], t[1][2], t[2][2]};
        // classifyVertex writes only solved_[i], so the parallel iterations do not share state.
        type_[i] = static_cast<signed char>(classifyVertex(i, t));
    }
    liveCount_ = live;

    // Neighbour lists, counted first and then filled. Should a query run out
    // of memory (it writes its own line; each thread stops asking after its
    // first), no vertex gets neighbours: nothing diffuses and nothing moves.
    int failed = 0;
#pragma omp parallel num_threads(Vornmesh::TeamSize(n_, kParallelVertices / 2)) reduction(| : failed)
    {
        IdList around;
#pragma omp for schedule(static)
        for (int v = 1; v < n_; ++v) {
            // failed is private to each thread under the reduction, so a thread stops querying
            // after its own first failure.
            if (failed || !live_[static_cast<std::size_t>(v)]) continue;
            const int status = mesh_.adj_V_V(around, v);
            if (status < 0) failed = 1;
            // A negative status marks failure. Any other non-zero status just leaves this vertex
            // with no neighbours.
            if (status != 0) continue;
            int c = 0;
            // Only live neighbours are counted, so nbr_ holds nothing but tracked ids.
            for (int w : around) c += tracked(w) ? 1 : 0;
            count_[static_cast<std::size_t>(v)] = c;
        }
    }
    if (failed) count_.assign(n, 0);
    // Prefix sum over the counts. With count 2 at v=1 and count 3 at v=2, first_ becomes 0, 2, 5
    // at v=1, 2, 3.
    for (std::size_t v = 1; v < n; ++v) first_[v + 1] = first_[v] + count_[v];
    nbr_.assign(static_cast<std::size_t>(first_[n]), 0);
    failed = 0;
#pragma omp parallel num_threads(Vornmesh::TeamSize(n_, kParallelVertices / 2)) reduction(| : failed)
    {
        IdList around;
#pragma omp for schedule(static)
        for (int v = 1; v < n_; ++v) {
            const std::size_t i = static_cast<std::size_t>(v);
            // The second pass queries again and must get the same live neighbours the first pass
            // counted.
            if (failed || count_[i] == 0) continue;
            if (mesh_.adj_V_V(around, v) != 0) {
                failed = 1;
                continue;
            }
            int c = 0;
            for (int w : around) {
                if (!tracked(w)) continue;
                // The break keeps a longer second answer from writing into the next vertex's
                // range.
                if (c == count_[i]) break;
                nbr_[static_cast<std::size_t>(first_[i]) + static_cast<std::size_t>(c++)] = w;
            }
            // A shorter answer leaves this range unfilled. Clearing every count afterwards means
            // no vertex reads a partly filled list.
            if (c != count_[i]) failed = 1;
        }
    }
    if (failed) count_.assign(n, 0);
    // Built from the final counts, so a cleared neighbour table also gives an empty edge list.
    buildEdges(edgeStart);
    takeNormals();
}

// Numbers the edges by their lower end. For example, vertex 1 with neighbours 2 and 3 owns edges 0
// and 1, and vertex 2 with neighbours 1 and 3 owns edge 2 for the pair (2,3). slotEdge_ then
// points every slot of both ends at its edge.
void TensorSmoother::buildEdges(std::vector<long long>& start) {
    const std::size_t n = static_cast<std::size_t>(n_);
#pragma omp parallel for schedule(static) num_threads(Vornmesh::TeamSize(n_, kParallelVertices / 2))
    for (int v = 1; v < n_; ++v) {
        const std::size_t i = static_cast<std::size_t>(v);
        long long c = 0;
        for (int k = 0; k < count_[i]; ++k) c += nbr_[static_cast<std::size_t>(first_[i] + k)] > v ? 1 : 0;
        // Stored one place ahead, so after the prefix sum start[i] is v's first edge index.
        start[i + 1] = c;
    }
    for (std::size_t v = 1; v < n; ++v) start[v + 1] += start[v];
    const std::size_t edges = static_cast<std::size_t>(start[n]);
    edgeA_.assign(edges, 0);
    edgeB_.assign(edges, 0);
    edgeForm_.assign(edges, 0.0);
    // A slot keeps -1 when its lower neighbour does not list v back; averageTensor then computes
    // that form directly.
    slotEdge_.assign(nbr_.size(), -1);
#pragma omp parallel for schedule(static) num_threads(Vornmesh::TeamSize(n_, kParallelVertices / 2))
    for (int v = 1; v < n_; ++v) {
        const std::size_t i = static_cast<std::size_t>(v);
        long long e = start[i];
        for (int k = 0; k < count_[i]; ++k) {
            const std::size_t slot = static_cast<std::size_t>(first_[i] + k);
            if (nbr_[slot] <= v) continue;
            slotEdge_[slot] = static_cast<int>(e);
            edgeA_[static_cast<std::size_t>(e)] = v;
            edgeB_[static_cast<std::size_t>(e)] = nbr_[slot];
            ++e;
        }
    }
#pragma omp parallel for schedule(static) num_threads(Vornmesh::TeamSize(n_, kParallelVertices / 2))
    // Fills the slots whose neighbour is lower by finding v in that neighbour's list. Each thread
    // writes only v's slots and reads slots set in the previous loop.
    for (int v = 1; v < n_; ++v) {
        const std::size_t i = static_cast<std::size_t>(v);
        for (int k = 0; k < count_[i]; ++k) {
            const std::size_t slot = static_cast<std::size_t>(first_[i] + k);
            const int w = nbr_[slot];
            if (w >= v) continue;
            const std::size_t j = static_cast<std::size_t>(w);
            for (int m = 0; m < count_[j]; ++m) {
                const std::size_t other = static_cast<std::size_t>(first_[j] + m);
                if (nbr_[other] == v) {
                    slotEdge_[slot] = slotEdge_[other];
                    break;
                }
            }
        }
    }
}

void TensorSmoother::refreshNormals() {
    mesh_.ClearFaceCaches();
    mesh_.UpdateFaceNormals();
    mesh_.ClearVertexCaches();
    mesh_.UpdateVertexNormals(2);
    // Copies the new normals only once the arrays exist; the constructor copies them itself after
    // building its state.
    if (!normal_.empty()) takeNormals();
}

// The same end state as refreshNormals during a run: the face areas were
// dropped at construction and nothing caches them since, and the normals of
// dead or faceless vertices were dropped then and are never computed; the
// live caches are overwritten in place instead of freed and allocated again.
void TensorSmoother::refreshFast() {
    mesh_.UpdateFaceNormals();
    // The vertex normals read each face's area three times: cached once here
    // (the same values), and dropped again when the run ends.
    mesh_.UpdateFaceAreas();
    // Tells smooth to drop these cached face areas when the run ends.
    areasCached_ = true;
    mesh_.UpdateVertexNormals(2);
    takeNormals();
}

// Fills normal_ from the mesh. A vertex with no faces gets a zero normal, so weightOf counts its
// whole edge length as tangential.
void TensorSmoother::takeNormals() {
#pragma omp parallel for schedule(static) num_threads(Vornmesh::TeamSize(n_, kParallelVertices / 2))
    for (int v = 1; v < n_; ++v) {
        const std::size_t i = static_cast<std::size_t>(v);
        if (!live_[i]) continue;
        PolyVertex& r = mesh_.V(v);
        if (r.faces.empty())
            normal_[i] = Point3{0, 0, 0};
        else if (r.normal)
            normal_[i] = *r.normal;
        else
            mesh_.CalcVertexNormal(2, normal_[i], v, false);
    }
}

int TensorSmoother::typeOf(int v) const { return tracked(v) ? type_[static_cast<std::size_t>(v)] : 0; }

VertexTensor TensorSmoother::tensorOf(int v) const {
    VertexTensor t;
    // The ratio is set before the early return, so an untracked vertex still yields a tensor with
    // the run's ratio and type 0.
    t.ratio = saliencyWeight_;
    if (!tracked(v)) return t;
    const std::size_t i = static_cast<std::size_t>(v);
    t.vertex = &mesh_.V(v);
    const Sym& s = tensor_[i];
    const double m[3][3] = {{s.xx, s.xy, s.xz}, {s.xy, s.yy, s.yz}, {s.xz, s.yz, s.zz}};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) t.tensor[r][c] = m[r][c];
    t.type = type_[i];
    if (t.type != 0) {
        // Re-solved only to supply the eigenvalues and eigenvectors. The type is restored because
        // the run may have decided it from bounded closed-form values.
        t.classify();
        t.type = type_[i];  // the held type, as the run left it
    }
    return t;
}

Point3 TensorSmoother::displacementOf(int v) const {
    return tracked(v) ? displacement_[static_cast<std::size_t>(v)] : Point3{0, 0, 0};
}

double TensorSmoother::stepSizeOf(int v) const { return tracked(v) ? stepSize_[static_cast<std::size_t>(v)] : 0.0; }

// The form is the same for (v, w) and (w, v): S is the same sum, and negating d leaves dᵀSd
// unchanged. This lets one cached value per edge serve both ends. Example: with both tensors
// diag(1,0,0) and d=(1,1,0), S d=(2,0,0) and q=2.
inline __attribute__((always_inline)) double TensorSmoother::form(int v, int w, const Point3& d, Point3* g) const {
    const Sym& a = tensor_[static_cast<std::size_t>(v)];
    const Sym& b = tensor_[static_cast<std::size_t>(w)];
    const Sym s{a.xx + b.xx, a.xy + b.xy, a.xz + b.xz, a.yy + b.yy, a.yz + b.yz, a.zz + b.zz};
    const Point3 sd{s.xx * d.x + s.xy * d.y + s.xz * d.z, s.xy * d.x + s.yy * d.y + s.yz * d.z,
                    s.xz * d.x + s.yz * d.y + s.zz * d.z};
    if (g) *g = sd;
    return Dot(d, sd);
}

// Returns (squared tangential length) times (squared length) / (2q). Example: d=(1,0,0), normal
// (0,0,1), q=2 gives 1·1/4 = 0.25.
inline __attribute__((always_inline)) double TensorSmoother::weightOf(int v, const Point3& d, double q) const {
    const double len2 = Dot(d, d);
    const double t = Dot(d, normal_[static_cast<std::size_t>(v)]);
    // The squared tangential part; below 0 only by rounding, where its root
    // would be NaN.
    double tangential = len2 - t * t;
    if (tangential < 0.0) tangential = 0.0;
    const double qq = q > kEpsilon ? q : kEpsilon;
    return tangential * len2 / (2.0 * qq);
}

double TensorSmoother::tensorForm(int v, int w) const {
    if (!tracked(v) || !tracked(w)) return 0.0;
    const Point3 d = Sub(position_[static_cast<std::size_t>(w)], position_[static_cast<std::size_t>(v)]);
    return form(v, w, d, nullptr);
}

double TensorSmoother::edgeWeight(int v, int w) const {
    if (!tracked(v) || !tracked(w)) return 0.0;
    const Point3 d = Sub(position_[static_cast<std::size_t>(w)], position_[static_cast<std::size_t>(v)]);
    return weightOf(v, d, form(v, w, d, nullptr));
}

// The increment is the weighted mean of the tensor differences Tw - Tv over typed neighbours, with
// sqrt(weightOf) as the weights.
void TensorSmoother::averageTensor(int v) {
    if (!tracked(v)) return;
    const std::size_t i = static_cast<std::size_t>(v);
    if (type_[i] == 0) return;
    // Cleared first, so a vertex with no neighbours or a non-finite result applies no increment
    // from an earlier pass.
    incrementSet_[i] = 0;
    if (count_[i] == 0) return;
    const Sym& tv = tensor_[i];
    const Point3 pv = position_[i];
    Sym sum{0, 0, 0, 0, 0, 0};
    double weights = 0.0;
    const int* nb = nbr_.data() + first_[i];
    for (int k = 0; k < count_[i]; ++k) {
        const int w = nb[k];
        const std::size_t j = static_cast<std::size_t>(w);
        if (type_[j] == 0) continue;
        const Point3 d = Sub(position_[j], pv);
        const int e = slotEdge_[static_cast<std::size_t>(first_[i] + k)];
        // The cached form is read only while diffuse has the cache fresh and the slot has an edge.
        // diffuse filled every edge where one end has a type other than 0 and 2 and the other end
        // is not 0, which covers every read here.
        const double q = edgeFormsFresh_ && e >= 0 ? edgeForm_[static_cast<std::size_t>(e)] : form(v, w, d, nullptr);
        const double s = std::sqrt(weightOf(v, d, q));
        weights += s;
        const Sym& tw = tensor_[j];
        sum.xx += s * (tw.xx - tv.xx);
        sum.xy += s * (tw.xy - tv.xy);
        sum.xz += s * (tw.xz - tv.xz);
        sum.yy += s * (tw.yy - tv.yy);
        sum.yz += s * (tw.yz - tv.yz);
        sum.zz += s * (tw.zz - tv.zz);
    }
    // With no typed neighbour, the zero sum divided by 2^-52 gives a zero increment.
    const double div = weights > kEpsilon ? weights : kEpsilon;
    const Sym inc{sum.xx / div, sum.xy / div, sum.xz / div, sum.yy / div, sum.yz / div, sum.zz / div};
    if (!(std::isfinite(inc.xx) && std::isfinite(inc.xy) && std::isfinite(inc.xz) && std::isfinite(inc.yy) &&
          std::isfinite(inc.yz) && std::isfinite(inc.zz)))
        return;
    increment_[i] = inc;
    incrementSet_[i] = 1;
}

// Runs in three phases: cache the edge forms, compute the increments from the unchanged tensors,
// then add them. Because the phases are separate, no increment sees another vertex's tensor from
// the same pass.
void TensorSmoother::diffuse() {
    const long long edges = static_cast<long long>(edgeA_.size());
#pragma omp parallel for schedule(static) num_threads(Vornmesh::TeamSize(n_, kParallelVertices / 2))
    for (long long e = 0; e < edges; ++e) {
        const int a = edgeA_[static_cast<std::size_t>(e)], b = edgeB_[static_cast<std::size_t>(e)];
        const std::size_t ia = static_cast<std::size_t>(a), ib = static_cast<std::size_t>(b);
        // Read only where both ends count and one of them diffuses.
        if (type_[ia] == 0 || type_[ib] == 0 || (type_[ia] == 2 && type_[ib] == 2)) continue;
        edgeForm_[static_cast<std::size_t>(e)] = form(a, b, Sub(position_[ib], position_[ia]), nullptr);
    }
    edgeFormsFresh_ = true;
#pragma omp parallel for schedule(static) num_threads(Vornmesh::TeamSize(n_, kParallelVertices / 2))
    for (int v = 1; v < n_; ++v)
        if (live_[static_cast<std::size_t>(v)] && type_[static_cast<std::size_t>(v)] != 2) averageTensor(v);
    // Outside diffuse, direct calls to averageTensor compute their forms from the current
    // positions.
    edgeFormsFresh_ = false;

    const double ratio = saliencyWeight_;
#pragma omp parallel for schedule(static) num_threads(Vornmesh::TeamSize(n_, kParallelVertices / 2))
    for (int v = 1; v < n_; ++v) {
        const std::size_t i = static_cast<std::size_t>(v);
        // Crease vertices (type 2) and type-0 vertices are never changed by the increments.
        if (!live_[i] || type_[i] == 0 || type_[i] == 2 || !incrementSet_[i]) continue;
        Sym& t = tensor_[i];
        const Sym& inc = increment_[i];
        t.xx += inc.xx;
        t.xy += inc.xy;
        t.xz += inc.xz;
        t.yy += inc.yy;
        t.yz += inc.yz;
        t.zz += inc.zz;
        Solved& s = solved_[i];
        if (s.valid) {
            // The Frobenius norm of the increment, with each off-diagonal entry counted twice. By
            // Weyl's inequality, no eigenvalue moves farther than this.
            const double moved = std::sqrt(inc.xx * inc.xx + inc.yy * inc.yy + inc.zz * inc.zz +
                                           2.0 * (inc.xy * inc.xy + inc.xz * inc.xz + inc.yz * inc.yz));
            // Rounding of the sums adds far less than the bound's slack.
            s.drift += moved;
            // The bound is taken at the grown norm and then widened by the total drift, so the
            // stored eigenvalues stand in for the moved tensor.
            const double err = VertexTensor::EigenErrorBound(s.norm + s.drift) + s.drift;
            const int type = VertexTensor::DecidedType(s.values, err, ratio);
            if (type > 0) {
                type_[i] = static_cast<signed char>(type);
                continue;
            }
        }
        const double m[3][3] = {{t.xx, t.xy, t.xz}, {t.xy, t.yy, t.yz}, {t.xz, t.yz, t.zz}};
        // Reached when there are no stored eigenvalues or they no longer decide. This solves
        // afresh and resets the drift.
        type_[i] = static_cast<signed char>(classifyVertex(i, m));
    }
}

// The type TypeOf gives, keeping the closed-form eigenvalues for later passes.
int TensorSmoother::classifyVertex(std::size_t i, const double m[3][3]) {
    Solved& s = solved_[i];
    // Stays false unless the closed form decides the type. The Jacobi fallback below leaves it
    // false, so the next pass classifies again.
    s.valid = false;
    double norm2 = 0.0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) norm2 += m[r][c] * m[r][c];
    if (std::isfinite(norm2)) {
        VertexTensor::ClosedFormEigenvalues(m, s.values);
        s.norm = std::sqrt(norm2);
        s.drift = 0.0;
        const int type = VertexTensor::DecidedType(s.values, VertexTensor::EigenErrorBound(s.norm), saliencyWeight_);
        if (type > 0) {
            s.valid = true;
            return type;
        }
    }
    double values[3];
    return VertexTensor::Classify(m, saliencyWeight_, values, nullptr);
}

// The step is f times the sum over typed neighbours of S d / q. Here f = 2·stepSize·m²/Σweights,
// and m is the least squared distance to any neighbour, including untyped ones.
void TensorSmoother::computeDisplacement(int v) {
    if (!tracked(v)) return;
    const std::size_t i = static_cast<std::size_t>(v);
    if (type_[i] == 0 || count_[i] == 0) return;
    const Point3 pv = position_[i];
    const int* nb = nbr_.data() + first_[i];
    // The count is nonzero here, so this value is always replaced.
    double m = 1e50;
    for (int k = 0; k < count_[i]; ++k) {
        const Point3 d = Sub(position_[static_cast<std::size_t>(nb[k])], pv);
        const double dd = Dot(d, d);
        if (dd < m) m = dd;
    }
    double weights = 0.0;
    Point3 sum{0, 0, 0};
    for (int k = 0; k < count_[i]; ++k) {
        const int w = nb[k];
        const std::size_t j = static_cast<std::size_t>(w);
        if (type_[j] == 0) continue;
        const Point3 d = Sub(position_[j], pv);
        Point3 g;
        const double q = form(v, w, d, &g);
        weights += weightOf(v, d, q);
        const double qq = q > kEpsilon ? q : kEpsilon;
        sum.x += g.x / qq;
        sum.y += g.y / qq;
        sum.z += g.z / qq;
    }
    const double ww = weights > kEpsilon ? weights : kEpsilon;
    // Example: shortest edge 0.1 gives m=0.01 and m²=1e-4. With step size 0.276 and weights 2, f =
    // 2·0.276·1e-4/2 ≈ 2.76e-5.
    const double f = 2.0 * stepSize_[i] * (m * m) / ww;
    const Point3 step{f * sum.x, f * sum.y, f * sum.z};
    // A step that is not finite is no step: the vertex stays where it is.
    displacement_[i] = Finite(step) ? step : Point3{0, 0, 0};
}

// Three passes over the vertices. The first damps steps whose normal component changed sign since
// the last iteration. The second clamps steps longer than sigma. The third measures the step
// lengths.
void TensorSmoother::controlSteps(double& maxLength, double& meanLength, int& oscillating, int& clamped) {
    const double reduction = reduction_;
    int osc = 0;
#pragma omp parallel for schedule(static) num_threads(Vornmesh::TeamSize(n_, kParallelVertices / 2)) reduction(+ : osc)
    for (int v = 1; v < n_; ++v) {
        const std::size_t i = static_cast<std::size_t>(v);
        if (!live_[i]) continue;
        Point3& d = displacement_[i];
        double q = Dot(d, normal_[i]);
        // The product is 0 on the first iteration and for normal-free steps, so those vertices are
        // never counted as oscillating.
        if (previousMove_[i] * q < 0.0) {
            stepSize_[i] *= reduction;
            d = Point3{d.x * reduction, d.y * reduction, d.z * reduction};
            q *= reduction;
            ++osc;
        }
        // Records the normal component after damping, and the next iteration compares against it.
        previousMove_[i] = q;
    }

    const double bound2 = sigma_ * sigma_;
    int over = 0;
#pragma omp parallel for schedule(static) num_threads(Vornmesh::TeamSize(n_, kParallelVertices / 2)) reduction(+ : over)
    for (int v = 1; v < n_; ++v) {
        const std::size_t i = static_cast<std::size_t>(v);
        if (live_[i] && Dot(displacement_[i], displacement_[i]) > bound2) ++over;
    }
    if (over > 0) {
        // A single over-long step shrinks sigma for every vertex. With sigma 0.3 and a step of
        // 0.5, sigma becomes 0.15 and the step is scaled by 0.3 to length 0.15.
        sigma_ *= reduction;
        const double sigma = sigma_;
#pragma omp parallel for schedule(static) num_threads(Vornmesh::TeamSize(n_, kParallelVertices / 2))
        for (int v = 1; v < n_; ++v) {
            const std::size_t i = static_cast<std::size_t>(v);
            Point3& d = displacement_[i];
            const double dd = Dot(d, d);
            // The test uses the bound from before the shrink, so steps between the new sigma and
            // the old bound keep their length.
            if (!live_[i] || !(dd > bound2)) continue;
            const double f = sigma / std::sqrt(dd);
            d = Point3{d.x * f, d.y * f, d.z * f};
            // The step size shrinks by the same factor, so later steps of this vertex start at the
            // clamped scale.
            stepSize_[i] *= f;
        }
    }

#pragma omp parallel for schedule(static) num_threads(Vornmesh::TeamSize(n_, kParallelVertices / 2))
    for (int v = 1; v < n_; ++v) {
        const std::size_t i = static_cast<std::size_t>(v);
        length_[i] = live_[i] ? std::sqrt(Dot(displacement_[i], displacement_[i])) : 0.0;
    }
    // Summed in ascending order on one thread: the same bytes for any team.
    double sum = 0.0, longest = 0.0;
    for (int v = 1; v < n_; ++v) {
        const std::size_t i = static_cast<std::size_t>(v);
        if (!live_[i]) continue;
        sum += length_[i];
        if (length_[i] > longest) longest = length_[i];
    }
    maxLength = longest;
    // An empty mesh has no mean step: 0, not 0/0.
    meanLength = liveCount_ > 0 ? sum / static_cast<double>(liveCount_) : 0.0;
    oscillating = osc;
    clamped = over;
}

void TensorSmoother::move() {
#pragma omp parallel for schedule(static) num_threads(Vornmesh::TeamSize(n_, kParallelVertices / 2))
    for (int v = 1; v < n_; ++v) {
        const std::size_t i = static_cast<std::size_t>(v);
        // Untyped vertices keep their position, and a non-finite target leaves the vertex where it
        // is. The mesh record and position_ are updated together.
        if (!live_[i] || type_[i] == 0) continue;
        const Point3& d = displacement_[i];
        const Point3 p{position_[i].x + d.x, position_[i].y + d.y, position_[i].z + d.z};
        if (!Finite(p)) continue;
        position_[i] = p;
        PolyVertex& r = mesh_.V(v);
        r.x = p.x;
        r.y = p.y;
        r.z = p.z;
    }
}

int TensorSmoother::smooth() {
    const SmoothSettings& s = TheSmoothSettings();
    const int maxIterations = s.maxIterations;
    const int passes = s.tensorPasses;
    // A non-positive limit returns 0 without moving any vertex.
    if (maxIterations <= 0) return 0;

    // The start value makes the change test fail on the first iteration, so at least one step is
    // applied.
    double previousEnergy = -1e50;
    int k = 0;
    int progress = 0;
    for (;;) {
        for (int p = 0; p < passes; ++p) diffuse();
#pragma omp parallel for schedule(static) num_threads(Vornmesh::TeamSize(n_, kParallelVertices / 2))
        for (int v = 1; v < n_; ++v)
            if (live_[static_cast<std::size_t>(v)]) computeDisplacement(v);
        double longest = 0.0, energy = 0.0;
        int oscillating = 0, clamped = 0;
        controlSteps(longest, energy, oscillating, clamped);
        // The stopping iteration's steps are not applied and not counted in k.
        if (std::fabs(energy) < 0.0025 && std::fabs(energy - previousEnergy) < convergenceLimit_) break;
        move();
        refreshFast();
        previousEnergy = energy;
        ++k;
        // Each third applied iteration adds 10, so 30 iterations report 100.
        if (k % 3 == 0) {
            progress += 10;
            char line[64];
            const int len = std::snprintf(line, sizeof line, "/p:%d%s\n", progress, jp::kJpPercentProcessing);
            // snprintf returns the untruncated length, so the write is capped to the buffer
            // without its terminator.
            if (len > 0) std::cout.write(line, len < static_cast<int>(sizeof line) ? len : static_cast<int>(sizeof line) - 1);
            std::cout.flush();
        }
        if (k >= maxIterations) break;
    }
    // Drops the face areas that refreshFast cached, so nothing reads them once the run has ended.
    if (areasCached_) {
        const int faces = mesh_.faceTableSize();
#pragma omp parallel for schedule(static) num_threads(Vornmesh::TeamSize(faces, kParallelVertices / 2))
        for (int f = 1; f < faces; ++f) mesh_.F(f).area.reset();
        areasCached_ = false;
    }
    // Lookups and later merges must compare against the moved points.
    if (k > 0) mesh_.RebuildPointMap();
    return k;
}

}  // namespace Vornmesh
