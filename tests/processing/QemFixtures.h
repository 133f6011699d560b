// Meshes and checks shared by the decimation tests.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "PointTriangle.h"
#include "TestMeshes.h"
#include "mesh/PolySoup.h"
#include "processing/QEMdecimate.h"

namespace qemtest {

struct Outcome {
    int status = 0;
    std::string out;
};

// One decimation as "-qem" runs it after the micro-edge pass, its output captured.
inline Outcome Decimate(Vornmesh::PolySoup& m, double percentage, double accuracy = 0, double exact = 0,
                        double chkFlat = 0, std::int64_t timeLimit = 0, Vornmesh::QEMdecimate* reuse = nullptr,
                        double boundaryWeight = 1000) {
    Outcome r;
    testing::internal::CaptureStdout();
    Vornmesh::QEMdecimate local(m);
    Vornmesh::QEMdecimate& q = reuse ? *reuse : local;
    const double prm[5] = {boundaryWeight, 0, 0, 0, 0};
    q.init(prm, accuracy);
    r.status = q.decimate(percentage, accuracy, exact, chkFlat, timeLimit);
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

// Distance from p to the mesh, independent of the mesh library.
inline double DistanceToMesh(const Vornmesh::PolySoup& m, const Vornmesh::Point3& p) {
    double best = std::numeric_limits<double>::infinity();
    for (int f = 0; m.next_F(f) == 0;) {
        const Vornmesh::PolyFace& r = m.F(f);
        best = std::min(best, testsupport::PointTriangleDistance(p, m.V(r.corners[0]).point(),
                                                                 m.V(r.corners[1]).point(), m.V(r.corners[2]).point()));
    }
    return best;
}

// Triangles added corner by corner, equal points merged, as the STL reader
// numbers the vertices: in order of first use.
inline void AddTriangles(Vornmesh::PolySoup& m, const std::vector<std::array<Vornmesh::Point3, 3>>& triangles) {
    for (const auto& t : triangles) {
        int id[3];
        for (int k = 0; k < 3; ++k) m.add_V(t[static_cast<std::size_t>(k)], 0.0, id[k]);
        testsupport::AddFace(m, {id[0], id[1], id[2]});
    }
}

// The grid of testsupport::MakeGrid, n by n, its squares listed column by column.
inline void MakeGridByColumns(Vornmesh::PolySoup& m, int n) {
    std::vector<std::array<Vornmesh::Point3, 3>> t;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const double x = i, y = j;
            t.push_back({{{x, y, 0}, {x + 1, y, 0}, {x + 1, y + 1, 0}}});
            t.push_back({{{x, y, 0}, {x + 1, y + 1, 0}, {x, y + 1, 0}}});
        }
    AddTriangles(m, t);
}

// Flat ring in z = 0 round the origin: one band of 2 * segments triangles
// between radii inner and outer, faces up; both rims are border.
inline void MakeRing(Vornmesh::PolySoup& m, int segments, double inner, double outer) {
    const double pi = 3.141592653589793;
    std::vector<int> in, out;
    for (int i = 0; i < segments; ++i) {
        const double c = std::cos(2 * pi * i / segments), s = std::sin(2 * pi * i / segments);
        in.push_back(testsupport::AddPoints(m, {{inner * c, inner * s, 0}}));
        out.push_back(testsupport::AddPoints(m, {{outer * c, outer * s, 0}}));
    }
    for (int i = 0; i < segments; ++i) {
        const int j = (i + 1) % segments;
        testsupport::AddFace(m, {in[i], out[i], out[j]});
        testsupport::AddFace(m, {in[i], out[j], in[j]});
    }
}

// Closed, outward-facing latitude-longitude sphere: 2 * lon * (lat - 1) triangles.
inline void MakeSphere(Vornmesh::PolySoup& m, int lat, int lon, double r = 10.0) {
    const double pi = 3.141592653589793;
    const int north = testsupport::AddPoints(m, {{0, 0, r}});
    std::vector<int> ring;
    for (int i = 1; i < lat; ++i)
        for (int j = 0; j < lon; ++j) {
            const double th = pi * i / lat, ph = 2 * pi * j / lon;
            ring.push_back(testsupport::AddPoints(
                m, {{r * std::sin(th) * std::cos(ph), r * std::sin(th) * std::sin(ph), r * std::cos(th)}}));
        }
    const int south = testsupport::AddPoints(m, {{0, 0, -r}});
    auto at = [&](int i, int j) { return ring[static_cast<std::size_t>((i - 1) * lon + (j % lon))]; };
    for (int j = 0; j < lon; ++j) testsupport::AddFace(m, {north, at(1, j), at(1, j + 1)});
    for (int i = 1; i < lat - 1; ++i)
        for (int j = 0; j < lon; ++j) {
            testsupport::AddFace(m, {at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            testsupport::AddFace(m, {at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    for (int j = 0; j < lon; ++j) testsupport::AddFace(m, {south, at(lat - 1, j + 1), at(lat - 1, j)});
}

// V - E + F over the vertices and edges that live faces use.
inline int EulerCharacteristic(const Vornmesh::PolySoup& m) {
    std::set<int> verts;
    std::set<std::pair<int, int>> edges;
    int faces = 0;
    for (int f = 0; m.next_F(f) == 0;) {
        ++faces;
        const Vornmesh::PolyFace& r = m.F(f);
        const int n = r.cornerCount();
        for (int k = 0; k < n; ++k) {
            const int a = r.corners[k], b = r.corners[(k + 1) % n];
            verts.insert(a);
            edges.insert({std::min(a, b), std::max(a, b)});
        }
    }
    return static_cast<int>(verts.size()) - static_cast<int>(edges.size()) + faces;
}

// Every live face is listed once by each of its live corners, and every listed
// face is live and has that corner. Returns the first fault, or "".
inline std::string FaceListFault(const Vornmesh::PolySoup& m) {
    for (int f = 0; m.next_F(f) == 0;) {
        const Vornmesh::PolyFace& r = m.F(f);
        for (int k = 0; k < r.cornerCount(); ++k) {
            const int v = r.corners[k];
            if (!m.chk_V(v)) return "face " + std::to_string(f) + " has a dead corner";
            const auto& l = m.V(v).faces;
            if (std::count(l.begin(), l.end(), f) != 1) return "vertex " + std::to_string(v) + " lists face wrongly";
        }
    }
    for (int v = 0; m.next_V(v) == 0;)
        for (int f : m.V(v).faces) {
            if (!m.chk_F(f)) return "vertex " + std::to_string(v) + " lists a dead face";
            const Vornmesh::PolyFace& r = m.F(f);
            bool has = false;
            for (int k = 0; k < r.cornerCount(); ++k) has = has || r.corners[k] == v;
            if (!has) return "vertex " + std::to_string(v) + " lists a face without it";
        }
    return "";
}

}  // namespace qemtest
