// Binary STL with tolerance 0 merges corners in one sorted batch; the result
// must be exactly that of adding every corner with add_V as it is read.
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "../app/StlBytes.h"
#include "AllocFail.h"
#include "FormatFiles.h"
#include "formats/MeshFileInfo.h"
#include "formats/StlFile.h"
#include "mesh/PolySoup.h"

using clitest::Tri;
using Vornmesh::Point3;
using Vornmesh::PolySoup;

namespace {

using formattest::TempPath;
using formattest::WriteBytes;

std::uint64_t Bits(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// Everything the two paths could differ in, bit for bit: vertex and face
// tables, deleted sets, map entries in map order.
std::string Snapshot(const PolySoup& m) {
    std::string s;
    auto put = [&s](std::uint64_t v) { s.append(reinterpret_cast<const char*>(&v), sizeof v); };
    put(static_cast<std::uint64_t>(m.vertexTableSize()));
    for (int v = 1; v < m.vertexTableSize(); ++v) {
        const auto& r = m.V(v);
        put(r.deleted);
        put(r.inPointMap);
        put(Bits(r.x));
        put(Bits(r.y));
        put(Bits(r.z));
        for (int f : r.faces) put(static_cast<std::uint64_t>(f));
        put(~0ull);
    }
    put(static_cast<std::uint64_t>(m.faceTableSize()));
    for (int f = 1; f < m.faceTableSize(); ++f) {
        const auto& r = m.F(f);
        put(r.deleted);
        for (int c : r.corners) put(static_cast<std::uint64_t>(c));
    }
    for (int v : m.deletedVertices()) put(static_cast<std::uint64_t>(v));
    put(~1ull);
    for (int f : m.deletedFaces()) put(static_cast<std::uint64_t>(f));
    put(~2ull);
    for (const auto& e : m.pointMap()) {
        put(Bits(e.first[0]));
        put(Bits(e.first[1]));
        put(Bits(e.first[2]));
        put(static_cast<std::uint64_t>(e.second));
        // Each entry is held by the record it names.
        EXPECT_TRUE(m.V(e.second).inPointMap);
        EXPECT_EQ(&m.V(e.second).x, e.first);
    }
    return s;
}

// The reference: every corner through add_V as it is read, as the format says.
void ReadOneByOne(const std::vector<Tri>& tris, PolySoup& m, long long& polygons, long long& ng) {
    for (const Tri& t : tris) {
        bool finite = true;
        for (const auto& c : t)
            for (float v : c) finite = finite && std::isfinite(v);
        if (!finite) {
            ++ng;
            continue;
        }
        int ids[3];
        for (int i = 0; i < 3; ++i) ASSERT_EQ(m.add_V(Point3{t[i][0], t[i][1], t[i][2]}, 0.0, ids[i]), 0);
        if (ids[0] == ids[1] || ids[1] == ids[2] || ids[0] == ids[2]) continue;
        int f = 0;
        ASSERT_EQ(m.add_F(ids, 3, f, 0), 0);
        ++polygons;
    }
}

std::string ReadFile(const std::string& path, PolySoup& m) {
    MeshFileInfo* info = nullptr;
    ::testing::internal::CaptureStdout();
    const int st = ImportFromSTL(path.c_str(), info, m, 0.0);
    std::string out = ::testing::internal::GetCapturedStdout();
    delete info;
    EXPECT_EQ(st, 0);
    return out.substr(0, out.find("elapsed_time= "));
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// Repeated, one-ulp-apart, signed-zero, NaN, infinite and collapsing corners.
std::vector<Tri> Awkward() {
    const float a = 1.5f, b = std::nextafter(1.5f, 2.0f);
    return {
        Tri{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
        Tri{{{-0.0f, 0, 0}, {0, 1, 0}, {0, 0, 1}}},        // -0 is the vertex at 0
        Tri{{{a, a, a}, {b, a, a}, {a, b, a}}},            // one ulp apart: distinct
        Tri{{{a, a, a}, {a, a, b}, {b, a, a}}},
        Tri{{{kNaN, 0, 0}, {1, 0, 0}, {0, 1, 0}}},         // NG, corners never added
        Tri{{{2, 2, 2}, {kInf, 0, 0}, {3, 3, 3}}},         // NG: 2 and 3 stay out
        Tri{{{5, 5, 5}, {5, 5, 5}, {6, 6, 6}}},            // collapses: vertices stay
        Tri{{{7, 7, 7}, {7, 7, 7}, {7, 7, 7}}},
        Tri{{{0, -0.0f, -0.0f}, {0, 0, 1}, {1, 0, 0}}},
        Tri{{{-1, -1, -1}, {0, -0.0f, 1}, {1, 0, 0}}},
        Tri{{{b, a, a}, {a, a, a}, {a, b, a}}},            // all repeats
    };
}

// A shuffled grid whose facets name each point many times.
std::vector<Tri> Shuffled(int side, unsigned seed) {
    std::vector<Tri> tris;
    for (int j = 0; j < side; ++j)
        for (int i = 0; i < side; ++i) {
            const float x = static_cast<float>(i), y = static_cast<float>(j);
            tris.push_back(Tri{{{x, y, 0}, {x + 1, y, 0}, {x + 1, y + 1, 0}}});
            tris.push_back(Tri{{{x, y, 0}, {x + 1, y + 1, 0}, {x, y + 1, 0}}});
        }
    std::mt19937 rng(seed);
    std::shuffle(tris.begin(), tris.end(), rng);
    return tris;
}

// A mesh with some of the file's points, others, deleted vertices and faces.
void Prefill(PolySoup& m) {
    int ids[6];
    const Point3 p[6] = {{9, 9, 9}, {1, 0, 0}, {4, 4, 4}, {0, 0, 1}, {8, 8, 8}, {2.5, 0, 0}};
    for (int k = 0; k < 6; ++k) ASSERT_EQ(m.add_V(p[k], 0.0, ids[k]), 0);
    int f1 = 0, f2 = 0;
    const int t1[3] = {ids[0], ids[1], ids[2]}, t2[3] = {ids[2], ids[3], ids[4]};
    ASSERT_EQ(m.add_F(t1, 3, f1, 0), 0);
    ASSERT_EQ(m.add_F(t2, 3, f2, 0), 0);
    m.del_F(f1);
    ASSERT_EQ(m.del_V(ids[0]), 0);  // index 1 is reused first
    ASSERT_EQ(m.del_V(ids[5]), 0);
}

struct Case {
    const char* name;
    std::vector<Tri> tris;
    bool prefilled;
    int reads;  // the same file read this many times into one mesh
};

TEST(StlExactMerge, BatchEqualsCornerByCorner) {
    const Case cases[] = {
        {"awkward", Awkward(), false, 1},
        {"awkward into a mesh with deleted slots", Awkward(), true, 1},
        {"awkward read twice", Awkward(), true, 2},
        {"shuffled grid", Shuffled(40, 7), false, 1},
        {"shuffled grid into a mesh", Shuffled(40, 8), true, 2},
        {"empty", {}, true, 1},
    };
    const int saved = omp_get_max_threads();
    for (const Case& c : cases) {
        const std::string path = TempPath("case.stl");
        WriteBytes(path, clitest::BinaryStl(c.tris));
        PolySoup reference;
        if (c.prefilled) Prefill(reference);
        long long polygons = 0, ng = 0;
        for (int r = 0; r < c.reads; ++r) ReadOneByOne(c.tris, reference, polygons, ng);
        const std::string expected = Snapshot(reference);
        for (int threads : {1, 8}) {
            omp_set_num_threads(threads);
            PolySoup mesh;
            if (c.prefilled) Prefill(mesh);
            ASSERT_TRUE(mesh.ExactPointMapInOrder());
            std::string line;
            for (int r = 0; r < c.reads; ++r) line = ReadFile(path, mesh);
            EXPECT_EQ(Snapshot(mesh), expected) << c.name << ", " << threads << " threads";
            // Later merges see the same map: every point, old and new, finds
            // the same vertex, and a new point gets the same index.
            for (const Tri& t : c.tris)
                for (const auto& p : t) {
                    int a = 0, b = 0;
                    mesh.add_V(Point3{p[0], p[1], p[2]}, 0.0, a);
                    reference.add_V(Point3{p[0], p[1], p[2]}, 0.0, b);
                    EXPECT_EQ(a, b) << c.name;
                }
            EXPECT_EQ(Snapshot(mesh), Snapshot(reference)) << c.name;
            reference.Clear();
            if (c.prefilled) Prefill(reference);
            polygons = ng = 0;
            for (int r = 0; r < c.reads; ++r) ReadOneByOne(c.tris, reference, polygons, ng);
        }
        if (std::string(c.name) == "awkward") {
            // The summary counts: -0 merged with 0; NaN and infinite facets NG;
            // the two collapsed facets dropped silently.
            PolySoup m;
            EXPECT_EQ(ReadFile(path, m), "ImportFromSTL: path=\"" + path +
                                             "\", mode= binary, 12 vertices, 7 polygons, 2 NG(0-area)polygons, ");
        }
        std::remove(path.c_str());
    }
    omp_set_num_threads(saved);
}

TEST(StlExactMerge, MapOrderDecidesWhichPathMayRun) {
    PolySoup m;
    EXPECT_TRUE(m.ExactPointMapInOrder());
    int a = 0, b = 0, c = 0;
    m.add_V(Point3{0, 0, 0}, 0.0, a);
    m.add_V(Point3{1, 0, 0}, 0.0, b);
    m.add_V(Point3{2, 0, 0}, 0.0, c);
    EXPECT_TRUE(m.ExactPointMapInOrder());
    // A moved vertex leaves the map out of order.
    m.V(a).x = 5.0;
    EXPECT_FALSE(m.ExactPointMapInOrder());
    m.V(a).x = 0.0;
    EXPECT_TRUE(m.ExactPointMapInOrder());
    // An entry made under a tolerance: only the one-by-one path is faithful.
    int d = 0;
    m.add_V(Point3{3, 0, 0}, 0.01, d);
    Vornmesh::MergeTolerance() = 0.0;
    EXPECT_FALSE(m.ExactPointMapInOrder());
    m.Clear();
    EXPECT_TRUE(m.ExactPointMapInOrder());
}

TEST(StlExactMerge, OutOfOrderMapReadsCornerByCorner) {
    // A moved vertex makes the map's answers depend on its shape; the read
    // must then do what add_V does for each corner.
    const std::vector<Tri> tris = Awkward();
    const std::string path = TempPath("moved.stl");
    WriteBytes(path, clitest::BinaryStl(tris));
    auto prepare = [](PolySoup& m) {
        int ids[4];
        for (int k = 0; k < 4; ++k) m.add_V(Point3{double(k), 0, 0}, 0.0, ids[k]);
        m.V(ids[1]).x = 10.0;
    };
    PolySoup reference, mesh;
    prepare(reference);
    prepare(mesh);
    ASSERT_FALSE(mesh.ExactPointMapInOrder());
    long long polygons = 0, ng = 0;
    ReadOneByOne(tris, reference, polygons, ng);
    ReadFile(path, mesh);
    EXPECT_EQ(Snapshot(mesh), Snapshot(reference));
    std::remove(path.c_str());
}

TEST(StlExactMerge, OutOfMemoryIsAStatusAndWhatWasMadeIsFoundAgain) {
    const std::vector<Tri> tris = Shuffled(3, 3);
    const std::string path = TempPath("oom.stl");
    WriteBytes(path, clitest::BinaryStl(tris));
    int failures = 0;
    for (long n = 0; n < 10000; ++n) {
        PolySoup mesh;
        MeshFileInfo* info = nullptr;
        const formattest::FailedCall r =
            formattest::FailingAt(n, [&] { return ImportFromSTL(path.c_str(), info, mesh, 0.0); });
        delete info;
        if (r.status == 0) break;
        ++failures;
        EXPECT_EQ(r.status, -10) << n;
        EXPECT_EQ(r.out, "") << n;
        EXPECT_NE(r.err.find("ERROR "), std::string::npos) << n;
        // Every vertex the read made is still found by its point, once.
        for (int v = 0; mesh.next_V(v) == 0;) {
            int id = 0;
            ASSERT_EQ(mesh.add_V(mesh.V(v).point(), 0.0, id), 0);
            EXPECT_EQ(id, v) << n;
        }
    }
    EXPECT_GT(failures, 0);
    std::remove(path.c_str());
}

}  // namespace
