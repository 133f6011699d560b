// The subdivision against a plain rendering of its algorithm: a tensor per
// corner, each face's patch evaluated at every sub-triangle corner, the
// points of the face's edges taken from the edge sampled once from its
// smaller vertex id, add_V for every corner and add_F for every sub-triangle.
// Vertices, faces and the point map must come out the same.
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

// The point of grid position (p, q) of a face: from the shared edge when it
// lies on one, else from the face's own net.
Point3 GridPoint(const NagataPatch& net, const Point3 pos[3], const Point3 nrm[3], const int ids[3],
                 const bool straight[3], int p, int q, int ndiv) {
    int edge = -1, k = 0;
    if (q == 0) {
        edge = 0, k = p;
    } else if (p == 0) {
        edge = 1, k = q;
    } else if (p + q == ndiv) {
        edge = 2, k = q;
    }
    const double a = 1.0 / ndiv;
    if (edge < 0) return NagataPatch::evaluate(1.0 - a * (p + q), a * p, a * q, net);
    int from = NagataPatch::edgeEnds[edge][0], to = NagataPatch::edgeEnds[edge][1];
    if (ids[to] < ids[from]) {
        std::swap(from, to);
        k = ndiv - k;
    }
    std::vector<Point3> pts(static_cast<std::size_t>(ndiv) + 1);
    NagataPatch::sampleEdge(pos[from], pos[to], nrm[from], nrm[to], straight[edge], ndiv, pts.data());
    return pts[static_cast<std::size_t>(k)];
}

void ReferenceSubdiv(PolySoup& in, int ndiv, double angle, PolySoup& out) {
    out.Clear();
    const double t = std::tan(angle * 3.141592653589793 / 360.0), ratio = 1.0 / (t * t) - 1.0;
    in.UpdateFaceNormals();
    in.UpdateFaceAreas();
    in.UpdateVertexNormals(3);
    for (int f = 0; in.next_F(f) == 0;) {
        int count = 0, ids[4];
        in.inq_F_V(f, count, ids);
        Point3 p[3], n[3];
        bool own[3], straight[3];
        for (int c = 0; c < 3; ++c) {
            p[c] = in.V(ids[c]).point();
            own[c] = VertexTensor(in, ids[c], ratio).type != 1;
            n[c] = own[c] ? *in.F(f).normal : *in.V(ids[c]).normal;
        }
        // An edge with a face's own normal at an end is straight when another face has it.
        for (int e = 0; e < 3; ++e) {
            const int a = NagataPatch::edgeEnds[e][0], b = NagataPatch::edgeEnds[e][1];
            IdList faces;
            in.adj_E_F(ids[a], ids[b], faces);
            straight[e] = (own[a] || own[b]) && faces.size() > 1;
        }
        NagataPatch net;
        NagataPatch::controlNet(p, n, net, straight);
        // Row i of the sub-triangles, j-th in the row, three corners each.
        for (int i = 0; i < ndiv; ++i)
            for (int j = 0; j < 2 * (ndiv - i) - 1; ++j) {
                const int h = j / 2, g = (j + 1) / 2;
                const int pq[3][2] = {{h, i}, {h + 1, i}, {h, i + 1}};
                const int pqOdd[3][2] = {{g, i + 1}, {g - 1, i + 1}, {g, i}};
                int v[3];
                for (int c = 0; c < 3; ++c) {
                    const int* at = j % 2 == 0 ? pq[c] : pqOdd[c];
                    out.add_V(GridPoint(net, p, n, ids, straight, at[0], at[1], ndiv), 0.0, v[c]);
                }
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
        // Folded along x = 0.5 and bent along y, so the border edges at the
        // fold's ends are curved.
        m.V(v).z = 0.6 * std::fabs(m.V(v).x - 0.5) + 0.8 * m.V(v).y * m.V(v).y;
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
