// The subdivision against a plain rendering of its algorithm: a tensor per
// corner, the sample buffer of every face, add_V for every corner and add_F
// for every sub-triangle. Vertices, faces and the point map must come out
// the same.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iostream>
#include <sstream>
#include <vector>

#include "TestMeshes.h"
#include "processing/NagataPatch.h"
#include "processing/NagataWrapper.h"
#include "processing/VertexTensor.h"

using namespace Vornmesh;

namespace {

void ReferenceSubdiv(PolySoup& in, int ndiv, double angle, PolySoup& out) {
    out.Clear();
    const double k = std::tan(angle * 3.141592653589793 / 360.0), ratio = 1.0 / (k * k) - 1.0;
    in.UpdateFaceNormals();
    in.UpdateFaceAreas();
    in.UpdateVertexNormals(3);
    std::vector<Point3> buf(3 * static_cast<std::size_t>(ndiv) * ndiv);
    for (int f = 0; in.next_F(f) == 0;) {
        int count = 0, ids[4];
        in.inq_F_V(f, count, ids);
        Point3 p[3], n[3];
        for (int c = 0; c < 3; ++c) {
            p[c] = in.V(ids[c]).point();
            n[c] = VertexTensor(in, ids[c], ratio).type == 1 ? *in.V(ids[c]).normal : *in.F(f).normal;
        }
        if (NagataPatch::sample(p[0], p[1], p[2], n[0], n[1], n[2], ndiv, buf.data()) < 0) continue;
        for (std::size_t t = 0; t < buf.size(); t += 3) {
            int v[3];
            for (int c = 0; c < 3; ++c) out.add_V(buf[t + c], 0.0, v[c]);
            int face = 0;
            out.add_F(v, 3, face, 0);
        }
    }
}

// Smooth, creased and cornered parts, a face given twice (its copy merges
// whole) and a flat grid (whose straight edges may agree bit for bit).
void MakeMixedMesh(PolySoup& m) {
    testsupport::MakeIcosphere(m, 2);
    testsupport::MakeCube(m, 1.0, 3.0, 0.0, 0.0);
    const int first = m.vertexTableSize();
    testsupport::MakeGrid(m, 4, 3, 0.25);
    for (int v = first; v < m.vertexTableSize(); ++v) {
        m.V(v).z = 0.6 * std::fabs(m.V(v).x - 0.5);
        m.V(v).y -= 3.0;
    }
    testsupport::MakeGrid(m, 3, 3, 0.5);
    int again = 0;
    const int* c = m.F(5).corners;
    m.add_F(c, 3, again, 0);
}

}  // namespace

TEST(NagataReference, SubdivisionEqualsThePlainAlgorithm) {
    for (int ndiv : {1, 2, 3, 5}) {
        for (double angle : {20.0, 45.0}) {
            PolySoup a, b;
            MakeMixedMesh(a);
            MakeMixedMesh(b);
            PolySoup fast, plain;
            std::ostringstream sink;
            std::streambuf* saved = std::cout.rdbuf(sink.rdbuf());
            const int status = NagataWrapper(a).subdiv(ndiv, angle, fast);
            std::cout.rdbuf(saved);
            ASSERT_EQ(status, 0);
            ReferenceSubdiv(b, ndiv, angle, plain);

            ASSERT_EQ(fast.vertexTableSize(), plain.vertexTableSize()) << ndiv << " " << angle;
            ASSERT_EQ(fast.faceTableSize(), plain.faceTableSize());
            for (int v = 1; v < fast.vertexTableSize(); ++v) {
                const Point3 p = fast.V(v).point(), q = plain.V(v).point();
                ASSERT_EQ(std::memcmp(&p, &q, sizeof p), 0) << "vertex " << v;
                ASSERT_EQ(fast.V(v).faces, plain.V(v).faces) << "vertex " << v;
            }
            for (int f = 1; f < fast.faceTableSize(); ++f)
                ASSERT_EQ(std::memcmp(fast.F(f).corners, plain.F(f).corners, sizeof fast.F(f).corners), 0) << f;

            // The same point map: the same ids in the same order.
            std::vector<int> mapFast, mapPlain;
            for (const auto& e : fast.pointMap()) mapFast.push_back(e.second);
            for (const auto& e : plain.pointMap()) mapPlain.push_back(e.second);
            EXPECT_EQ(mapFast, mapPlain);
            EXPECT_EQ(MergeTolerance(), 0.0);

            // And the meshes go on merging alike.
            int idFast = 0, idPlain = 0;
            const Point3 old = plain.V(plain.vertexTableSize() / 2).point();
            fast.add_V(old, 0.0, idFast);
            plain.add_V(old, 0.0, idPlain);
            EXPECT_EQ(idFast, idPlain);
            fast.add_V(Point3{9, 9, 9}, 0.0, idFast);
            plain.add_V(Point3{9, 9, 9}, 0.0, idPlain);
            EXPECT_EQ(idFast, idPlain);
            EXPECT_EQ(idFast, plain.vertexTableSize() - 1);
        }
    }
}
