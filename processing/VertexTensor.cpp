#include "processing/VertexTensor.h"

#include <cmath>
#include <utility>

#include "mesh/SymEigen3.h"

namespace Vornmesh {

namespace {

constexpr double kEpsilon = 2.220446049250313e-16;  // 2^-52

// Sums A * n n^T over the faces in ascending order; area(f) gives A.
template <typename AreaFn>
bool Accumulate(const PolySoup& mesh, const IdList& faces, AreaFn&& area, double t[3][3]) {
    double total = 0.0, xx = 0.0, xy = 0.0, xz = 0.0, yy = 0.0, yz = 0.0, zz = 0.0;
    for (int f : faces) {
        const double a = area(f);
        Point3 n;
        mesh.CalcFaceNormal(n, f, false);
        total += a;
        xx += a * n.x * n.x;
        xy += a * n.x * n.y;
        xz += a * n.x * n.z;
        yy += a * n.y * n.y;
        yz += a * n.y * n.z;
        zz += a * n.z * n.z;
    }
    // A NaN total fails this test too, so the type stays 0.
    if (!(total >= kEpsilon)) return false;
    t[0][0] = xx / total;
    t[0][1] = t[1][0] = xy / total;
    t[0][2] = t[2][0] = xz / total;
    t[1][1] = yy / total;
    t[1][2] = t[2][1] = yz / total;
    t[2][2] = zz / total;
    return true;
}

}  // namespace

// The trigonometric solution of the characteristic cubic. Near repeated
// eigenvalues the arc cosine costs about half the digits: the error stays
// near 1e-7 of the norm.
void VertexTensor::ClosedFormEigenvalues(const double t[3][3], double out[3]) {
    const double a = t[0][0], b = t[1][1], c = t[2][2];
    const double d = t[0][1], e = t[1][2], f = t[0][2];
    const double off = d * d + e * e + f * f;
    const double q = (a + b + c) / 3.0;
    double l1, l2, l3;
    const double aq = a - q, bq = b - q, cq = c - q;
    const double p = std::sqrt((aq * aq + bq * bq + cq * cq + 2.0 * off) / 6.0);
    if (off == 0.0 || p == 0.0) {
        l1 = a;
        l2 = b;
        l3 = c;
    } else {
        const double inv = 1.0 / p;
        const double b00 = aq * inv, b11 = bq * inv, b22 = cq * inv, b01 = d * inv, b12 = e * inv, b02 = f * inv;
        const double det = b00 * (b11 * b22 - b12 * b12) - b01 * (b01 * b22 - b12 * b02) + b02 * (b01 * b12 - b11 * b02);
        double r = det / 2.0;
        if (r < -1.0) r = -1.0;
        if (r > 1.0) r = 1.0;
        const double phi = std::acos(r) / 3.0;
        double sn, cs;
        sincos(phi, &sn, &cs);
        l1 = q + 2.0 * p * cs;
        // cos(phi + 2 pi / 3) from the same sine and cosine.
        l3 = q + 2.0 * p * (-0.5 * cs - 0.8660254037844386 * sn);
        l2 = 3.0 * q - l1 - l3;
    }
    if (l1 < l2) std::swap(l1, l2);
    if (l2 < l3) std::swap(l2, l3);
    if (l1 < l2) std::swap(l1, l2);
    out[0] = l1;
    out[1] = l2;
    out[2] = l3;
}

int VertexTensor::DecidedType(const double values[3], double err, double ratio) {
    if (!std::isfinite(err) || !std::isfinite(ratio)) return -1;
    // A measure difference moves by at most its coefficient sum times err;
    // where each difference the decision reads is farther from 0 than twice
    // that, eigenvalues anywhere within err decide alike.
    double l[3];
    for (int k = 0; k < 3; ++k) l[k] = values[k] > 0.0 ? values[k] : 0.0;
    const double r = ratio, ar = std::fabs(ratio);
    const double surface = l[0] - l[1];
    const double crease = r * (l[1] - l[2]);
    const double corner = r * l[2];
    const double overSurface = corner - surface, overCrease = corner - crease, creaseOver = crease - surface;
    const double m1 = 2.0 * (ar + 2.0) * err, m2 = 2.0 * 3.0 * ar * err + err, m3 = 2.0 * (2.0 * ar + 2.0) * err;
    if (overSurface > m1 && overCrease > m2) return 3;
    if (overSurface < -m1 || overCrease < -m2) {
        if (creaseOver > m3) return 2;
        if (creaseOver < -m3) return 1;
    }
    return -1;
}

int VertexTensor::TypeOf(const double t[3][3], double ratio) {
    double norm2 = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) norm2 += t[i][j] * t[i][j];
    if (std::isfinite(norm2)) {
        // Both methods' eigenvalues lie within the bound of the exact ones
        // (Weyl: the Jacobi solve is an orthogonal similarity of a matrix
        // within a few 1e-7 of the norm, counting every off-diagonal entry it
        // drops as negligible; the closed form within about 1e-7), and
        // clamping at 0 keeps that.
        double l[3];
        ClosedFormEigenvalues(t, l);
        const int type = DecidedType(l, EigenErrorBound(std::sqrt(norm2)), ratio);
        if (type > 0) return type;
    }
    double values[3];
    return Classify(t, ratio, values, nullptr);
}

VertexTensor::VertexTensor(PolySoup& mesh, int v, double r) : ratio(r) {
    if (!mesh.chk_V(v)) return;
    vertex = &mesh.V(v);
    IdList faces;
    if (mesh.adj_V_F(v, faces) < 0 || faces.empty()) return;
    auto area = [&mesh](int f) {
        double a = 0.0;
        mesh.inq_F_A(f, a, true);
        return a;
    };
    if (!Accumulate(mesh, faces, area, tensor)) return;
    type = 1;
    classify();
}

bool VertexTensor::AreaWeightedTensor(const PolySoup& mesh, int v, double t[3][3]) {
    if (!mesh.chk_V(v)) return false;
    return AreaWeightedTensor(mesh, mesh.V(v).faces, t);
}

bool VertexTensor::AreaWeightedTensor(const PolySoup& mesh, const IdList& faces, double t[3][3]) {
    if (faces.empty()) return false;
    return Accumulate(mesh, faces, [&mesh](int f) { return mesh.CalcFaceArea(f, true); }, t);
}

void VertexTensor::classify() {
    if (type == 0) return;
    double values[3];
    Point3 vectors[3];
    type = Classify(tensor, ratio, values, vectors);
    eigenValues.assign(values, values + 3);
    eigenVectors.assign(vectors, vectors + 3);
}

int VertexTensor::Classify(const double t[3][3], double ratio, double values[3], Point3* vectors) {
    const double packed[6] = {t[0][0], t[0][1], t[0][2], t[1][1], t[1][2], t[2][2]};
    double d[3];
    if (vectors) {
        double v[3][3];
        SymEigen3::Solve(packed, SymEigen3::kTolerance, d, v);
        for (int k = 0; k < 3; ++k) vectors[k] = Point3{v[0][k], v[1][k], v[2][k]};
    } else {
        SymEigen3::Solve(packed, SymEigen3::kTolerance, d, nullptr);
    }
    for (int k = 0; k < 3; ++k) values[k] = d[k] > 0.0 ? d[k] : 0.0;  // NaN too becomes 0

    const double surface = values[0] - values[1];
    const double crease = ratio * (values[1] - values[2]);
    const double corner = ratio * values[2];
    if (corner > surface && corner > crease) return 3;
    if (crease > surface) return 2;
    return 1;
}

}  // namespace Vornmesh
