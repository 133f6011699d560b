/*
 * Builds a cubic triangular Bezier net from three corner positions and normals, evaluates it and
 * samples it. edgeControlPoints gives each edge a cubic, or a straight one. Assemble puts those
 * edge points and the corners into the ten slots, and Centre derives slot 5 from them. The
 * samplers evaluate either at grid points G(p, q), stored as gridIndex orders them, or at
 * sub-triangle corners from CornerPQ. When a sample is not finite they resample the flat net and
 * report 1, or -1 if that also fails.
 */
#include "processing/NagataPatch.h"

#include <cmath>

namespace Vornmesh {

namespace {

inline bool Finite(const Point3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

constexpr double kThirdOfPi = 1.0471975511965979;
// A cross product shorter than this share of the normal's length means the
// normal lies along the edge (or the tangent along the normal): no curve.
constexpr double kParallel = 1e-12;

inline double Clamp(double x, double lo, double hi) { return x < lo ? lo : (x > hi ? hi : x); }

// Example: pA at 0 and pB at 3 on one axis give control points 0, 1, 2, 3, a straight segment
// traced at uniform speed.
void StraightEdge(const Point3& pA, const Point3& pB, Point3 out[4]) {
    // Thirds taken before the difference, so far-apart ends cannot overflow.
    const Point3 third = PointDifference(PointDivide(pB, 3.0), PointDivide(pA, 3.0));
    out[0] = pA;
    out[1] = PointSum(pA, third);
    out[2] = PointDifference(pB, third);
    out[3] = pB;
}

// Unit vector of a × b when it is long against scale (the length of the
// normal in it; the other factor is a unit vector); false when it is not, or
// not finite.
bool UnitCross(const Point3& a, const Point3& b, double scale, Point3& out) {
    const Point3 c = PointCross(a, b);
    const double len = PointLength(c);
    // The negated test also rejects a NaN length, since NaN compares false.
    if (!(len > kParallel * scale) || !std::isfinite(len)) return false;
    out = PointDivide(c, len);
    return true;
}

// Slot 5 from the nine others.
void Centre(NagataPatch& net) {
    const Point3* b = net.b;
    // A quarter of the six edge points minus a sixth of the corners; for a flat net the six points
    // sum to 2(p0+p1+p2), so the centre is (p0+p1+p2)/2 − (p0+p1+p2)/6, the centroid.
    auto one = [&](double Point3::*c) {
        return (b[4].*c + b[6].*c) / 4.0 + (b[8].*c + b[1].*c) / 4.0 + (b[2].*c + b[7].*c) / 4.0 -
               (b[3].*c + b[0].*c + b[9].*c) / 6.0;
    };
    net.b[5] = Point3{one(&Point3::x), one(&Point3::y), one(&Point3::z)};
}

// Net of the three edges as given, corners and centre.
void Assemble(const Point3 p[3], const Point3 e01[4], const Point3 e02[4], const Point3 e12[4], NagataPatch& net) {
    // Slots 1, 2 lie on edge 0→1, slots 4, 7 on edge 0→2 and slots 6, 8 on edge 1→2, each pair in
    // order from the edge's first corner.
    net = NagataPatch{};
    net.b[0] = p[0];
    net.b[3] = p[1];
    net.b[9] = p[2];
    net.b[1] = e01[1];
    net.b[2] = e01[2];
    net.b[4] = e02[1];
    net.b[7] = e02[2];
    net.b[6] = e12[1];
    net.b[8] = e12[2];
    Centre(net);
}

// p steps toward corner 1 (v) and q toward corner 2 (w); u takes the rest.
inline void GridPoint(int p, int q, double a, double& u, double& v, double& w) {
    u = 1.0 - a * static_cast<double>(p + q);
    v = a * static_cast<double>(p);
    w = a * static_cast<double>(q);
}

// Row i holds 2(ndiv − i) − 1 sub-triangles: even j is upright with corners (h, i), (h+1, i), (h,
// i+1); odd j is inverted with (f, i+1), (f−1, i+1), (f, i). Example: i = 0, j = 1 gives (1, 1),
// (0, 1), (1, 0).
inline void CornerPQ(int i, int j, int c, int& p, int& q) {
    if ((j & 1) == 0) {
        const int h = j / 2;
        static const int dp[3] = {0, 1, 0}, dq[3] = {0, 0, 1};
        p = h + dp[c];
        q = i + dq[c];
    } else {
        const int f = (j + 1) / 2;
        static const int dp[3] = {0, -1, 0}, dq[3] = {1, 1, 0};
        p = f + dp[c];
        q = i + dq[c];
    }
}

bool AllFinite(const Point3* pts, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k)
        if (!Finite(pts[k])) return false;
    return true;
}

// Evaluates the grid points (or only those on no edge) and tells whether all
// it evaluated are finite.
bool FillGrid(const NagataPatch& net, int n, bool interiorOnly, Point3* grid) {
    const double a = 1.0 / static_cast<double>(n);
    bool finite = true;
    std::size_t k = 0;
    for (int q = 0; q <= n; ++q) {
        // k advances on skipped points too, so each point lands at its gridIndex slot and edge
        // slots keep what the caller put there.
        for (int p = 0; p + q <= n; ++p, ++k) {
            if (interiorOnly && (p == 0 || q == 0 || p + q == n)) continue;
            double u, v, w;
            GridPoint(p, q, a, u, v, w);
            grid[k] = NagataPatch::evaluate(u, v, w, net);
            finite = finite && Finite(grid[k]);
        }
    }
    return finite;
}

void SampleCorners(const NagataPatch& net, int n, Point3* buffer) {
    const double a = 1.0 / static_cast<double>(n);
    std::size_t out = 0;
    for (int i = 0; i < n; ++i) {
        const int count = 2 * (n - i) - 1;
        for (int j = 0; j < count; ++j) {
            for (int c = 0; c < 3; ++c) {
                int p, q;
                CornerPQ(i, j, c, p, q);
                double u, v, w;
                GridPoint(p, q, a, u, v, w);
                buffer[out++] = NagataPatch::evaluate(u, v, w, net);
            }
        }
    }
}

}  // namespace

const int NagataPatch::edgeEnds[3][2] = {{0, 1}, {0, 2}, {1, 2}};

int NagataPatch::edgeControlPoints(const Point3& pA, const Point3& pB, const Point3& nA, const Point3& nB,
                                   Point3 out[4]) {
    const Point3 diff = PointDifference(pB, pA);
    const double d = PointLength(diff);
    // An edge of zero, NaN or infinite length has no direction; it is made straight and reported
    // as 1.
    if (!(d > 0.0) || !std::isfinite(d)) {
        StraightEdge(pA, pB, out);
        return 1;
    }
    const Point3 e = PointDivide(diff, d);

    const double lenA = PointLength(nA), lenB = PointLength(nB);
    Point3 bA, bB;
    // bA and bB are unit normals to the planes each corner normal spans with the edge; bB is
    // flipped to agree with bA before averaging, and a zero average falls back to straight.
    if (!UnitCross(nA, e, lenA, bA) || !UnitCross(nB, e, lenB, bB)) {
        StraightEdge(pA, pB, out);
        return 1;
    }
    if (PointDot(bA, bB) < 0.0) bB = PointNegate(bB);
    const Point3 half = PointDivide(PointSum(bA, bB), 2.0);
    const double halfLen = PointLength(half);
    if (!(halfLen > 0.0)) {
        StraightEdge(pA, pB, out);
        return 1;
    }
    const Point3 m = PointDivide(half, halfLen);

    // Each tangent is perpendicular to its corner normal and to the mean plane normal m, then
    // turned to point along the edge; m is a unit vector, so the normal's length is again the
    // scale.
    Point3 tA, tB;
    if (!UnitCross(m, nA, lenA, tA) || !UnitCross(m, nB, lenB, tB)) {
        StraightEdge(pA, pB, out);
        return 1;
    }
    if (PointDot(e, tA) < 0.0) tA = PointNegate(tA);
    if (PointDot(e, tB) < 0.0) tB = PointNegate(tB);

    const double alpha = std::acos(Clamp(PointDot(e, tA) / std::sqrt(PointDot(tA, tA) * PointDot(e, e)), -1.0, 1.0));
    const double beta = std::acos(Clamp(PointDot(e, tB) / std::sqrt(PointDot(tB, tB) * PointDot(e, e)), -1.0, 1.0));
    // A tangent along the edge gives tan 0, held at 0.1 so TA + TB is never zero.
    const double TA = Clamp(std::tan(alpha), 0.1, 10000.0);
    const double TB = Clamp(std::tan(beta), 0.1, 10000.0);

    // Example: alpha = beta = 0 gives TA = TB = 0.1 and lA = 0.1·(2d/3)/0.2 = d/3, the straight
    // edge's thirds. Past a third of pi, 1/cos is replaced by 2, which matches the first form at
    // exactly a third of pi.
    const double lA = alpha <= kThirdOfPi ? TB * (2.0 * d / 3.0) / (TA + TB) / std::cos(alpha)
                                          : TB * (4.0 * d / 3.0) / (TA + TB);
    const double lB = beta <= kThirdOfPi ? TA * (2.0 * d / 3.0) / (TA + TB) / std::cos(beta)
                                         : TA * (4.0 * d / 3.0) / (TA + TB);

    out[0] = pA;
    out[1] = PointSum(pA, PointScale(tA, lA));
    out[2] = PointDifference(pB, PointScale(tB, lB));
    out[3] = pB;
    if (!Finite(out[1]) || !Finite(out[2])) {
        StraightEdge(pA, pB, out);
        return 1;
    }
    return 0;
}

int NagataPatch::controlNet(const Point3 positions[3], const Point3 normals[3], NagataPatch& net,
                            const bool* straight) {
    Point3 edges[3][4];
    for (int e = 0; e < 3; ++e) {
        const int a = edgeEnds[e][0], b = edgeEnds[e][1];
        if (straight && straight[e])
            StraightEdge(positions[a], positions[b], edges[e]);
        else
            edgeControlPoints(positions[a], positions[b], normals[a], normals[b], edges[e]);
    }
    Assemble(positions, edges[0], edges[1], edges[2], net);
    return 0;
}

void NagataPatch::flatNet(const Point3 positions[3], NagataPatch& net) {
    Point3 e01[4], e02[4], e12[4];
    StraightEdge(positions[0], positions[1], e01);
    StraightEdge(positions[0], positions[2], e02);
    StraightEdge(positions[1], positions[2], e12);
    Assemble(positions, e01, e02, e12, net);
}

Point3 NagataPatch::evaluate(double u, double v, double w, const NagataPatch& net) {
    // Monomial s is u^i v^j w^k for slot s's powers and wt[s] is 3!/(i!j!k!), so at corner (1, 0,
    // 0) only slot 0 counts and the patch passes through b[0].
    const double m[10] = {u * u * u, u * u * v, u * v * v, v * v * v, u * u * w,
                          u * v * w, v * v * w, u * w * w, v * w * w, w * w * w};
    static const double wt[10] = {1, 3, 3, 1, 3, 6, 3, 3, 3, 1};
    Point3 r = PointScale(net.b[0], wt[0] * m[0]);
    for (int s = 1; s < 10; ++s) {
        const double c = wt[s] * m[s];
        r.x += c * net.b[s].x;
        r.y += c * net.b[s].y;
        r.z += c * net.b[s].z;
    }
    return r;
}

int NagataPatch::sampleEdge(const Point3& pA, const Point3& pB, const Point3& nA, const Point3& nB, bool straight,
                            int ndiv, Point3* out) {
    if (ndiv < 1) return 0;
    // The edge's own cubic in the slots of edge 0→1, read along w = 0.
    NagataPatch curve{};
    int status = 0;
    if (straight)
        StraightEdge(pA, pB, curve.b);
    else
        status = edgeControlPoints(pA, pB, nA, nB, curve.b);
    const std::size_t count = static_cast<std::size_t>(ndiv) + 1;
    const double a = 1.0 / static_cast<double>(ndiv);
    auto run = [&] {
        // The ends are copied, not evaluated, so they equal pA and pB bit for bit.
        out[0] = pA;
        for (int k = 1; k < ndiv; ++k) {
            const double t = a * static_cast<double>(k);
            out[k] = evaluate(1.0 - t, t, 0.0, curve);
        }
        out[ndiv] = pB;
    };
    run();
    if (AllFinite(out, count)) return status;
    StraightEdge(pA, pB, curve.b);
    run();
    return AllFinite(out, count) ? 1 : -1;
}

std::size_t NagataPatch::gridSize(int ndiv) {
    if (ndiv < 1) return 0;
    const std::size_t n = static_cast<std::size_t>(ndiv);
    return (n + 1) * (n + 2) / 2;
}

std::size_t NagataPatch::gridIndex(int p, int q, int ndiv) {
    // Row q starts after rows 0..q-1, which hold ndiv+1, ndiv, ... points.
    const std::size_t n = static_cast<std::size_t>(ndiv), r = static_cast<std::size_t>(q);
    // The (r > 0) term keeps r − 1 from wrapping at row 0. Example, ndiv = 2: rows start at 0, 3
    // and 5, and gridSize is 6.
    return r * (n + 1) - r * (r - (r > 0 ? 1 : 0)) / 2 + static_cast<std::size_t>(p);
}

std::size_t NagataPatch::cornerGridIndex(int i, int j, int c, int ndiv) {
    int p, q;
    CornerPQ(i, j, c, p, q);
    return gridIndex(p, q, ndiv);
}

std::size_t NagataPatch::edgeGridIndex(int e, int k, int ndiv) {
    // Edge 0 runs along q = 0 toward corner 1, edge 1 along p = 0 toward corner 2, edge 2 from
    // (ndiv, 0) at corner 1 to (0, ndiv) at corner 2.
    switch (e) {
        case 0: return gridIndex(k, 0, ndiv);
        case 1: return gridIndex(0, k, ndiv);
        default: return gridIndex(ndiv - k, k, ndiv);
    }
}

void NagataPatch::sampleGrid(const NagataPatch& net, int ndiv, Point3* grid) {
    if (ndiv > 0) FillGrid(net, ndiv, false, grid);
}

int NagataPatch::sampleGridWithFallback(const Point3 positions[3], const Point3 normals[3], int ndiv,
                                        Point3* grid, const bool* straight, bool interiorOnly) {
    if (ndiv < 1) return 0;
    NagataPatch net;
    controlNet(positions, normals, net, straight);
    if (FillGrid(net, ndiv, interiorOnly, grid)) return 0;
    // The flat net needs no straight flags: all its edges are straight.
    flatNet(positions, net);
    return FillGrid(net, ndiv, interiorOnly, grid) ? 1 : -1;
}

int NagataPatch::sample(const Point3& p0, const Point3& p1, const Point3& p2, const Point3& N0, const Point3& N1,
                        const Point3& N2, int ndiv, Point3* buffer) {
    if (ndiv < 1) return 0;
    const Point3 p[3] = {p0, p1, p2};
    const Point3 n[3] = {N0, N1, N2};
    NagataPatch net;
    controlNet(p, n, net);
    SampleCorners(net, ndiv, buffer);
    // The rows hold 1 + 3 + … + (2·ndiv − 1) = ndiv² sub-triangles, three corners each.
    const std::size_t count = 3 * static_cast<std::size_t>(ndiv) * static_cast<std::size_t>(ndiv);
    if (AllFinite(buffer, count)) return 0;
    flatNet(p, net);
    SampleCorners(net, ndiv, buffer);
    return AllFinite(buffer, count) ? 1 : -1;
}

}  // namespace Vornmesh
