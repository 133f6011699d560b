/*
 * Builds small test meshes in a PolySoup and measures them. AddPoints and AddFace wrap add_V and
 * add_F for the tests and for most builders here. MakeTetrahedron, MakeCube, MakeTorus and
 * MakeGrid connect faces through shared vertex ids, while MakeIcosphere and MakeNoisyBox add fresh
 * points for every face corner. TotalArea, MeasureShape and BorderLengthOnSquare only read the
 * mesh, walking the live faces with next_F.
 */
#include "TestMeshes.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

using Vornmesh::Point3;
using Vornmesh::PolySoup;

namespace testsupport {

// Returns the id of the first point added; tests reach the others by adding offsets to it.
int AddPoints(PolySoup& m, std::initializer_list<Point3> pts) {
    int first = 0;
    for (const Point3& p : pts) {
        int id = 0;
        m.add_V(p, 0.0, id);
        if (first == 0) first = id;
    }
    return first;
}

// add_F takes a vector, so the ids are copied into one; the new face id is returned.
int AddFace(PolySoup& m, std::initializer_list<int> ids, int layer) {
    std::vector<int> v(ids);
    int f = 0;
    m.add_F(f, layer, v);
    return f;
}

// Each face is wound so that its normal points away from the fourth vertex: (a, c, b) has normal
// (0, 0, -1), away from d at z = 1.
void MakeTetrahedron(PolySoup& m) {
    int a = AddPoints(m, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
    int b = a + 1, c = a + 2, d = a + 3;
    AddFace(m, {a, c, b});
    AddFace(m, {a, b, d});
    AddFace(m, {b, c, d});
    AddFace(m, {c, a, d});
}

void MakeCube(PolySoup& m, double s, double ox, double oy, double oz) {
    int v[8];
    for (int i = 0; i < 8; ++i) {
        // Bit 0 of i selects x, bit 1 selects y and bit 2 selects z, so i = 5 gives (ox + s, oy,
        // oz + s).
        Point3 p{ox + ((i & 1) ? s : 0.0), oy + ((i & 2) ? s : 0.0), oz + ((i & 4) ? s : 0.0)};
        m.add_V(p, 0.0, v[i]);
    }
    // Each quad listed counter-clockwise seen from outside, cut along its first diagonal.
    const int quads[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
    for (const auto& q : quads) {
        AddFace(m, {v[q[0]], v[q[1]], v[q[2]]});
        AddFace(m, {v[q[0]], v[q[2]], v[q[3]]});
    }
}

void MakeTorus(PolySoup& m, int segments, int sides, double R, double r) {
    const double pi = 3.14159265358979323846;
    std::vector<int> id(static_cast<size_t>(segments * sides));
    for (int i = 0; i < segments; ++i)
        for (int j = 0; j < sides; ++j) {
            const double a = 2.0 * pi * i / segments, b = 2.0 * pi * j / sides;
            const double d = R + r * std::cos(b);
            m.add_V(Point3{d * std::cos(a), d * std::sin(a), r * std::sin(b)}, 0.0, id[static_cast<size_t>(i * sides + j)]);
        }
    // Indices wrap modulo segments and sides, so row segments is row 0 and the surface closes on
    // itself in both directions without extra vertices.
    auto at = [&](int i, int j) { return id[static_cast<size_t>((i % segments) * sides + j % sides)]; };
    for (int i = 0; i < segments; ++i)
        for (int j = 0; j < sides; ++j) {
            AddFace(m, {at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            AddFace(m, {at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
}

// Neighbouring cells share vertices, so an nx by ny grid has (nx + 1)(ny + 1) vertices.
void MakeGrid(PolySoup& m, int nx, int ny, double step) {
    std::vector<int> id(static_cast<size_t>((nx + 1) * (ny + 1)));
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i) m.add_V(Point3{i * step, j * step, 0.0}, 0.0, id[static_cast<size_t>(j * (nx + 1) + i)]);
    auto at = [&](int i, int j) { return id[static_cast<size_t>(j * (nx + 1) + i)]; };
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
            AddFace(m, {at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            AddFace(m, {at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
}

void MakeIcosphere(PolySoup& m, int levels) {
    using Tri = std::vector<Point3>;  // three corners
    auto unit = [](Point3 p) {
        const double len = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
        return Point3{p.x / len, p.y / len, p.z / len};
    };
    // With g = (1 + √5) / 2, the points (±1, ±g, 0) and their cyclic shifts are the corners of a
    // regular icosahedron, scaled here to unit length.
    const double g = (1.0 + std::sqrt(5.0)) / 2.0;
    const Point3 v[12] = {unit({-1, g, 0}), unit({1, g, 0}),  unit({-1, -g, 0}), unit({1, -g, 0}),
                          unit({0, -1, g}), unit({0, 1, g}),  unit({0, -1, -g}), unit({0, 1, -g}),
                          unit({g, 0, -1}), unit({g, 0, 1}),  unit({-g, 0, -1}), unit({-g, 0, 1})};
    const int f[20][3] = {{0, 11, 5}, {0, 5, 1},  {0, 1, 7},   {0, 7, 10}, {0, 10, 11}, {1, 5, 9}, {5, 11, 4},
                          {11, 10, 2}, {10, 7, 6}, {7, 1, 8},  {3, 9, 4},  {3, 4, 2},   {3, 2, 6}, {3, 6, 8},
                          {3, 8, 9},   {4, 9, 5},  {2, 4, 11}, {6, 2, 10}, {8, 6, 7},   {9, 8, 1}};
    std::vector<Tri> tris;
    for (const auto& t : f) tris.push_back({v[t[0]], v[t[1]], v[t[2]]});
    // (a + b) / 2 is the same bits from either face of an edge, so the
    // midpoints merge exactly.
    auto mid = [&](const Point3& a, const Point3& b) {
        return unit({(a.x + b.x) / 2.0, (a.y + b.y) / 2.0, (a.z + b.z) / 2.0});
    };
    // Each level replaces every triangle by four, using the corners and the edge midpoints pushed
    // back onto the unit sphere. Two levels give 20 * 16 = 320 triangles.
    for (int l = 0; l < levels; ++l) {
        std::vector<Tri> next;
        for (const Tri& t : tris) {
            const Point3 ab = mid(t[0], t[1]), bc = mid(t[1], t[2]), ca = mid(t[2], t[0]);
            next.push_back({t[0], ab, ca});
            next.push_back({ab, t[1], bc});
            next.push_back({ca, bc, t[2]});
            next.push_back({ab, bc, ca});
        }
        tris.swap(next);
    }
    for (const Tri& t : tris) {
        int ids[3];
        // Every triangle adds its own three points; it is left to add_V whether coincident corners
        // become one vertex.
        for (int k = 0; k < 3; ++k) m.add_V(t[k], 0.0, ids[k]);
        int face = 0;
        m.add_F(ids, 3, face, 0);
    }
}

double TotalArea(const PolySoup& m) {
    double a = 0.0;
    // Visits each live face with next_F, which returns 0 while a face is found, and adds the area
    // that CalcFaceArea gives.
    for (int f = 0; m.next_F(f) == 0;) a += m.CalcFaceArea(f, true);
    return a;
}

// Mixes k with fixed multiplies and shifts. The top 53 bits divided by 2^52 lie in [0, 2), so the
// result lies in [-1, 1) and is the same for the same k.
double Jitter(unsigned long long k) {
    k = (k + 0x9E3779B97F4A7C15ull) * 0xBF58476D1CE4E5B9ull;
    k ^= k >> 31;
    k *= 0x94D049BB133111EBull;
    k ^= k >> 29;
    return static_cast<double>(k >> 11) / static_cast<double>(1ull << 52) - 1.0;
}

void MakeNoisyBox(PolySoup& m, int n, double sx, double sy, double sz, double noise, bool hole) {
    // Maps the grid position (i, j) on each side to a point: face 0 lies at z = 0, face 1 at z =
    // sz, face 2 at y = 0, face 3 at y = sy, face 4 at x = 0 and face 5 at x = sx.
    auto corner = [&](int face, int i, int j) {
        const double u = static_cast<double>(i) / n, v = static_cast<double>(j) / n;
        switch (face) {
            case 0: return Point3{u * sx, v * sy, 0};
            case 1: return Point3{v * sx, u * sy, sz};
            case 2: return Point3{v * sx, 0, u * sz};
            case 3: return Point3{u * sx, sy, v * sz};
            case 4: return Point3{0, u * sy, v * sz};
            default: return Point3{sx, v * sy, u * sz};
        }
    };
    for (int f = 0; f < 6; ++f)
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j) {
                // With hole set, one quad near the middle of the z = sz side is left out; for n =
                // 4 that is cell (2, 2).
                if (hole && f == 1 && i == n / 2 && j == n / 2) continue;
                int ids[4];
                const Point3 p[4] = {corner(f, i, j), corner(f, i, j + 1), corner(f, i + 1, j + 1),
                                     corner(f, i + 1, j)};
                // Each quad adds four new points of its own and is split into two triangles along
                // ids[0]-ids[2].
                for (int k = 0; k < 4; ++k) m.add_V(p[k], 0.0, ids[k]);
                const int t1[3] = {ids[0], ids[1], ids[2]}, t2[3] = {ids[0], ids[2], ids[3]};
                int id;
                m.add_F(t1, 3, id, 0);
                m.add_F(t2, 3, id, 0);
            }
    for (int v = 0; m.next_V(v) == 0;) {
        Vornmesh::PolyVertex& r = m.V(v);
        // Each vertex id gets three Jitter keys, so the noise depends only on the id and repeats
        // from run to run.
        const unsigned long long k = 3ull * static_cast<unsigned long long>(v);
        r.x += noise * Jitter(k);
        r.y += noise * Jitter(k + 1);
        r.z += noise * Jitter(k + 2);
    }
    // The coordinates were changed in place, so the point map is rebuilt afterwards.
    m.RebuildPointMap();
}

ShapeStats MeasureShape(const PolySoup& m) {
    ShapeStats s;
    std::map<std::pair<int, int>, int> edgeFaces, directed;
    for (int f = 0; m.next_F(f) == 0;) {
        ++s.faces;
        const Vornmesh::PolyFace& r = m.F(f);
        const int n = r.cornerCount();
        for (int k = 0; k < n; ++k) {
            const int a = r.corners[k], b = r.corners[(k + 1) % n];
            ++edgeFaces[{std::min(a, b), std::max(a, b)}];
            ++directed[{a, b}];
        }
        const Point3 p = m.V(r.corners[0]).point(), q = m.V(r.corners[1]).point(), t = m.V(r.corners[2]).point();
        // p · (q × t) / 6 is the signed volume of the tetrahedron from the origin to the first
        // three corners. Summed over MakeTetrahedron's faces, only (b, c, d) contributes, giving
        // 1/6.
        s.volume += (p.x * (q.y * t.z - q.z * t.y) - p.y * (q.x * t.z - q.z * t.x) + p.z * (q.x * t.y - q.y * t.x)) / 6;
    }
    for (const auto& e : edgeFaces) {
        // An edge used by one face is a border edge; an edge used by three or more is a crowded
        // one.
        if (e.second == 1) ++s.borderEdges;
        if (e.second >= 3) ++s.crowdedEdges;
    }
    // The same directed edge in two faces means those faces run the same way along it.
    for (const auto& d : directed)
        if (d.second > 1) ++s.repeatedHalfEdges;
    // Fans: the faces at a vertex, joined when they share an edge at it.
    std::map<int, std::vector<int>> facesAt;
    for (int f = 0; m.next_F(f) == 0;) {
        const Vornmesh::PolyFace& r = m.F(f);
        for (int k = 0; k < r.cornerCount(); ++k) facesAt[r.corners[k]].push_back(f);
    }
    for (const auto& at : facesAt) {
        const int v = at.first;
        const std::vector<int>& faces = at.second;
        std::vector<int> fan(faces.size());
        for (std::size_t i = 0; i < fan.size(); ++i) fan[i] = static_cast<int>(i);
        // Union-find without path compression over positions in faces; root follows the parent
        // links to the representative.
        auto root = [&](int i) {
            while (fan[static_cast<std::size_t>(i)] != i) i = fan[static_cast<std::size_t>(i)];
            return i;
        };
        auto sharesEdgeAt = [&](int f, int g) {
            const Vornmesh::PolyFace& a = m.F(f);
            const Vornmesh::PolyFace& b = m.F(g);
            for (int i = 0; i < a.cornerCount(); ++i)
                for (int j = 0; j < b.cornerCount(); ++j)
                    if (a.corners[i] == b.corners[j] && a.corners[i] != v) return true;
            return false;
        };
        // Two faces at v join one fan when they share a corner other than v. More than one fan
        // marks v as pinched.
        for (std::size_t i = 0; i < faces.size(); ++i)
            for (std::size_t j = i + 1; j < faces.size(); ++j)
                if (sharesEdgeAt(faces[i], faces[j])) fan[static_cast<std::size_t>(root(static_cast<int>(j)))] = root(static_cast<int>(i));
        int fans = 0;
        for (std::size_t i = 0; i < fan.size(); ++i) fans += root(static_cast<int>(i)) == static_cast<int>(i);
        if (fans > 1) ++s.pinchedVertices;
    }
    return s;
}

double BorderLengthOnSquare(const PolySoup& m, double n) {
    std::map<std::pair<int, int>, int> edgeFaces;
    for (int f = 0; m.next_F(f) == 0;) {
        const Vornmesh::PolyFace& r = m.F(f);
        for (int k = 0; k < r.cornerCount(); ++k) {
            const int a = r.corners[k], b = r.corners[(k + 1) % r.cornerCount()];
            ++edgeFaces[{std::min(a, b), std::max(a, b)}];
        }
    }
    // side holds when both ends lie on the line at 0 or both lie on the line at n.
    auto side = [n](double a, double b) { return (a == 0 && b == 0) || (a == n && b == n); };
    double length = 0;
    for (const auto& e : edgeFaces) {
        if (e.second != 1) continue;
        const Point3 p = m.V(e.first.first).point(), q = m.V(e.first.second).point();
        // Any border edge off z = 0 or not along one of the four sides makes the result -1.
        if (p.z != 0 || q.z != 0 || !(side(p.x, q.x) || side(p.y, q.y))) return -1;
        length += Vornmesh::PointDistance(p, q);
    }
    // For a 3 by 3 grid of step 1 with n = 3, the result is 4 * 3 = 12.
    return length;
}

}  // namespace testsupport
