// Meshes and checks shared by the decimation tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "TestMeshes.h"
#include "mesh/PolySoup.h"

namespace qemtest {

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
