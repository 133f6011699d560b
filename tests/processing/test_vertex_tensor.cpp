// Normal tensors of single vertices and their classification.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "TestMeshes.h"
#include "processing/SmoothSettings.h"
#include "processing/VertexTensor.h"

using namespace Vornmesh;
using testsupport::AddFace;
using testsupport::AddPoints;

namespace {

constexpr double kPi = 3.141592653589793;

// Ratio of a feature angle in degrees, as callers form it.
double RatioFor(double degrees) {
    const double k = std::tan(degrees * kPi / 360.0);
    return 1.0 / (k * k) - 1.0;
}

// Two triangles of area 1/2 sharing the edge from v = origin along +x, their
// unit normals phi degrees apart; nothing else touches v. Returns v.
int MakeHinge(PolySoup& m, double phiDegrees) {
    const double phi = phiDegrees * kPi / 180.0;
    const int v = AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {0.5, -1, 0}, {0.5, std::cos(phi), std::sin(phi)}});
    AddFace(m, {v, v + 2, v + 1});  // normal +z
    AddFace(m, {v, v + 1, v + 3});  // normal (0, -sin phi, cos phi)
    m.UpdateFaceNormals();
    return v;
}

}  // namespace

TEST(VertexTensor, SmoothSettingsStartWithTheLiteralSaliencyWeight) {
    EXPECT_EQ(SmoothSettings().saliencyWeight, 10.396993992537094);
}

TEST(VertexTensor, PlanarFanIsSurfaceForAnyRatio) {
    PolySoup m;
    testsupport::MakeGrid(m, 4, 4, 0.5);
    m.UpdateFaceNormals();
    const int centre = 1 + 2 * 5 + 2;  // grid point (2, 2), away from the border
    ASSERT_GE(m.V(centre).faces.size(), 6u);
    for (double r : {0.0, 1.0, 10.396993992537094, 1e6}) {
        const VertexTensor t(m, centre, r);
        EXPECT_EQ(t.type, 1) << "ratio " << r;
        EXPECT_EQ(t.ratio, r);
        EXPECT_EQ(t.vertex, &m.V(centre));
        EXPECT_NEAR(t.eigenValues[0], 1.0, 1e-15);
        EXPECT_EQ(t.eigenValues[1], 0.0);
        EXPECT_EQ(t.eigenValues[2], 0.0);
        EXPECT_NEAR(std::fabs(t.eigenVectors[0].z), 1.0, 1e-15);
        EXPECT_EQ(t.tensor[2][2], 1.0);
    }
}

// A hinge is a crease when its angle exceeds the feature angle, else a surface.
TEST(VertexTensor, HingeAgainstFeatureAngle) {
    struct Case {
        double theta, phi;
        int type;
    };
    const Case cases[] = {
        {33, 35, 2}, {33, 31, 1}, {20, 22, 2}, {20, 18, 1}, {45, 50, 2}, {45, 40, 1},
        {60, 61, 2}, {60, 59, 1}, {88, 89, 2}, {88, 87, 1}, {10, 12, 2}, {10, 8, 1}, {2, 3, 2}, {2, 1, 1},
    };
    for (const Case& c : cases) {
        PolySoup m;
        const int v = MakeHinge(m, c.phi);
        const VertexTensor t(m, v, RatioFor(c.theta));
        EXPECT_EQ(t.type, c.type) << "theta " << c.theta << " phi " << c.phi;
        // Hand-computed eigenvalues: (1 + cos phi)/2, (1 - cos phi)/2, 0.
        const double cp = std::cos(c.phi * kPi / 180.0);
        EXPECT_NEAR(t.eigenValues[0], (1 + cp) / 2, 1e-12);
        EXPECT_NEAR(t.eigenValues[1], (1 - cp) / 2, 1e-12);
        EXPECT_NEAR(t.eigenValues[2], 0.0, 1e-12);
        EXPECT_GE(t.eigenValues[2], 0.0);
    }
}

TEST(VertexTensor, ThreeOrthogonalFacesMakeACorner) {
    PolySoup m;
    testsupport::MakeTetrahedron(m);  // vertex 1 is the origin with three right triangles
    m.UpdateFaceNormals();
    const VertexTensor t(m, 1, 10.396993992537094);
    EXPECT_EQ(t.type, 3);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(t.eigenValues[static_cast<size_t>(k)], 1.0 / 3.0, 1e-12);
    // The three eigenvectors are an orthonormal frame.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(PointDot(t.eigenVectors[static_cast<size_t>(i)], t.eigenVectors[static_cast<size_t>(j)]),
                        i == j ? 1.0 : 0.0, 1e-12);
}

TEST(VertexTensor, UnbuiltCases) {
    PolySoup m;
    const int v = AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {5, 5, 5}});
    AddFace(m, {v, v + 1, v + 2});  // collinear corners: area 0
    m.UpdateFaceNormals();
    const VertexTensor zeroArea(m, v, 1.0);
    EXPECT_EQ(zeroArea.type, 0);
    EXPECT_EQ(zeroArea.vertex, &m.V(v));
    const VertexTensor lonely(m, v + 3, 1.0);  // no faces
    EXPECT_EQ(lonely.type, 0);
    EXPECT_EQ(lonely.vertex, &m.V(v + 3));
    for (int dead : {0, -3, 99}) {
        const VertexTensor t(m, dead, 1.0);
        EXPECT_EQ(t.type, 0);
        EXPECT_EQ(t.vertex, nullptr);
        EXPECT_EQ(t.ratio, 1.0);
        EXPECT_EQ(t.eigenValues, std::vector<double>(3, 0.0));
        EXPECT_EQ(t.eigenVectors.size(), 3u);
        EXPECT_EQ(t.tensor[0][0], 0.0);
    }
    double tensor[3][3];
    EXPECT_FALSE(VertexTensor::AreaWeightedTensor(m, v, tensor));
    EXPECT_FALSE(VertexTensor::AreaWeightedTensor(m, v + 3, tensor));
    EXPECT_FALSE(VertexTensor::AreaWeightedTensor(m, 0, tensor));
}

// Ties go to the simpler class; negative eigenvalues count as 0.
TEST(VertexTensor, ClassifyTiesAndNegativeValues) {
    struct Case {
        double d0, d1, d2, ratio;
        int type;
        const char* what;
    };
    const Case cases[] = {
        {1.0, 0.5, 0.0, 1.0, 1, "surface measure equals crease measure"},
        {1.0, 0.4, 0.0, 2.0, 2, "crease measure larger"},
        {2.0, 1.0, 1.0, 1.0, 1, "corner equals surface, no crease"},
        {1.0, 1.0, 0.5, 1.0, 2, "corner equals crease"},
        {0.5, 0.5, 0.5, 1.0, 3, "isotropic"},
        {1.0, 0.0, -0.5, 1e6, 1, "negative value made 0"},
    };
    for (const Case& c : cases) {
        const double t[3][3] = {{c.d2, 0, 0}, {0, c.d0, 0}, {0, 0, c.d1}};  // any order on the diagonal
        double values[3];
        Point3 vectors[3];
        EXPECT_EQ(VertexTensor::Classify(t, c.ratio, values, vectors), c.type) << c.what;
        EXPECT_EQ(values[0], c.d0) << c.what;
        EXPECT_EQ(values[1], c.d1) << c.what;
        EXPECT_EQ(values[2], c.d2 > 0 ? c.d2 : 0.0) << c.what;
        EXPECT_EQ(VertexTensor::Classify(t, c.ratio, values, nullptr), c.type) << c.what;
    }
}

// classify() after a change of the tensor, and the array form used in bulk,
// agree with the constructor.
TEST(VertexTensor, ReclassifyAndBulkFormAgree) {
    PolySoup m;
    const int v = MakeHinge(m, 50);
    VertexTensor t(m, v, RatioFor(33));
    ASSERT_EQ(t.type, 2);
    double bulk[3][3];
    ASSERT_TRUE(VertexTensor::AreaWeightedTensor(m, v, bulk));
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(bulk[i][j], t.tensor[i][j]);
    t.ratio = RatioFor(60);
    t.classify();
    EXPECT_EQ(t.type, 1);
    VertexTensor none;
    none.classify();  // not built: stays 0
    EXPECT_EQ(none.type, 0);
}

namespace {

// Q diag(l) Q^T for a rotation Q built from a random unit quaternion.
void Rotated(const double l[3], std::mt19937_64& rng, double t[3][3]) {
    std::normal_distribution<double> g(0.0, 1.0);
    double w = g(rng), x = g(rng), y = g(rng), z = g(rng);
    const double n = std::sqrt(w * w + x * x + y * y + z * z);
    w /= n, x /= n, y /= n, z /= n;
    const double q[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)},
                            {2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)},
                            {2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            t[i][j] = 0;
            for (int k = 0; k < 3; ++k) t[i][j] += q[i][k] * l[k] * q[j][k];
        }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < i; ++j) t[i][j] = t[j][i];
}

}  // namespace

// The fast type agrees with the eigen solve everywhere, also on tensors whose
// measures sit on or next to a decision boundary.
TEST(VertexTensor, TypeOfAgreesWithClassify) {
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double ratios[] = {10.396993992537094, RatioFor(88), RatioFor(2), RatioFor(60), 1.0, 0.0, -2.0};
    long checked = 0;
    for (double r : ratios) {
        for (int i = 0; i < 60000; ++i) {
            double l[3];
            const int kind = i % 6;
            // Distance from the boundary: from far inside the error bound to well outside it.
            const double eps = (i % 2 ? 1.0 : -1.0) * std::pow(10.0, -12.0 + 10.0 * u(rng));
            if (kind == 0) {  // anything
                l[0] = u(rng), l[1] = u(rng), l[2] = u(rng);
            } else if (kind == 1) {  // surface = crease: l0 - l1 = r (l1 - l2)
                l[2] = 0.1 * u(rng), l[1] = l[2] + 0.2 * u(rng), l[0] = l[1] + r * (l[1] - l[2]) + eps;
            } else if (kind == 2) {  // corner = surface: r l2 = l0 - l1
                l[2] = 0.1 * u(rng), l[1] = l[2] + 0.3 * u(rng), l[0] = l[1] + r * l[2] - eps;
            } else if (kind == 3) {  // corner = crease: l2 = l1 - l2
                l[2] = 0.2 * u(rng), l[1] = 2 * l[2] + eps, l[0] = l[1] + u(rng);
            } else if (kind == 4) {  // near planar, a normal tensor of a noisy fan
                l[0] = 1 - 0.01 * u(rng), l[1] = 0.01 * u(rng) * u(rng), l[2] = 1e-6 * u(rng);
            } else {  // repeated eigenvalues
                l[0] = l[1] = l[2] = u(rng);
                if (i % 2) l[2] = 0;
            }
            double t[3][3];
            Rotated(l, rng, t);
            double values[3];
            ASSERT_EQ(VertexTensor::TypeOf(t, r), VertexTensor::Classify(t, r, values, nullptr))
                << "ratio " << r << " case " << i << " eigenvalues " << l[0] << " " << l[1] << " " << l[2];
            ++checked;
        }
    }
    // Unusual input: not finite, or not positive.
    const double odd[][3][3] = {{{NAN, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                                {{INFINITY, 0, 0}, {0, 1, 0}, {0, 0, 1}},
                                {{-1, 0, 0}, {0, -2, 0}, {0, 0, 1}},
                                {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
                                {{1e300, 1e300, 0}, {1e300, 1e300, 0}, {0, 0, 1}}};
    for (const auto& t : odd) {
        double values[3];
        EXPECT_EQ(VertexTensor::TypeOf(t, 10.396993992537094), VertexTensor::Classify(t, 10.396993992537094, values, nullptr));
    }
    EXPECT_GT(checked, 400000);
}
