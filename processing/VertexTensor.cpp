#include "processing/VertexTensor.h"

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
    const IdList& faces = mesh.V(v).faces;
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
