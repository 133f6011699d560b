/*
 * Provides small vector helpers, a Jacobi eigen-solver for packed symmetric 3x3 matrices, and
 * point-to-plane and point-to-line projections. Each traced routine builds a Traced guard, which
 * pushes an id on a per-thread walkback stack for the length of the call. WalkbackDepth and
 * WalkbackTopId therefore report the traced routines running on the calling thread. Failures of
 * traced routines print their status to stderr through WalkbackError. zbev01 alternates
 * LargestOffDiagonal and JacobiRotate, and JacobiRotate accumulates each rotation into the
 * eigenvector matrix through RotateRows.
 */
#include "mesh/GeometryRoutines.h"

#include <cfloat>
#include <cmath>
#include <cstdio>

namespace Vornmesh {

namespace {

// ------------------------------------------------------------ walkback trace

struct WalkbackEntry {
    int id;
    const char* name;
};

// One stack per thread: queries on different meshes may run side by side.
// Traced routines nest at most two deep; entries past the capacity are only
// counted, so tracing never allocates and never fails.
struct WalkbackStack {
    static constexpr int kCapacity = 32;
    WalkbackEntry entries[kCapacity];
    // depth is the number of stored entries; dropped is the number of guards built past the
    // capacity that have not yet been destroyed.
    int depth = 0;
    int dropped = 0;
};

thread_local WalkbackStack tWalkback;

class Traced {
public:
    // Pushes while a slot is free; otherwise only counts, so the matching destructor pops nothing.
    Traced(int id, const char* name) : id_(id) {
        WalkbackStack& s = tWalkback;
        if (s.depth < WalkbackStack::kCapacity)
            s.entries[s.depth++] = WalkbackEntry{id, name};
        else
            ++s.dropped;
    }
    ~Traced() {
        WalkbackStack& s = tWalkback;
        // Guards are destroyed in reverse order of construction, so while an overflow count
        // remains, this guard is one of the uncounted ones.
        if (s.dropped > 0) {
            --s.dropped;
            return;
        }
        // Down to and including our own entry; never below an empty stack.
        while (s.depth > 0) {
            const int top = s.entries[--s.depth].id;
            // Stops once its own entry is removed, so entries above it are popped along with it.
            if (top == id_) break;
        }
    }
    Traced(const Traced&) = delete;
    Traced& operator=(const Traced&) = delete;

private:
    int id_;
};

// Prints the status and hands it back, so a failing routine can return the call's value directly.
int WalkbackError(int status) {
    std::fprintf(stderr, "Error walkback called. status=%d\n", status);
    std::fflush(stderr);
    return status;
}

inline void Cross3(const double* a, const double* b, double* out) {
    out[0] = a[1] * b[2] - a[2] * b[1];
    out[1] = a[2] * b[0] - a[0] * b[2];
    out[2] = a[0] * b[1] - a[1] * b[0];
}

inline double Dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

inline void Swap3(double* a, double* b) {
    for (int i = 0; i < 3; ++i) {
        const double t = a[i];
        a[i] = b[i];
        b[i] = t;
    }
}

// Packed index (3 a12, 4 a13, 5 a23) of the off-diagonal entry of largest
// magnitude; a later entry wins only when strictly larger.
int LargestOffDiagonal(const double* a, double& magnitude) {
    // Ties keep the earlier entry: |a12| = |a23| = 2 returns 3.
    int k = 3;
    magnitude = std::fabs(a[3]);
    for (int i = 4; i <= 5; ++i) {
        if (std::fabs(a[i]) > magnitude) {
            magnitude = std::fabs(a[i]);
            k = i;
        }
    }
    return k;
}

}  // namespace

// Dropped guards are counted too, so the depth stays right past the 32-slot capacity.
int WalkbackDepth() { return tWalkback.depth + tWalkback.dropped; }

int WalkbackTopId() { return tWalkback.depth > 0 ? tWalkback.entries[tWalkback.depth - 1].id : 0; }

// ------------------------------------------------------------ vector operations

int VecDiff(int n, const double* a, const double* b, double* out) {
    // An n of zero or less writes nothing and returns -1.
    if (n <= 0) return -1;
    if (n == 3) {
        out[0] = a[0] - b[0];
        out[1] = a[1] - b[1];
        out[2] = a[2] - b[2];
    } else if (n == 2) {
        out[0] = a[0] - b[0];
        out[1] = a[1] - b[1];
    } else {
        for (int i = 0; i < n; ++i) out[i] = a[i] - b[i];
    }
    return 0;
}

int VecDot(int n, const double* a, const double* b, double* out) {
    if (n <= 0) {
        *out = 0.0;
        return -1;
    }
    if (n == 3) {
        *out = a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    } else if (n == 2) {
        *out = a[0] * b[0] + a[1] * b[1];
    } else {
        double s = 0.0;
        for (int i = 0; i < n; ++i) s += a[i] * b[i];
        *out = s;
    }
    return 0;
}

int VecNorm(int n, const double* v, double* out) {
    if (n <= 0) return -1;
    if (n == 3) {
        *out = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    } else if (n == 2) {
        *out = std::sqrt(v[0] * v[0] + v[1] * v[1]);
    } else {
        double s = 0.0;
        for (int i = 0; i < n; ++i) s += v[i] * v[i];
        *out = std::sqrt(s);
    }
    return 0;
}

// The sums stay zero for an n of zero or less, so such a call returns -2.
int VecAngle(int n, const double* a, const double* b, double* out) {
    double aa = 0.0, bb = 0.0, ab = 0.0;
    for (int i = 0; i < n; ++i) {
        aa += a[i] * a[i];
        bb += b[i] * b[i];
        ab += a[i] * b[i];
    }
    const double la = std::sqrt(aa);
    const double lb = std::sqrt(bb);
    const double lab = la * lb;
    // Written as negations so that NaN lengths count as zero vectors too.
    if (!(la > DBL_MIN) || !(lb > DBL_MIN) || !(lab > DBL_MIN)) return -2;
    const double c = ab / lab;
    // Clamping keeps acos from seeing a cosine that rounding pushed past ±1, which would give NaN.
    if (c >= 1.0)
        *out = 0.0;
    else if (c <= -1.0)
        *out = 3.141592653589793;
    else
        *out = std::acos(c);
    return 0;
}

int UnitCross(const double* u, const double* v, double* unit, double* length) {
    double w[3];
    Cross3(u, v, w);
    const double w2 = Dot3(w, w);
    // The test is on the squared length, so a cross product shorter than 1e-9 is returned raw with
    // length 0 and status 1.
    if (w2 < 1e-18) {
        unit[0] = w[0];
        unit[1] = w[1];
        unit[2] = w[2];
        *length = 0.0;
        return 1;
    }
    const double len = std::sqrt(w2);
    unit[0] = w[0] / len;
    unit[1] = w[1] / len;
    unit[2] = w[2] / len;
    *length = len;
    return 0;
}

// distance is always written. The 1e-18 threshold applies to the length itself, unlike UnitCross,
// which tests the squared length.
int UnitDirection(const double* from, const double* to, double* unit, double* distance) {
    const double d[3] = {to[0] - from[0], to[1] - from[1], to[2] - from[2]};
    const double len = std::sqrt(Dot3(d, d));
    *distance = len;
    if (len < 1e-18) {
        unit[0] = d[0];
        unit[1] = d[1];
        unit[2] = d[2];
        return 1;
    }
    unit[0] = d[0] / len;
    unit[1] = d[1] / len;
    unit[2] = d[2] / len;
    return 0;
}

// The unsigned angle from VecAngle is negated when b × a points against axis. For example, a = y,
// b = x, axis = z: b × a = z, giving +π/2.
int SignedAngle(const double* a, const double* b, const double* axis, double* angle) {
    *angle = 0.0;
    double value = 0.0;
    if (VecAngle(3, a, b, &value) < 0) return 1;
    double ba[3];
    Cross3(b, a, ba);
    if (Dot3(ba, axis) < 0.0) value = -value;
    *angle = value;
    return 0;
}

// Multiplies each of the n rows of three by R, stored row-major, so out = in · R.
int RotateRows(int n, const double* in, const double* R, double* out) {
    for (int r = 0; r < n; ++r) {
        const double x = in[3 * r], y = in[3 * r + 1], z = in[3 * r + 2];
        out[3 * r] = x * R[0] + y * R[3] + z * R[6];
        out[3 * r + 1] = x * R[1] + y * R[4] + z * R[7];
        out[3 * r + 2] = x * R[2] + y * R[5] + z * R[8];
    }
    return 0;
}

// Zeroes packed entry k (3, 4 or 5; any other value is treated as 5) with one Jacobi rotation. t
// is the smaller-magnitude root tangent. The diagonal pair shifts by ∓t·apq, the other two
// off-diagonals mix through sn and tau, and V is post-multiplied by the rotation, so its columns
// accumulate the eigenvectors.
int JacobiRotate(double* V, double* a, int k) {
    // Packed a11 a22 a33 a12 a13 a23: the diagonal pair and the two other
    // off-diagonal entries of each element, in the rotation's own order.
    int i1, i2, ig, ih;
    switch (k) {
        case 3: i1 = 0; i2 = 1; ig = 5; ih = 4; break;
        case 4: i1 = 2; i2 = 0; ig = 3; ih = 5; break;
        default: i1 = 1; i2 = 2; ig = 4; ih = 3; k = 5; break;
    }
    const double apq = a[k];
    // For example, a11 = a22 = 1 and a12 = 1 give theta 0, t 1 and cs = sn = 1/√2, and the
    // diagonal pair becomes 0 and 2.
    const double theta = (a[i2] - a[i1]) / (2.0 * apq);
    const double sigma = theta >= 0.0 ? 1.0 : -1.0;
    const double t = sigma / (std::fabs(theta) + std::sqrt(theta * theta + 1.0));
    const double cs = 1.0 / std::sqrt(t * t + 1.0);
    const double sn = t * cs;
    const double tau = sn / (1.0 + cs);
    a[i1] -= t * apq;
    a[i2] += t * apq;
    a[k] = 0.0;
    const double g = a[ig], h = a[ih];
    a[ig] = g + sn * (h - tau * g);
    a[ih] = h - sn * (g + tau * h);
    double R[9];
    switch (k) {
        case 3: {
            const double r[9] = {cs, sn, 0.0, -sn, cs, 0.0, 0.0, 0.0, 1.0};
            for (int i = 0; i < 9; ++i) R[i] = r[i];
            break;
        }
        case 4: {
            const double r[9] = {cs, 0.0, -sn, 0.0, 1.0, 0.0, sn, 0.0, cs};
            for (int i = 0; i < 9; ++i) R[i] = r[i];
            break;
        }
        default: {
            const double r[9] = {1.0, 0.0, 0.0, 0.0, cs, sn, 0.0, -sn, cs};
            for (int i = 0; i < 9; ++i) R[i] = r[i];
            break;
        }
    }
    double rotated[9];
    RotateRows(3, V, R, rotated);
    for (int i = 0; i < 9; ++i) V[i] = rotated[i];
    return 0;
}

// ------------------------------------------------------------ traced routines

int zbev01(const double* sym_mtx, double eps, double* ei_value, double* ei_vec1, double* ei_vec2, double* ei_vec3) {
    // Runs up to 1000 rotations, each zeroing the largest off-diagonal entry until it drops below
    // eps. The diagonal then holds the eigenvalues and the columns of V the eigenvectors.
    Traced trace(kIdZbev01, "zbev01");
    double a[6];
    for (int i = 0; i < 6; ++i) a[i] = sym_mtx[i];
    double V[9] = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0};
    double largest = 0.0;
    int k = LargestOffDiagonal(a, largest);
    bool converged = false;
    for (int rotation = 0; rotation < 1000; ++rotation) {
        if (largest < eps) {
            converged = true;
            break;
        }
        JacobiRotate(V, a, k);
        k = LargestOffDiagonal(a, largest);
    }
    ei_value[0] = a[0];
    ei_value[1] = a[1];
    ei_value[2] = a[2];
    double* vecs[3] = {ei_vec1, ei_vec2, ei_vec3};
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 3; ++r) vecs[c][r] = V[3 * r + c];
    int status = 0;
    // Without convergence, the vectors are renormalised and status 1 is returned. A vector of
    // squared length below 1e-18 ends the call with -9 before any ordering.
    if (!converged) {
        for (int c = 0; c < 3; ++c) {
            const double len2 = Dot3(vecs[c], vecs[c]);
            if (len2 < 1e-18) return WalkbackError(-9);
            const double len = std::sqrt(len2);
            for (int r = 0; r < 3; ++r) vecs[c][r] /= len;
        }
        status = 1;
    }
    // Three compare-and-swap steps sort the eigenvalues in descending order, carrying their
    // vectors along. Values within eps stay as they are: with eps 1e-8, 1.0 before 1.0 + 5e-9 is
    // not swapped.
    const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (const auto& p : pairs) {
        if (ei_value[p[0]] + eps < ei_value[p[1]]) {
            const double t = ei_value[p[0]];
            ei_value[p[0]] = ei_value[p[1]];
            ei_value[p[1]] = t;
            Swap3(vecs[p[0]], vecs[p[1]]);
        }
    }
    double c12[3];
    Cross3(ei_vec1, ei_vec2, c12);
    // Flips the third vector so the three form a right-handed set.
    if (Dot3(c12, ei_vec3) < 0.0) {
        ei_vec3[0] = -ei_vec3[0];
        ei_vec3[1] = -ei_vec3[1];
        ei_vec3[2] = -ei_vec3[2];
    }
    return status;
}

// Projects pnt onto the plane through plpnt with normal plnrm. d is the signed distance along
// plnrm, and the foot is exact only for a unit plnrm. Status 1 means |d| ≤ told, that is, the
// point lies on the plane.
int zhpi01(const double* pnt, const double* plpnt, const double* plnrm, double told, double* hpnt, double* hdst_p) {
    Traced trace(kIdZhpi01, "zhpi01");
    double diff[3];
    VecDiff(3, pnt, plpnt, diff);
    double d = 0.0;
    VecDot(3, diff, plnrm, &d);
    *hdst_p = d;
    for (int i = 0; i < 3; ++i) hpnt[i] = pnt[i] - d * plnrm[i];
    return std::fabs(d) <= told ? 1 : 0;
}

int zhpi00(const double* pnt, const double* plpnt, const double* plnrm, double told, double* hpnt, double* hdst_p) {
    Traced trace(kIdZhpi00, "zhpi00");
    const int status = zhpi01(pnt, plpnt, plnrm, told, hpnt, hdst_p);
    // Only the distance is made absolute; the status and foot are those of zhpi01.
    if (*hdst_p < 0.0) *hdst_p = -*hdst_p;
    return status;
}

int zhpl00(const double* pnt, const double* pntln, const double* dirln, double told, double* hpnt, double* hprm_p,
           double* hdst_p) {
    Traced trace(kIdZhpl00, "zhpl00");
    // eps is at most 1e-5: told 0.001 gives 1e-5, and told 1e-4 gives 1e-6.
    const double eps = std::fmin(told / 100.0, 1e-5);
    double norm = 0.0;
    VecNorm(3, dirln, &norm);
    // The negated test also fails a NaN norm.
    if (!(norm > eps)) return WalkbackError(-9);
    double diff[3];
    VecDiff(3, pnt, pntln, diff);
    double num = 0.0, den = 0.0;
    VecDot(3, diff, dirln, &num);
    VecDot(3, dirln, dirln, &den);
    // t is measured in units of dirln, so it is a length only for a unit direction, which is what
    // NearestPointOnFaceBoundary passes.
    const double t = num / den;
    double foot[3];
    for (int i = 0; i < 3; ++i) foot[i] = pntln[i] + t * dirln[i];
    double off[3];
    VecDiff(3, pnt, foot, off);
    double dist = 0.0;
    VecNorm(3, off, &dist);
    for (int i = 0; i < 3; ++i) hpnt[i] = foot[i];
    *hprm_p = t;
    *hdst_p = dist;
    return 0;
}

// Returns pnt1's projection parameter on the line plus dist, and the point at that parameter. With
// a unit lin_dir, the parameter is a signed length along the line.
int zlpa00(const double* lin_pnt, const double* lin_dir, const double* pnt1, double dist, double* pnt2,
           double* prm2_p) {
    Traced trace(kIdZlpa00, "zlpa00");
    *prm2_p = 0.0;
    double diff[3];
    if (VecDiff(3, pnt1, lin_pnt, diff) != 0) return WalkbackError(-9);
    double t = 0.0;
    if (VecDot(3, diff, lin_dir, &t) != 0) return WalkbackError(-9);
    t += dist;
    *prm2_p = t;
    for (int i = 0; i < 3; ++i) pnt2[i] = lin_pnt[i] + t * lin_dir[i];
    return 0;
}

}  // namespace Vornmesh
