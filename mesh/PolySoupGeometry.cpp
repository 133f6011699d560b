// Cached face normals and areas, vertex normals, and whole-mesh measures.
#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "mesh/PolySoup.h"
#include "mesh/ThreadTeam.h"

namespace Vornmesh {

namespace {

// Local copies of the vector helpers: these run inside the bulk loops, where an
// out-of-line call per corner costs more than the arithmetic itself.
inline Point3 Sub(const Point3& a, const Point3& b) { return Point3{a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Point3 Add(const Point3& a, const Point3& b) { return Point3{a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Point3 Scale(const Point3& a, double s) { return Point3{a.x * s, a.y * s, a.z * s}; }
inline Point3 Div(const Point3& a, double s) { return Point3{a.x / s, a.y / s, a.z / s}; }
inline Point3 Cross(const Point3& a, const Point3& b) {
    return Point3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double Dot(const Point3& a, const Point3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline double Length(const Point3& a) { return std::sqrt(Dot(a, a)); }

constexpr double kDegenerate = 1e-8;
constexpr double kEpsilon = 2.220446049250313e-16;  // 2^-52

inline Point3 VertexPoint(const PolySoup& m, int v) { return m.V(v).point(); }

// Live means 1 <= id < table size and not deleted; a negative id is never looked up.
// Vector of the face by the right-hand rule; for a quadrilateral four times its vector area.
Point3 RawFaceNormal(const PolySoup& m, const PolyFace& f) {
    if (f.isTriangle()) {
        const Point3 p0 = VertexPoint(m, f.corners[0]);
        return Cross(Sub(VertexPoint(m, f.corners[1]), p0), Sub(VertexPoint(m, f.corners[2]), p0));
    }
    Point3 p[4];
    for (int k = 0; k < 4; ++k) p[k] = VertexPoint(m, f.corners[k]);
    Point3 n{0.0, 0.0, 0.0};
    for (int k = 0; k < 4; ++k) n = Add(n, Cross(Sub(p[(k + 1) & 3], p[k]), Sub(p[(k + 3) & 3], p[k])));
    return n;
}

Point3 FaceNormalFromCoordinates(const PolySoup& m, const PolyFace& f) {
    Point3 n = RawFaceNormal(m, f);
    const double len = Length(n);
    if (len > kDegenerate) n = Div(n, len);
    return n;
}

double TriangleArea(const Point3& p0, const Point3& p1, const Point3& p2) {
    return 0.5 * Length(Cross(Sub(p1, p0), Sub(p2, p0)));
}

double FaceAreaFromCoordinates(const PolySoup& m, const PolyFace& f) {
    const Point3 p0 = VertexPoint(m, f.corners[0]);
    const Point3 p1 = VertexPoint(m, f.corners[1]);
    const Point3 p2 = VertexPoint(m, f.corners[2]);
    double area = TriangleArea(p0, p1, p2);
    if (!f.isTriangle()) area += TriangleArea(p0, p2, VertexPoint(m, f.corners[3]));
    return area;
}

inline void StorePoint(std::unique_ptr<Point3>& slot, const Point3& p) {
    if (slot)
        *slot = p;
    else
        slot = std::make_unique<Point3>(p);
}

inline void StoreDouble(std::unique_ptr<double>& slot, double d) {
    if (slot)
        *slot = d;
    else
        slot = std::make_unique<double>(d);
}

// Edge vector product at corner v of f, over the product of the squared edge
// lengths; w is that product (0 when v is not a corner).
Point3 CornerCross(const PolySoup& m, const PolyFace& f, int v, const Point3& p, double& w) {
    const int next = NextVertexOfFace(f, v);
    const int prev = PrevVertexOfFace(f, v);
    w = 0.0;
    if (next == 0 || prev == 0) return Point3{0.0, 0.0, 0.0};
    const Point3 e1 = Sub(VertexPoint(m, next), p);
    const Point3 e2 = Sub(VertexPoint(m, prev), p);
    w = Dot(e1, e1) * Dot(e2, e2);
    return Cross(e1, e2);
}

// Divides by the length; falls back to +z when the vector is zero or not
// finite, so a vertex normal is never NaN.
Point3 UnitOrUp(const Point3& n) {
    if (!std::isfinite(n.x) || !std::isfinite(n.y) || !std::isfinite(n.z)) return Point3{0.0, 0.0, 1.0};
    const double s = std::fmax(std::fabs(n.x), std::fmax(std::fabs(n.y), std::fabs(n.z)));
    if (!(s > 0.0)) return Point3{0.0, 0.0, 1.0};
    const double len = Length(n);
    if (len > 0.0 && std::isfinite(len)) return Div(n, len);
    // The squared length under- or overflowed: rescale before normalising.
    const Point3 m = Div(n, s);
    return Div(m, Length(m));
}

}  // namespace

// --- face normals ---

int PolySoup::inq_F_N(Point3& n, int face, bool recompute) {
    if (!chk_F(face)) return -1;
    PolyFace& f = F(face);
    if (!recompute && f.normal) {
        n = *f.normal;
        return 0;
    }
    const Point3 computed = FaceNormalFromCoordinates(*this, f);
    StorePoint(f.normal, computed);
    n = computed;
    return Length(computed) > kDegenerate ? 0 : 1;
}

Point3& PolySoup::CalcFaceNormal(Point3& out, int face, bool recompute) const {
    // Callers pass live faces; an index outside the table is answered without reading.
    if (face < 1 || face >= faceTableSize() || faces_[static_cast<std::size_t>(face)] == nullptr) {
        out = Point3{0.0, 0.0, 0.0};
        return out;
    }
    const PolyFace& f = F(face);
    if (!recompute && f.normal)
        out = *f.normal;
    else
        out = FaceNormalFromCoordinates(*this, f);
    return out;
}

namespace {

// Least records per team member that repay its wake-up (bench_thread_team).
constexpr long long kNormalFacesPerThread = 8192;
constexpr long long kAreaFacesPerThread = 8192;
constexpr long long kVertexNormalsPerThread = 2048;

// One parallel pass over the live faces of a face table; each iteration writes
// only its own face. An allocation failure in any iteration is reported once,
// after the loop, so no exception leaves the parallel region.
template <typename Fn>
int ForEachLiveFaceInParallel(const std::vector<PolyFace*>& faces, long long perThread, const char* prefix, Fn&& fn) {
    const int end = static_cast<int>(faces.size());
    int failed = 0;
    const int team = TeamSize(end, perThread);
#pragma omp parallel for schedule(static) reduction(| : failed) num_threads(team)
    for (int id = 1; id < end; ++id) {
        PolyFace& f = *faces[static_cast<std::size_t>(id)];
        if (f.deleted) continue;
        try {
            fn(f);
        } catch (const std::bad_alloc&) {
            failed = 1;
        }
    }
    if (failed) {
        ReportOutOfMemory(prefix, std::bad_alloc());
        return -10;
    }
    return 0;
}

}  // namespace

int PolySoup::UpdateFaceNormals() {
    return ForEachLiveFaceInParallel(faces_, kNormalFacesPerThread, "PolySoup::UpdateFaceNormals ERROR ",
                                     [this](PolyFace& f) { StorePoint(f.normal, FaceNormalFromCoordinates(*this, f)); });
}

// --- face areas ---

int PolySoup::inq_F_A(int face, double& area, bool recompute) {
    if (!chk_F(face)) return -1;
    PolyFace& f = F(face);
    if (!recompute && f.area) {
        area = *f.area;
        return 0;
    }
    area = FaceAreaFromCoordinates(*this, f);
    StoreDouble(f.area, area);
    return 0;
}

double PolySoup::CalcFaceArea(int face, bool recompute) const {
    if (face < 1 || face >= faceTableSize() || faces_[static_cast<std::size_t>(face)] == nullptr) return 0.0;
    const PolyFace& f = F(face);
    if (!recompute && f.area) return *f.area;
    return FaceAreaFromCoordinates(*this, f);
}

int PolySoup::UpdateFaceAreas() {
    return ForEachLiveFaceInParallel(faces_, kAreaFacesPerThread, "PolySoup::UpdateFaceAreas ERROR ",
                                     [this](PolyFace& f) { StoreDouble(f.area, FaceAreaFromCoordinates(*this, f)); });
}

// --- vertex normals ---

namespace {

// The corners walked below are given by a function that calls its argument
// with (face, vertex) for each corner, in ascending face order: one vertex's
// faces, or those of several vertices at one place taken as one.

// Sum of the corner cross products over their weights (weighting 3); the
// area-weighted face normals where those cancel or vanish.
template <typename Corners>
Point3 CornerWeightedSum(const PolySoup& m, const Corners& corners) {
    Point3 n{0.0, 0.0, 0.0};
    corners([&](int f, int v) {
        double w = 0.0;
        const Point3 c = CornerCross(m, m.F(f), v, m.V(v).point(), w);
        if (w > kDegenerate) n = Add(n, Div(c, w));
    });
    if (Dot(n, n) <= kDegenerate * kDegenerate) {
        // Cached values are used here whatever the recompute flag says.
        n = Point3{0.0, 0.0, 0.0};
        Point3 fn;
        corners([&](int f, int) { n = Add(n, Scale(m.CalcFaceNormal(fn, f, false), m.CalcFaceArea(f, false))); });
    }
    return n;
}

// The last resort when the sum is too short: the corner of the largest face.
template <typename Corners>
Point3 LargestFaceCorner(const PolySoup& m, const Corners& corners) {
    int best = 0, bestVertex = 0;
    double bestArea = -1e10;
    corners([&](int f, int v) {
        const double a = m.CalcFaceArea(f, false);
        if (a > bestArea) {
            bestArea = a;
            best = f;
            bestVertex = v;
        }
    });
    Point3 n{0.0, 0.0, 1.0};
    if (best != 0) {
        double w = 0.0;
        const Point3 c = CornerCross(m, m.F(best), bestVertex, m.V(bestVertex).point(), w);
        // A sliver's corner gives a zero cross product even when its edges
        // are long; UnitOrUp then keeps the promise of a unit vector.
        if (w > kEpsilon) n = Div(c, w);
    }
    return n;
}

}  // namespace

Point3& PolySoup::CalcVertexNormal(int weighting, Point3& out, int v, bool recompute) {
    if (v < 1 || v >= vertexTableSize() || vertices_[static_cast<std::size_t>(v)] == nullptr) {
        out = Point3{0.0, 0.0, 1.0};
        return out;
    }
    PolyVertex& vert = V(v);
    const auto corners = [&](const auto& fn) {
        for (int f : vert.faces) fn(f, v);
    };
    Point3 n{0.0, 0.0, 0.0};
    Point3 fn;

    if (weighting == 1) {
        for (int f : vert.faces) n = Add(n, CalcFaceNormal(fn, f, recompute));
    } else if (weighting == 2) {
        for (int f : vert.faces) n = Add(n, Scale(CalcFaceNormal(fn, f, recompute), CalcFaceArea(f, recompute)));
    } else {
        n = CornerWeightedSum(*this, corners);
    }
    if (Length(n) < kEpsilon) n = LargestFaceCorner(*this, corners);

    out = UnitOrUp(n);
    StorePoint(vert.normal, out);
    return out;
}

Point3& PolySoup::CalcCoincidentNormal(Point3& out, const IdList& vertices) const {
    std::vector<std::pair<int, int>> list;  // (face, vertex)
    for (int v : vertices)
        if (chk_V(v))
            for (int f : V(v).faces) list.emplace_back(f, v);
    std::sort(list.begin(), list.end());
    const auto corners = [&](const auto& fn) {
        for (const auto& c : list) fn(c.first, c.second);
    };
    Point3 n = CornerWeightedSum(*this, corners);
    if (Length(n) < kEpsilon) n = LargestFaceCorner(*this, corners);
    out = UnitOrUp(n);
    return out;
}

int PolySoup::UpdateVertexNormals(int weighting) {
    if (weighting != 2 && weighting != 3) return -3;
    const int end = vertexTableSize();
    int failed = 0;
    const int team = TeamSize(end, kVertexNormalsPerThread);
#pragma omp parallel for schedule(static) reduction(| : failed) num_threads(team)
    for (int id = 1; id < end; ++id) {
        const PolyVertex& v = *vertices_[static_cast<std::size_t>(id)];
        if (v.deleted || v.faces.empty()) continue;
        try {
            Point3 n;
            CalcVertexNormal(weighting, n, id, false);
        } catch (const std::bad_alloc&) {
            failed = 1;
        }
    }
    if (failed) {
        ReportOutOfMemory("PolySoup::UpdateVertexNormals ERROR ", std::bad_alloc());
        return -10;
    }
    return 0;
}

// --- measures ---

int PolySoup::BoundingBox(Point3& minimum, Point3& maximum, int layer) const {
    minimum = Point3{0.0, 0.0, 0.0};
    maximum = Point3{0.0, 0.0, 0.0};
    bool first = true;
    auto take = [&](const PolyVertex& v) {
        if (first) {
            minimum = maximum = v.point();
            first = false;
            return;
        }
        if (v.x < minimum.x) minimum.x = v.x;
        if (v.y < minimum.y) minimum.y = v.y;
        if (v.z < minimum.z) minimum.z = v.z;
        if (v.x > maximum.x) maximum.x = v.x;
        if (v.y > maximum.y) maximum.y = v.y;
        if (v.z > maximum.z) maximum.z = v.z;
    };
    if (layer == 0) {
        int id = 0;
        while (next_V(id) == 0)
            if (!V(id).faces.empty()) take(V(id));
        return 0;
    }
    if (layer < 0 || layer >= layerCount()) return -1;
    IdList ids;
    const int status = inq_V_L(ids, layer);
    if (status != 0) return status;
    for (int id : ids)
        if (chk_V(id)) take(V(id));
    return 0;
}

int PolySoup::Centroid(int layer, Point3& c) const {
    c = Point3{0.0, 0.0, 0.0};
    Point3 sum{0.0, 0.0, 0.0};
    long long count = 0;
    if (layer == 0) {
        int id = 0;
        while (next_V(id) == 0) {
            if (V(id).faces.empty()) continue;
            sum = Add(sum, V(id).point());
            ++count;
        }
    } else {
        if (layer < 0 || layer >= layerCount()) return -1;
        IdList ids;
        const int status = inq_V_L(ids, layer);
        if (status != 0) return status;
        for (int id : ids) {
            if (!chk_V(id)) continue;
            sum = Add(sum, V(id).point());
            ++count;
        }
    }
    if (count > 0) {
        const double n = static_cast<double>(count);
        c = Point3{sum.x / n, sum.y / n, sum.z / n};
    }
    return 0;
}

int PolySoup::FaceHeight(int face, double& height) const {
    if (!chk_F(face)) return -1;
    const PolyFace& f = F(face);
    const Point3 p0 = VertexPoint(*this, f.corners[0]);
    const Point3 p1 = VertexPoint(*this, f.corners[1]);
    const Point3 p2 = VertexPoint(*this, f.corners[2]);
    const double twiceArea = Length(Cross(Sub(p2, p0), Sub(p1, p0)));
    const double longest = std::fmax(Length(Sub(p1, p2)), std::fmax(Length(Sub(p2, p0)), Length(Sub(p0, p1))));
    // Three coincident corners: no height rather than 0/0.
    height = longest > 0.0 ? twiceArea / longest : 0.0;
    return 0;
}

}  // namespace Vornmesh
