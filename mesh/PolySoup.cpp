#include "mesh/PolySoup.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <parallel/algorithm>
#include <string>

#include "mesh/KdTreeFace.h"
#include "mesh/ThreadTeam.h"
#include "platform/Platform.h"

namespace Vornmesh {

namespace {

bool IsFinitePoint(const double* c) { return std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]); }

bool SamePoint(const double* a, const double* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

std::uint64_t HashPoint(const double* c) {
    std::uint64_t h = 0;
    for (int k = 0; k < 3; ++k) {
        const double v = c[k] + 0.0;  // -0 and +0 are one coordinate
        std::uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        h = (h ^ bits) * 0x9E3779B97F4A7C15ull;
        h ^= h >> 29;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
}

bool LexLess(const double* a, const double* b) {
    if (a[0] < b[0]) return true;
    if (a[0] == b[0]) {
        if (a[1] < b[1]) return true;
        if (a[1] == b[1]) return a[2] < b[2];
    }
    return false;
}

// Least points per team member of the parallel sort that repay its wake-up.
constexpr long long kSortPointsPerThread = 1 << 16;

// A point and its position, sorted by value: comparisons read no other memory.
struct SortKey {
    double c[3];
    std::uint32_t at;
};

// Indices of points in ascending order of their points, equal points by index:
// a strict total order, so any team size gives the same sequence. Parts are
// sorted side by side and merged pairwise; nothing inside the parallel loops
// allocates.
void SortPointOrder(const Point3* points, std::vector<std::uint32_t>& order) {
    auto before = [](const SortKey& a, const SortKey& b) {
        if (LexLess(a.c, b.c)) return true;
        if (LexLess(b.c, a.c)) return false;
        return a.at < b.at;
    };
    std::vector<SortKey> keys(order.size());
    for (std::size_t k = 0; k < order.size(); ++k) {
        const Point3& p = points[order[k]];
        keys[k] = SortKey{{p.x, p.y, p.z}, order[k]};
    }
    const long long n = static_cast<long long>(keys.size());
    const int team = TeamSize(n, kSortPointsPerThread);
    if (team < 2) {
        std::sort(keys.begin(), keys.end(), before);
    } else {
        std::vector<SortKey> other(keys.size());
        std::vector<long long> bound(static_cast<std::size_t>(team) + 1);
        for (int t = 0; t <= team; ++t) bound[static_cast<std::size_t>(t)] = n * t / team;
        SortKey* from = keys.data();
        SortKey* to = other.data();
#pragma omp parallel for schedule(static) num_threads(team)
        for (int t = 0; t < team; ++t)
            std::sort(from + bound[static_cast<std::size_t>(t)], from + bound[static_cast<std::size_t>(t) + 1], before);
        for (int width = 1; width < team; width *= 2) {
            const int pairs = (team + 2 * width - 1) / (2 * width);
#pragma omp parallel for schedule(static) num_threads(std::min(team, pairs))
            for (int p = 0; p < pairs; ++p) {
                const long long lo = bound[static_cast<std::size_t>(2 * width * p)];
                const long long mid = bound[static_cast<std::size_t>(std::min(team, 2 * width * p + width))];
                const long long hi = bound[static_cast<std::size_t>(std::min(team, 2 * width * p + 2 * width))];
                std::merge(from + lo, from + mid, from + mid, from + hi, to + lo, before);
            }
            std::swap(from, to);
        }
        if (from != keys.data()) keys.swap(other);
    }
    for (std::size_t k = 0; k < keys.size(); ++k) order[k] = keys[k].at;
}

}  // namespace

double& MergeTolerance() {
    static double tolerance = 0.0;
    return tolerance;
}

bool VertexLess::operator()(const double* a, const double* b) const {
    const double t = MergeTolerance();
    if (t != 0.0) {
        const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
        const double d2 = dx * dx + dy * dy + dz * dz;
        const double t2 = t * t;
        if (std::isunordered(d2, t2) || d2 <= t2) return false;
    }
    return LexLess(a, b);
}

double CpuTime() { return static_cast<double>(platform::ThreadUserTime100ns()) / 10000000.0; }

void ReportOutOfMemory(const char* prefix, const std::exception& e) {
    // No allocation here: the heap is what just failed.
    char line[512];
    const int n = std::snprintf(line, sizeof line, "%s%s\n", prefix, e.what());
    if (n > 0) std::fwrite(line, 1, std::min(static_cast<std::size_t>(n), sizeof line - 1), stderr);
    std::fflush(stderr);
}

void PolyVertex::reset(const Point3& p) {
    x = p.x;
    y = p.y;
    z = p.z;
    normal.reset();
    color[0] = color[1] = color[2] = color[3] = kNoColor;
    faces.clear();
    inPointMap = false;
    deleted = false;
}

void PolyFace::reset(int count, const int* ids) {
    corners[0] = ids[0];
    corners[1] = ids[1];
    corners[2] = ids[2];
    corners[3] = count == 4 ? ids[3] : ids[2];
    layers.clear();
    normal.reset();
    area.reset();
    color[0] = color[1] = color[2] = color[3] = kNoColor;
    deleted = false;
}

// ---------------------------------------------------------------- lifetime

void PolySoup::initEmpty() {
    // Zeroed in place when an emptied mesh still has it: in the instrumented
    // fuzz builds a fill loop over its slots costs more than a small read.
    constexpr std::size_t kRecentSlots = std::size_t{1} << 16;
    if (recent_.size() == kRecentSlots)
        std::memset(recent_.data(), 0, kRecentSlots * sizeof(int));
    else
        recent_.assign(kRecentSlots, 0);
    vertices_.push_back(nullptr);
    faces_.push_back(nullptr);
    layerFaces_.emplace_back();
    PolyLayer base;
    base.name = "_base_";
    base.hasName = true;
    layers_.push_back(base);
}

PolySoup::PolySoup() {
    vertices_.reserve(kVertexBlockSize);
    faces_.reserve(kFaceBlockSize);
    initEmpty();
}

PolySoup::PolySoup(const PolySoup& o) : hasVertexColor(o.hasVertexColor), hasFaceColor(o.hasFaceColor) {
    initEmpty();
    vertices_.reserve(o.vertices_.size());
    faces_.reserve(o.faces_.size());
    for (std::size_t i = 1; i < o.vertices_.size(); ++i) {
        const PolyVertex& src = *o.vertices_[i];
        PolyVertex* r = takeVertexRecord(src.point());
        if (!r) throw std::bad_alloc();
        r->faces = src.faces;
        r->deleted = src.deleted;
        vertices_.push_back(r);
    }
    for (std::size_t i = 1; i < o.faces_.size(); ++i) {
        const PolyFace& src = *o.faces_[i];
        PolyFace* r = takeFaceRecord(4, src.corners);
        if (!r) throw std::bad_alloc();
        r->layers = src.layers;
        r->deleted = src.deleted;
        faces_.push_back(r);
    }
    for (std::size_t l = 1; l < o.layers_.size(); ++l) {
        layerFaces_.push_back(o.layerFaces_[l]);
        layers_.push_back(o.layers_[l]);
    }
    deletedVertices_ = o.deletedVertices_;
    deletedFaces_ = o.deletedFaces_;
}

PolySoup::~PolySoup() { releaseAll(); }

void PolySoup::releaseAll(bool keepFirstBlocks) {
    // Entries refer into the records: drop them before the blocks go.
    pointMap_.clear();
    if (keepFirstBlocks) {
        vertexPool_.recycle();
        facePool_.recycle();
    } else {
        vertexPool_.release();
        facePool_.release();
    }
    discardKdTree();
}

void PolySoup::setCachedKdTree(KdTreeFace* tree) {
    if (kdTree_ != tree) delete kdTree_;
    kdTree_ = tree;
}

void PolySoup::discardKdTree() {
    delete kdTree_;
    kdTree_ = nullptr;
}

// ---------------------------------------------------------------- pools

PolyVertex* PolySoup::takeVertexRecord(const Point3& p) {
    PolyVertex* r = vertexPool_.take();
    if (r) r->reset(p);
    return r;
}

PolyFace* PolySoup::takeFaceRecord(int count, const int* ids) {
    if (count != 3 && count != 4) return nullptr;
    PolyFace* r = facePool_.take();
    if (r) r->reset(count, ids);
    return r;
}

// ---------------------------------------------------------------- walks

int PolySoup::next_V(int& id) const {
    const int n = vertexTableSize();
    if (id >= n || id < 0) return -1;
    while (++id < n)
        if (!vertices_[static_cast<std::size_t>(id)]->deleted) return 0;
    id = n;
    return 1;
}

int PolySoup::next_F(int& id) const {
    const int n = faceTableSize();
    if (id >= n || id < 0) return -1;
    while (++id < n)
        if (!faces_[static_cast<std::size_t>(id)]->deleted) return 0;
    id = n;
    return 1;
}

int PolySoup::get_V(int id, PolyVertex*& out) const {
    if (!chk_V(id)) return -1;
    out = vertices_[static_cast<std::size_t>(id)];
    return 0;
}

int PolySoup::get_F(int id, PolyFace*& out) const {
    if (!chk_F(id)) return -1;
    out = faces_[static_cast<std::size_t>(id)];
    return 0;
}

// ---------------------------------------------------------------- vertices

void PolySoup::insertPointMap(int id, const PointMap::iterator* hint) {
    PolyVertex* r = vertices_[static_cast<std::size_t>(id)];
    // A point that is not finite would break the map's order: it never merges.
    if (!IsFinitePoint(&r->x)) return;
    if (hint) {
        // Under an exact order the hint is the lower bound the search just
        // found: the node goes where a plain insertion would put it.
        r->mapEntry = pointMap_.emplace_hint(*hint, &r->x, id);
        r->inPointMap = true;
        return;
    }
    auto res = pointMap_.emplace(&r->x, id);
    if (!res.second) return;
    r->inPointMap = true;
    r->mapEntry = res.first;
    if (exactHistory_ && MergeTolerance() != 0.0) {
        // The tree may now hold a fuzzy order: only its own search is faithful.
        exactHistory_ = false;
        std::vector<int>().swap(recent_);
    }
}

void PolySoup::erasePointMapEntry(int id) {
    if (id <= 0 || id >= vertexTableSize()) return;
    PolyVertex* r = vertices_[static_cast<std::size_t>(id)];
    if (!r->inPointMap) return;
    pointMap_.erase(r->mapEntry);
    r->inPointMap = false;
}

int* PolySoup::recentSlot(const double* c) {
    if (recent_.empty()) return nullptr;
    return &recent_[HashPoint(c) & (recent_.size() - 1)];
}

int PolySoup::recentHit(const int* slot, const double* c) const {
    const int s = *slot;
    if (s <= 0 || s >= vertexTableSize()) return 0;
    const PolyVertex* r = vertices_[static_cast<std::size_t>(s)];
    return r->inPointMap && !r->deleted && SamePoint(&r->x, c) ? s : 0;
}

void PolySoup::markVertexDeleted(int id) {
    discardKdTree();
    erasePointMapEntry(id);
    vertices_[static_cast<std::size_t>(id)]->deleted = true;
    deletedVertices_.insert(id);
}

// A slot and a record for a new vertex: the smallest deleted index, else a
// new one at the end. No map entry yet.
int PolySoup::newVertexRecord(const Point3& p, int& id) {
    discardKdTree();  // the tree's seed vertex may change
    if (!deletedVertices_.empty()) {
        const int reuse = *deletedVertices_.begin();
        PolyVertex* r = vertices_[static_cast<std::size_t>(reuse)];
        erasePointMapEntry(reuse);
        deletedVertices_.erase(deletedVertices_.begin());
        r->reset(p);
        id = reuse;
    } else {
        if (vertices_.size() == vertices_.capacity()) vertices_.reserve(vertices_.size() * 2);
        PolyVertex* r = takeVertexRecord(p);
        if (!r) return -10;
        vertices_.push_back(r);
        id = static_cast<int>(vertices_.size()) - 1;
    }
    return 0;
}

// Steps shared by add_V and cre_V: take a slot and a record, enter the map
// unless the caller enters its vertices later in one pass.
int PolySoup::createVertex(const Point3& p, int& id, const PointMap::iterator* hint, bool mapped) {
    // Erasing the entry of a reused record may take the hint's node.
    if (hint && !deletedVertices_.empty() && vertices_[static_cast<std::size_t>(*deletedVertices_.begin())]->inPointMap)
        hint = nullptr;
    const int status = newVertexRecord(p, id);
    if (status != 0) return status;
    if (mapped) insertPointMap(id, hint);
    return 0;
}

int PolySoup::add_V(const Point3& p, double tolerance, int& id) {
    MergeTolerance() = tolerance;
    try {
        if (IsFinitePoint(&p.x)) {
            int* slot = tolerance == 0.0 && exactHistory_ ? recentSlot(&p.x) : nullptr;
            if (slot) {
                if (const int hit = recentHit(slot, &p.x)) {
                    id = hit;
                    return 0;
                }
            }
            if (!slot) {
                auto it = pointMap_.find(&p.x);
                if (it != pointMap_.end()) {
                    id = it->second;
                    return 0;
                }
                return createVertex(p, id);
            }
            // Exact order: one search serves both the lookup and the insertion.
            auto lb = pointMap_.lower_bound(&p.x);
            int status = 0;
            if (lb != pointMap_.end() && !pointMap_.key_comp()(&p.x, lb->first))
                id = lb->second;
            else
                status = createVertex(p, id, &lb);
            if (status == 0) *slot = id;
            return status;
        }
        return createVertex(p, id);
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("Vornmesh::PolySoup::add_V ERROR ", e);
        return -10;
    }
}

bool PolySoup::ExactPointMapInOrder() const {
    if (!exactHistory_) return false;
    const double* previous = nullptr;
    for (const auto& entry : pointMap_) {
        if (previous && !LexLess(previous, entry.first)) return false;
        previous = entry.first;
    }
    return true;
}

int PolySoup::AddPointsExact(const Point3* points, std::size_t n, int* ids) {
    if (n == 0) return 0;  // no add_V call, no tolerance stored
    if (n > 0x7FFFFFFFu) {
        // More points than vertex ids: one by one, until add_V gives up.
        for (std::size_t i = 0; i < n; ++i) {
            const int st = add_V(points[i], 0.0, ids[i]);
            if (st != 0) return st;
        }
        return 0;
    }
    MergeTolerance() = 0.0;
    constexpr std::uint32_t kNone = 0xFFFFFFFFu;
    try {
        // Finite points in ascending order, equal points by position: the
        // first of each run is the first occurrence, which add_V would have
        // entered into the map, and every later one finds that entry.
        std::vector<std::uint32_t> order;
        order.reserve(n);
        for (std::size_t i = 0; i < n; ++i)
            if (IsFinitePoint(&points[i].x)) order.push_back(static_cast<std::uint32_t>(i));
        SortPointOrder(points, order);

        std::vector<std::uint32_t> run(n, kNone);  // kNone: not finite
        std::vector<std::uint32_t> runPoint;       // first point of each run
        for (std::size_t k = 0; k < order.size(); ++k) {
            if (k == 0 || !SamePoint(&points[order[k - 1]].x, &points[order[k]].x)) runPoint.push_back(order[k]);
            run[order[k]] = static_cast<std::uint32_t>(runPoint.size() - 1);
        }
        std::vector<std::uint32_t>().swap(order);
        const std::size_t runs = runPoint.size();
        std::vector<int> vertexOfRun(runs, 0);  // the vertex each run names

        // Points already in the mesh: the map's own search, as add_V does. For
        // a new point the bound is the first entry above it, where its entry goes.
        std::vector<PointMap::iterator> above;
        if (!pointMap_.empty()) {
            above.resize(runs);
            for (std::size_t g = 0; g < runs; ++g) {
                const double* c = &points[runPoint[g]].x;
                auto lb = pointMap_.lower_bound(c);
                above[g] = lb;
                if (lb != pointMap_.end() && !LexLess(c, lb->first)) vertexOfRun[g] = lb->second;
            }
        }

        // The map nodes of the new points, allocated before any vertex is
        // made: once a vertex exists, entering it cannot fail.
        std::vector<std::uint32_t> freshRuns;  // ascending
        PointMap fresh;
        for (std::size_t g = 0; g < runs; ++g) {
            if (vertexOfRun[g] != 0) continue;
            freshRuns.push_back(static_cast<std::uint32_t>(g));
            fresh.emplace_hint(fresh.end(), &points[runPoint[g]].x, 0);
        }

        // New vertices in first-occurrence order, each taking the id add_V
        // would have given it.
        const std::size_t entriesBefore = pointMap_.size();
        bool outOfMemory = false;
        try {
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint32_t g = run[i];
                if (g == kNone) {
                    if (newVertexRecord(points[i], ids[i]) != 0) throw std::bad_alloc();  // never merges
                    continue;
                }
                if (vertexOfRun[g] == 0) {
                    int id = 0;
                    if (newVertexRecord(points[i], id) != 0) throw std::bad_alloc();
                    vertexOfRun[g] = id;
                }
                ids[i] = vertexOfRun[g];
            }
        } catch (const std::bad_alloc&) {
            outOfMemory = true;  // the vertices made so far get their entries below
        }
        // A reused record that still had an entry would have taken a bound with it.
        const bool boundsValid = pointMap_.size() == entriesBefore;

        // Entries of the new vertices in ascending order, each right before the
        // first entry above it (the end of a map that was empty).
        for (std::uint32_t g : freshRuns) {
            auto node = fresh.extract(fresh.begin());
            const int id = vertexOfRun[g];
            if (id == 0) continue;
            PolyVertex* r = vertices_[static_cast<std::size_t>(id)];
            node.key() = &r->x;
            node.mapped() = id;
            if (above.empty())
                r->mapEntry = pointMap_.insert(pointMap_.end(), std::move(node));
            else if (boundsValid)
                r->mapEntry = pointMap_.insert(above[g], std::move(node));
            else
                r->mapEntry = pointMap_.insert(std::move(node)).position;
            r->inPointMap = true;
        }
        if (outOfMemory) throw std::bad_alloc();
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("Vornmesh::PolySoup::add_V ERROR ", e);
        return -10;
    }
}

int PolySoup::cre_V(const Point3& p, int& id) {
    try {
        return createVertex(p, id);
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("Vornmesh::PolySoup::cre_V ERROR ", e);
        return -10;
    }
}

int PolySoup::RestoreVertex(int id) {
    if (id <= 0 || id >= vertexTableSize() || !V(id).deleted) return -1;
    try {
        V(id).deleted = false;
        deletedVertices_.erase(id);
        insertPointMap(id);
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("PolySoup::RestoreVertex ERROR ", e);
        V(id).deleted = true;
        deletedVertices_.insert(id);
        return -10;
    }
}

int PolySoup::cre_V_unmapped(const Point3& p, int& id) {
    try {
        return createVertex(p, id, nullptr, false);
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("Vornmesh::PolySoup::cre_V ERROR ", e);
        return -10;
    }
}

int PolySoup::del_V(int id) {
    if (!chk_V(id)) return -1;
    if (!V(id).faces.empty()) return -2;
    markVertexDeleted(id);
    return 0;
}

// ---------------------------------------------------------------- faces

int PolySoup::add_F(const int* ids, int count, int& id, int layer) {
    if (count != 3 && count != 4) return -1;
    for (int k = 0; k < count; ++k)
        if (!chk_V(ids[k])) return -2;
    if (layer != 0 && (layer < 0 || layer >= layerCount())) return -3;
    try {
        const int f = createFace(count, ids, layer);
        if (f == 0) return -10;
        id = f;
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("Vornmesh::PolySoup::add_F ERROR ", e);
        return -10;
    }
}

int PolySoup::add_F(int& id, int layer, const IdList& ids) {
    const int count = static_cast<int>(ids.size());
    if (count != 3 && count != 4) return -1;
    return add_F(ids.data(), count, id, layer);
}

int PolySoup::createFace(int count, const int* ids, int layer) {
    if (count != 3 && count != 4) return 0;
    discardKdTree();  // a tree knows only the faces of its build
    int id = 0;
    PolyFace* r = nullptr;
    bool reused = false;
    try {
        if (!deletedFaces_.empty()) {
            id = *deletedFaces_.begin();
            r = faces_[static_cast<std::size_t>(id)];
            deletedFaces_.erase(deletedFaces_.begin());
            r->reset(count, ids);
            reused = true;
        } else {
            if (faces_.size() == faces_.capacity()) faces_.reserve(faces_.size() * 2);
            r = takeFaceRecord(count, ids);
            if (!r) return 0;
            faces_.push_back(r);
            id = static_cast<int>(faces_.size()) - 1;
        }
        for (int k = 0; k < count; ++k) {
            IdList& fl = V(ids[k]).faces;
            // Most vertices end up with about six faces: one allocation, not four.
            if (fl.capacity() == 0) fl.reserve(6);
            InsertSortedId(fl, id);
        }
        if (layer > 0 && layer < static_cast<int>(layerFaces_.size())) {
            if (std::find(r->layers.begin(), r->layers.end(), layer) == r->layers.end()) r->layers.push_back(layer);
            layerFaces_[static_cast<std::size_t>(layer)].insert(id);
        }
        return id;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("PolySoup::createFace ERROR ", e);
        // Leave no half-entered face behind: it goes back to the deleted set.
        if (id != 0) {
            for (int k = 0; k < count; ++k) EraseSortedId(V(ids[k]).faces, id);
            if (layer > 0 && layer < static_cast<int>(layerFaces_.size()))
                layerFaces_[static_cast<std::size_t>(layer)].erase(id);
            r->layers.clear();
            r->deleted = true;
            try {
                deletedFaces_.insert(id);
            } catch (const std::bad_alloc&) {
                if (!reused && id == faceTableSize() - 1) {
                    faces_.pop_back();
                    facePool_.giveBack(r);
                }
            }
        }
        return 0;
    }
}

void PolySoup::del_F(int id) {
    if (!chk_F(id)) return;
    discardKdTree();
    PolyFace& f = F(id);
    const int n = f.cornerCount();
    for (int k = 0; k < n; ++k)
        if (f.corners[k] > 0 && f.corners[k] < vertexTableSize()) EraseSortedId(V(f.corners[k]).faces, id);
    for (int l : f.layers)
        if (l > 0 && l < static_cast<int>(layerFaces_.size())) layerFaces_[static_cast<std::size_t>(l)].erase(id);
    f.layers.clear();
    f.deleted = true;
    deletedFaces_.insert(id);
}

int PolySoup::RestoreFace(int id, const int corners[4], const IdList& layers, const unsigned char color[4]) {
    if (id <= 0 || id >= faceTableSize() || !F(id).deleted) return -1;
    for (int k = 0; k < 4; ++k)
        if (!chk_V(corners[k])) return -2;
    try {
        // Every list that can grow is grown before anything changes.
        PolyFace& f = F(id);
        IdList kept;
        for (int l : layers)
            if (isLiveLayer(l)) kept.push_back(l);
        const int n = corners[2] == corners[3] ? 3 : 4;
        for (int k = 0; k < n; ++k) {
            IdList& fl = V(corners[k]).faces;
            fl.reserve(fl.size() + 1);
        }
        for (std::size_t i = 0; i < kept.size(); ++i) {
            try {
                layerFaces_[static_cast<std::size_t>(kept[i])].insert(id);
            } catch (const std::bad_alloc&) {
                for (std::size_t j = 0; j < i; ++j) layerFaces_[static_cast<std::size_t>(kept[j])].erase(id);
                throw;
            }
        }
        f.reset(n, corners);
        f.layers = std::move(kept);
        std::copy(color, color + 4, f.color);
        for (int k = 0; k < n; ++k) InsertSortedId(V(corners[k]).faces, id);
        deletedFaces_.erase(id);
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("PolySoup::RestoreFace ERROR ", e);
        return -10;
    }
}

// ---------------------------------------------------------------- layers

bool PolySoup::isLiveLayer(int l) const {
    return l > 0 && l < layerCount() && !layers_[static_cast<std::size_t>(l)].deleted;
}

int PolySoup::add_L(const char* name) {
    for (std::size_t l = 1; l < layers_.size(); ++l) {
        if (layers_[l].deleted) {
            layers_[l].deleted = false;
            layers_[l].hasName = name != nullptr;
            layers_[l].name = name ? name : "";
            return static_cast<int>(l);
        }
    }
    PolyLayer rec;
    rec.hasName = name != nullptr;
    rec.name = name ? name : "";
    // Grow both tables first, so a failure cannot leave them different lengths.
    layerFaces_.reserve(layerFaces_.size() + 1);
    layers_.reserve(layers_.size() + 1);
    layerFaces_.emplace_back();
    layers_.push_back(std::move(rec));
    return static_cast<int>(layers_.size()) - 1;
}

void PolySoup::del_L(int l) {
    if (!isLiveLayer(l)) return;
    PolyLayer& rec = layers_[static_cast<std::size_t>(l)];
    rec.name.clear();
    rec.hasName = false;
    rec.deleted = true;
    IdSet& set = layerFaces_[static_cast<std::size_t>(l)];
    for (int f : set) {
        IdList& ls = F(f).layers;
        auto it = std::find(ls.begin(), ls.end(), l);
        if (it != ls.end()) ls.erase(it);
    }
    set.clear();
}

void PolySoup::add_F_L(int face, int l) {
    if (!isLiveLayer(l) || !chk_F(face)) return;
    IdList& ls = F(face).layers;
    IdSet& set = layerFaces_[static_cast<std::size_t>(l)];
    // Set first: a failed list append can then be undone without allocating,
    // so the face and the layer never disagree.
    const bool added = set.insert(face).second;
    if (std::find(ls.begin(), ls.end(), l) == ls.end()) {
        try {
            ls.push_back(l);
        } catch (...) {
            if (added) set.erase(face);
            throw;
        }
    }
}

void PolySoup::inq_F_L(int l, IdList& out) const {
    out.clear();
    if (!isLiveLayer(l)) return;
    const IdSet& set = layerFaces_[static_cast<std::size_t>(l)];
    out.assign(set.begin(), set.end());
}

int PolySoup::inq_V_L(IdList& out, int l) const {
    out.clear();
    if (!isLiveLayer(l)) return -1;
    try {
        for (int f : layerFaces_[static_cast<std::size_t>(l)]) {
            const PolyFace& r = F(f);
            const int n = r.cornerCount();
            for (int k = 0; k < n; ++k) out.push_back(r.corners[k]);
        }
        std::sort(out.begin(), out.end());
        out.erase(std::unique(out.begin(), out.end()), out.end());
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("Vornmesh::PolySoup::inq_V_L ERROR ", e);
        return -10;
    }
}

// ---------------------------------------------------------------- whole mesh

void PolySoup::Clear() { clearAll(false); }

void PolySoup::ClearKeepingBlocks() { clearAll(true); }

void PolySoup::clearAll(bool keepFirstBlocks) {
    hasVertexColor = false;
    hasFaceColor = false;
    releaseAll(keepFirstBlocks);
    vertices_.clear();
    faces_.clear();
    deletedVertices_.clear();
    deletedFaces_.clear();
    layerFaces_.clear();
    layers_.clear();
    exactHistory_ = true;
    initEmpty();
}

void PolySoup::CollectGarbage() {
    if (!deletedVertices_.empty() || !deletedFaces_.empty()) discardKdTree();
    if (!deletedVertices_.empty()) {
        const std::size_t n = vertices_.size();
        std::vector<int> newId(n, 0);
        std::size_t next = 1;
        for (std::size_t i = 1; i < n; ++i) {
            PolyVertex* r = vertices_[i];
            if (r->deleted) {
                // A deleted vertex must not stay reachable through the map.
                if (r->inPointMap) {
                    pointMap_.erase(r->mapEntry);
                    r->inPointMap = false;
                }
                vertexPool_.giveBack(r);
            } else {
                newId[i] = static_cast<int>(next);
                vertices_[next++] = r;
            }
        }
        vertices_.resize(next);
        deletedVertices_.clear();
        for (std::size_t f = 1; f < faces_.size(); ++f) {
            PolyFace* r = faces_[f];
            if (r->deleted) continue;
            for (int& c : r->corners)
                if (c > 0 && static_cast<std::size_t>(c) < n) c = newId[static_cast<std::size_t>(c)];
        }
        for (auto& entry : pointMap_) entry.second = newId[static_cast<std::size_t>(entry.second)];
        std::fill(recent_.begin(), recent_.end(), 0);  // ids have changed
    }
    if (!deletedFaces_.empty()) {
        const std::size_t n = faces_.size();
        std::vector<int> newId(n, 0);
        std::size_t next = 1;
        for (std::size_t i = 1; i < n; ++i) {
            PolyFace* r = faces_[i];
            if (r->deleted) {
                facePool_.giveBack(r);
            } else {
                newId[i] = static_cast<int>(next);
                faces_[next++] = r;
            }
        }
        faces_.resize(next);
        deletedFaces_.clear();
        for (std::size_t v = 1; v < vertices_.size(); ++v)
            for (int& f : vertices_[v]->faces) f = newId[static_cast<std::size_t>(f)];
        for (IdSet& set : layerFaces_) {
            if (set.empty()) continue;
            IdSet renumbered;
            for (int f : set) renumbered.insert(renumbered.end(), newId[static_cast<std::size_t>(f)]);
            set.swap(renumbered);
        }
    }
}

// Below this many points the sort stays on the calling thread.
constexpr std::size_t kParallelSortMin = 65536;

int PolySoup::RebuildPointMap() {
    discardKdTree();
    // Exact comparisons while rebuilding: the new tree is a strict weak order,
    // so the recent-point cache is faithful to it again.
    const double savedTolerance = MergeTolerance();
    MergeTolerance() = 0.0;
    PointMap rebuilt;
    std::vector<int> order;
    int status = 0;
    try {
        // Sorted first, so every entry goes in at the end of the tree. The
        // coordinates are copied beside their ids: a sort that reads them
        // through the records misses the cache at every comparison. The order
        // is total (ties go by id), so any sort gives the same sequence.
        struct Key {
            double c[3];
            int id;
        };
        std::vector<Key> keys;
        keys.reserve(static_cast<std::size_t>(liveVertexCount()));
        for (int id = 0; next_V(id) == 0;) {
            const PolyVertex& r = V(id);
            if (IsFinitePoint(&r.x)) keys.push_back(Key{{r.x, r.y, r.z}, id});
        }
        auto less = [](const Key& a, const Key& b) {
            if (LexLess(a.c, b.c)) return true;
            if (LexLess(b.c, a.c)) return false;
            return a.id < b.id;
        };
        const int team = TeamSize(static_cast<long long>(keys.size()), static_cast<long long>(kParallelSortMin / 2));
        if (team > 1)
            __gnu_parallel::sort(keys.begin(), keys.end(), less,
                                 __gnu_parallel::default_parallel_tag(static_cast<__gnu_parallel::_ThreadIndex>(team)));
        else
            std::sort(keys.begin(), keys.end(), less);
        order.reserve(keys.size());
        for (const Key& k : keys) order.push_back(k.id);
        std::vector<Key>().swap(keys);
        const double* last = nullptr;
        for (int id : order) {
            PolyVertex* r = vertices_[static_cast<std::size_t>(id)];
            const bool duplicate = last && SamePoint(last, &r->x);
            if (r->inPointMap) {
                // The old node moves over: no allocation.
                auto node = pointMap_.extract(r->mapEntry);
                r->inPointMap = false;
                if (!duplicate) {
                    r->mapEntry = rebuilt.insert(rebuilt.end(), std::move(node));
                    r->inPointMap = true;
                }
            } else if (!duplicate) {
                r->mapEntry = rebuilt.emplace_hint(rebuilt.end(), &r->x, id);
                r->inPointMap = true;
            }
            if (!duplicate) last = &r->x;
        }
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("PolySoup::RebuildPointMap ERROR ", e);
        status = -10;
    }
    // What is left of the old tree (vertices not reached before memory ran
    // out) is out of order: those vertices lose their entries.
    pointMap_.swap(rebuilt);
    for (const auto& entry : rebuilt) vertices_[static_cast<std::size_t>(entry.second)]->inPointMap = false;
    rebuilt.clear();
    MergeTolerance() = savedTolerance;
    exactHistory_ = true;
    try {
        recent_.assign(std::size_t{1} << 16, 0);
    } catch (const std::bad_alloc&) {
        std::vector<int>().swap(recent_);  // no cache: every lookup searches the tree
    }
    return status;
}

int PolySoup::Reserve(long long nV, long long nF) {
    if (nV < 0) nV = 0;
    if (nF < 0) nF = 0;
    try {
        const long long vTarget = static_cast<long long>(vertices_.size()) + nV;
        const long long fTarget = static_cast<long long>(faces_.size()) + nF;
        if (vTarget > static_cast<long long>(vertices_.max_size()) || fTarget > static_cast<long long>(faces_.max_size()))
            throw std::bad_alloc();
        vertices_.reserve(static_cast<std::size_t>(vTarget));
        faces_.reserve(static_cast<std::size_t>(fTarget));
        const long long liveV = liveVertexCount();
        const long long needV = (liveV + nV + kVertexBlockSize - 1) / kVertexBlockSize;
        for (long long b = vertexPool_.blockCount(); b < needV; ++b)
            if (!vertexPool_.addBlock(false)) return -10;
        const long long liveF = liveFaceCount();
        const long long needF = (liveF + nF + kFaceBlockSize - 1) / kFaceBlockSize;
        for (long long b = facePool_.blockCount(); b < needF; ++b)
            if (!facePool_.addBlock(false)) return -10;
        return 0;
    } catch (const std::exception& e) {
        ReportOutOfMemory("PolySoup::Reserve ERROR ", e);
        return -10;
    }
}

void PolySoup::ClearFaceCaches() {
    for (std::size_t f = 1; f < faces_.size(); ++f) {
        faces_[f]->normal.reset();
        faces_[f]->area.reset();
    }
}

void PolySoup::ClearVertexCaches() {
    for (std::size_t v = 1; v < vertices_.size(); ++v) vertices_[v]->normal.reset();
}

}  // namespace Vornmesh
