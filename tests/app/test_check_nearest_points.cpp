// The deviation check: its report bytes, its figures on hand-made pairs, the
// same figures for any thread count and for the plain walk of the tree, and
// "-chkNPnt" through the executable.
#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <locale>
#include <random>
#include <sstream>
#include <string>

#include "PointTriangle.h"
#include "RunProgram.h"
#include "StlBytes.h"
#include "TestMeshes.h"
#include "app/CheckNearestPoints.h"
#include "formats/MeshFileInfo.h"
#include "formats/StlFile.h"
#include "mesh/NearestPoint.h"
#include "mesh/PolyResultPoint.h"
#include "mesh/PolySoup.h"
#include "platform/JapaneseText.h"

using namespace Vornmesh;

namespace {

std::string RunCheck(PolySoup& a, PolySoup& b, double tolerance, int expectedStatus = 0) {
    std::streambuf* keep = std::cout.rdbuf();
    std::ostringstream sink;
    std::cout.rdbuf(sink.rdbuf());
    const int status = trelvix::CheckNearestPoints(trelvix::NearestPointCheck{&a, &b, tolerance});
    std::cout.rdbuf(keep);
    EXPECT_EQ(status, expectedStatus);
    return sink.str();
}

std::string Header(int f1, int v1, int f2, int v2) {
    std::ostringstream s;
    s << jp::kJpNpntIntro << "\n"
      << jp::kJpNpntModel1 << f1 << jp::kJpNpntFaces << v1 << jp::kJpNpntVertices << "\n"
      << jp::kJpNpntModel2 << f2 << jp::kJpNpntFaces << v2 << jp::kJpNpntVertices << "\n";
    return s.str();
}

std::string ResultLine(const std::string& max, const std::string& min, long long count, const std::string& mean) {
    return std::string(jp::kJpNpntMax) + max + jp::kJpNpntMin + min + jp::kJpNpntBeyond + std::to_string(count) +
           jp::kJpNpntMean + mean + "\n";
}

std::string Num(double d) {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << d;
    return s.str();
}

// The report's last line from distances found through the plain walk, one
// vertex at a time: an independent route to the same figures.
std::string PlainOrderResultLine(PolySoup& a, PolySoup& b, double tolerance) {
    const double pair[2] = {0.01, 0.0002617993877991494};
    double maximum = 0, minimum = std::numeric_limits<double>::infinity(), sum = 0;
    long long count = 0, n = 0;
    for (int v = 0; a.next_V(v) == 0;) {
        PolyResultPoint r;
        if (NearestPointPlainOrder(pair, r, a.V(v).point(), b) != 0) continue;
        double d = 0;
        r.getDistance(&d);
        maximum = std::max(maximum, d);
        minimum = std::min(minimum, d);
        if (d > tolerance) ++count;
        sum += d;
        ++n;
    }
    return ResultLine(Num(maximum), Num(n ? minimum : 0.0), count, Num(n ? sum / n : 0.0));
}

}  // namespace

TEST(CheckNearestPoints, IdenticalMeshesReportZeroEverywhere) {
    PolySoup a, b;
    testsupport::MakeCube(a, 10.0);
    testsupport::MakeCube(b, 10.0);
    EXPECT_EQ(RunCheck(a, b, 0.01), Header(12, 8, 12, 8) + ResultLine("0", "0", 0, "0"));
}

TEST(CheckNearestPoints, ShiftAlongTheNormalOfAFlatReference) {
    // A grid 0.5 above a larger grid that covers it: every distance is 0.5,
    // exactly, so a tolerance of 0.5 counts none of them.
    PolySoup a, b;
    testsupport::MakeGrid(b, 12, 12);
    for (int j = 0; j <= 4; ++j)
        for (int i = 0; i <= 4; ++i) {
            int id = 0;
            a.add_V(Point3{2.0 + 1.7 * i, 3.0 + 1.3 * j, 0.5}, 0.0, id);
        }
    const int nv = a.liveVertexCount();
    EXPECT_EQ(RunCheck(a, b, 0.1), Header(0, nv, 288, 169) + ResultLine("0.5", "0.5", nv, "0.5"));
    EXPECT_EQ(RunCheck(a, b, 0.5), Header(0, nv, 288, 169) + ResultLine("0.5", "0.5", 0, "0.5"));
    EXPECT_EQ(RunCheck(a, b, 0.4999), Header(0, nv, 288, 169) + ResultLine("0.5", "0.5", nv, "0.5"));
}

TEST(CheckNearestPoints, EdgeCasesOfTheFigures) {
    PolySoup far, grid, noFaces, empty;
    testsupport::MakeGrid(grid, 2, 2);
    testsupport::MakeCube(far, 1.0, 500.0, 0.0, 0.0);
    testsupport::AddPoints(noFaces, {{0, 0, 0}, {1, 0, 0}});
    // Every distance above 100: the minimum is still the true one, from the
    // cube's near corners at x = 500 to the grid's edge at x = 2.
    const std::string farOut = RunCheck(far, grid, 1.0);
    EXPECT_NE(farOut.find(std::string(jp::kJpNpntMin) + "498" + jp::kJpNpntBeyond + "8"), std::string::npos) << farOut;
    // A reference without faces: nothing to measure against, so no figures and status -1.
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunCheck(grid, noFaces, 0.1, -1), Header(8, 9, 0, 2));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("model2 has no face"), std::string::npos);
    // No vertex to measure from: no figures either, rather than a perfect match.
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunCheck(empty, grid, 0.1, -1), Header(0, 0, 8, 9));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("model1 has no vertex"), std::string::npos);
    // Both empty: the reference is named.
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunCheck(empty, noFaces, 0.1, -1), Header(0, 0, 0, 2));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("model2 has no face"), std::string::npos);
}

TEST(CheckNearestPoints, VerticesThatAreNotPointsNeitherMeasureNorSeed) {
    // A first vertex of model 2 at not-a-number must not poison the search,
    // and one of model 1 must not poison the mean.
    const double nan = std::nan("");
    PolySoup a, b;
    int id = 0;
    b.cre_V(Point3{nan, 0, 0}, id);
    testsupport::MakeGrid(b, 4, 4);
    a.cre_V(Point3{1.5, 1.5, 0.25}, id);
    a.cre_V(Point3{nan, nan, nan}, id);
    a.cre_V(Point3{2.5, 0.5, 0.75}, id);
    EXPECT_EQ(RunCheck(a, b, 0.5), Header(0, 3, 32, 26) + ResultLine("0.75", "0.25", 1, "0.5"));
}

TEST(CheckNearestPoints, SameFiguresForAnyThreadCountAndForThePlainWalk) {
    // Large enough for the parallel queries; a scattered model against a wavy one.
    PolySoup a, b;
    const int n = 30;
    std::vector<int> id(static_cast<size_t>((n + 1) * (n + 1)));
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i)
            b.add_V(Point3{i * 1.0, j * 1.0, std::sin(i * 0.6) * std::cos(j * 0.4)}, 0.0, id[static_cast<size_t>(j * (n + 1) + i)]);
    auto at = [&](int i, int j) { return id[static_cast<size_t>(j * (n + 1) + i)]; };
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            testsupport::AddFace(b, {at(i, j), at(i + 1, j), at(i + 1, j + 1)});
            testsupport::AddFace(b, {at(i, j), at(i + 1, j + 1), at(i, j + 1)});
        }
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(-2.0, 32.0), z(-2.0, 2.0);
    for (int k = 0; k < 5000; ++k) {
        int v = 0;
        a.cre_V(Point3{u(rng), u(rng), z(rng)}, v);
    }
    const int keep = omp_get_max_threads();
    omp_set_num_threads(1);
    const std::string one = RunCheck(a, b, 0.3);
    omp_set_num_threads(8);
    const std::string eight = RunCheck(a, b, 0.3);
    omp_set_num_threads(keep);
    EXPECT_EQ(one, eight);
    const std::string plain = PlainOrderResultLine(a, b, 0.3);
    EXPECT_EQ(one.substr(one.size() - plain.size()), plain);
}

namespace {

// The report lines of every "-chkNPnt" in a run's output.
std::vector<std::string> ResultLines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(jp::kJpNpntMax, 0) == 0) lines.push_back(line + "\n");
    return lines;
}

clitest::Tri Triangle(float x0, float y0, float z, float s) {
    return clitest::Tri{{{x0, y0, z}, {x0 + s, y0, z}, {x0, y0 + s, z}}};
}

}  // namespace

TEST(CliCheckNearestPoints, ComparesAWithBAsBIsAtEachCheck) {
    // m.stl into A; a.stl, then b.stl, into B. b's triangle lies under m's
    // vertices: the second check must see it, so a cached tree over a alone
    // would report the old distances.
    clitest::ScratchDir dir;
    clitest::WriteFile(dir.file("m.stl"), clitest::BinaryStl({Triangle(0, 0, 1, 1)}));
    clitest::WriteFile(dir.file("a.stl"), clitest::BinaryStl({Triangle(0, 0, 0, 1)}));
    clitest::WriteFile(dir.file("b.stl"), clitest::BinaryStl({Triangle(-1, -1, 0.75f, 4)}));
    const clitest::Result r = clitest::RunTrelvix(
        {"-is2", "m.stl", "a.stl", "-chkNPnt", "0.5", "-is2", "m.stl", "b.stl", "-chkNPnt", "0.5"}, dir.path());
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<std::string> lines = ResultLines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0], ResultLine("1", "1", 3, "1"));
    EXPECT_EQ(lines[1], ResultLine("0.25", "0.25", 0, "0.25"));
    // Both reads of m went into A, merging its corners: two faces on three vertices.
    EXPECT_NE(r.out.find(Header(2, 3, 2, 6)), std::string::npos) << r.out;
}

TEST(CliCheckNearestPoints, StoresNoStatusOfItsOwn) {
    clitest::ScratchDir dir;
    clitest::WriteFile(dir.file("m.stl"), clitest::BinaryStl({Triangle(0, 0, 0, 2)}));
    // A check that compared something leaves the exit status to the option before.
    const clitest::Result r =
        clitest::RunTrelvix({"-is2", "m.stl", "m.stl", "-esa", "nodir/x.stl", "-chkNPnt", "0.1"}, dir.path());
    EXPECT_EQ(r.exitCode, 255) << r.err;
    EXPECT_NE(r.out.find(Header(1, 3, 1, 3) + ResultLine("0", "0", 0, "0")), std::string::npos) << r.out;
}

namespace {

struct Figures {
    double maximum = -1, minimum = -1, mean = -1;
    long long beyond = -1;
};

// The figures of a report line, or none (all -1) when there is no such line.
Figures ParseFigures(const std::string& out) {
    const std::vector<std::string> lines = ResultLines(out);
    Figures f;
    if (lines.size() != 1) return f;
    const std::string& l = lines[0];
    auto after = [&](const char* label) {
        const std::size_t at = l.find(label);
        return at == std::string::npos ? std::string("-1") : l.substr(at + std::strlen(label));
    };
    std::istringstream(after(jp::kJpNpntMax)) >> f.maximum;
    std::istringstream(after(jp::kJpNpntMin)) >> f.minimum;
    std::istringstream(after(jp::kJpNpntBeyond)) >> f.beyond;
    std::istringstream(after(jp::kJpNpntMean)) >> f.mean;
    return f;
}

std::vector<clitest::Tri> Triangles(const PolySoup& m) {
    std::vector<clitest::Tri> tris;
    for (int f = 0; m.next_F(f) == 0;) {
        clitest::Tri t;
        for (int k = 0; k < 3; ++k) {
            const Point3 p = m.V(m.F(f).corners[k]).point();
            t[k] = {static_cast<float>(p.x), static_cast<float>(p.y), static_cast<float>(p.z)};
        }
        tris.push_back(t);
    }
    return tris;
}

// A sphere of radius r, each vertex moved by up to `noise` along each axis.
std::vector<clitest::Tri> NoisySphere(double r, double noise) {
    PolySoup m;
    testsupport::MakeIcosphere(m, 3);
    for (int v = 0; m.next_V(v) == 0;) {
        PolyVertex& p = m.V(v);
        const auto k = static_cast<unsigned long long>(v);
        p.x = r * p.x + noise * testsupport::Jitter(3 * k);
        p.y = r * p.y + noise * testsupport::Jitter(3 * k + 1);
        p.z = r * p.z + noise * testsupport::Jitter(3 * k + 2);
    }
    return Triangles(m);
}

PolySoup ReadBack(const std::string& path) {
    PolySoup m;
    std::streambuf* keep = std::cout.rdbuf();
    std::ostringstream sink;
    std::cout.rdbuf(sink.rdbuf());
    MeshFileInfo* info = nullptr;
    const int status = ImportFromSTL(path.c_str(), info, m, 0.0);
    std::cout.rdbuf(keep);
    delete info;
    EXPECT_EQ(status, 0) << path;
    return m;
}

// The figures by brute force: every vertex of a against every face of b.
Figures BruteForce(const PolySoup& a, const PolySoup& b, double tolerance, double& diagonal) {
    Figures f{0, std::numeric_limits<double>::infinity(), 0, 0};
    double sum = 0, lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
    int n = 0;
    for (int v = 0; a.next_V(v) == 0; ++n) {
        const Point3 q = a.V(v).point();
        double d = 1e300;
        for (int t = 0; b.next_F(t) == 0;) {
            const int* c = b.F(t).corners;
            d = std::min(d, testsupport::PointTriangleDistance(q, b.V(c[0]).point(), b.V(c[1]).point(), b.V(c[2]).point()));
        }
        f.maximum = std::max(f.maximum, d);
        f.minimum = std::min(f.minimum, d);
        f.beyond += d > tolerance;
        sum += d;
    }
    for (int v = 0; b.next_V(v) == 0;) {
        const Point3 p = b.V(v).point();
        const double c[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], c[k]), hi[k] = std::max(hi[k], c[k]);
    }
    diagonal = std::sqrt((hi[0] - lo[0]) * (hi[0] - lo[0]) + (hi[1] - lo[1]) * (hi[1] - lo[1]) +
                         (hi[2] - lo[2]) * (hi[2] - lo[2]));
    f.mean = n ? sum / n : 0;
    if (n == 0) f.minimum = 0;
    return f;
}

}  // namespace

TEST(CliCheckNearestPoints, TrueDistancesAtAnyScaleAndFailuresThatSaySo) {
    // a.stl is measured against b.stl. Expected figures are either given or,
    // with `brute`, computed by brute force from the files as read.
    const clitest::Tri thin{{{0, 0, 0}, {1, 0, 0}, {0, 0.02f, 0}}};
    const clitest::Tri onThin{{{0.5f, 0.0005f, 0}, {0.3f, 0.0015f, 0}, {0.2f, 0.0005f, 0}}};
    const clitest::Tri small = Triangle(0, 0, 0, 0.0006f);
    struct Case {
        const char* name;
        std::vector<clitest::Tri> a, b;  // b empty: no b.stl is written
        std::vector<std::string> args;
        int exitCode;
        bool brute;
        Figures expected;  // all -1: no report line at all
        const char* err;   // a text standard error must hold, or ""
    } cases[] = {
        {"a vertex on B's triangle, near its edge", {onThin}, {thin},
         {"-is2", "a.stl", "b.stl", "-chkNPnt", "0.001"}, 0, false, {0, 0, 0, 0}, ""},
        {"a triangle of 0.6 mm legs in metres against itself", {small}, {small},
         {"-is2", "a.stl", "b.stl", "-chkNPnt", "0.0001"}, 0, false, {0, 0, 0, 0}, ""},
        {"a sphere of radius 3 mm in metres against itself", NoisySphere(0.003, 0), NoisySphere(0.003, 0),
         {"-is2", "a.stl", "b.stl", "-chkNPnt", "1e-7"}, 0, false, {0, 0, 0, 0}, ""},
        {"a noisy copy in millimetres", NoisySphere(50, 0.05), NoisySphere(50, 0),
         {"-is2", "a.stl", "b.stl", "-chkNPnt", "0.03"}, 0, true, {}, ""},
        {"a noisy copy in metres", NoisySphere(0.05, 0.00005), NoisySphere(0.05, 0),
         {"-is2", "a.stl", "b.stl", "-chkNPnt", "0.00003"}, 0, true, {}, ""},
        // Every distance beyond 100: the smallest is still the true one.
        {"a shell 500 outside the model", NoisySphere(550, 20), NoisySphere(50, 0),
         {"-is2", "a.stl", "b.stl", "-chkNPnt", "500"}, 0, true, {}, ""},
        {"a model of 1e6 against itself grown by 150", NoisySphere(1e6 + 150, 20), NoisySphere(1e6, 0),
         {"-is2", "a.stl", "b.stl", "-chkNPnt", "150"}, 0, true, {}, ""},
        {"an empty B", {small}, {}, {"-is", "a.stl", "-chkNPnt", "0.1"}, 255, false, {},
         "model2 has no face"},
        {"an empty A", {small}, {small}, {"-is2", "a.stl", "b.stl", "-clear", "-chkNPnt", "0.1"}, 255, false, {},
         "model1 has no vertex"},
        {"-is2 with a missing first file", {}, {small}, {"-is2", "missing.stl", "b.stl"}, 255, false, {},
         "I/O error on reading \"missing.stl\", status= -1"},
        {"-is2 with both reads failing: the first failure", {}, {}, {"-is2", "missing.stl", "b.txt"}, 255, false, {},
         "I/O error on reading \"b.txt\", status= -2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clitest::ScratchDir dir;
        if (!c.a.empty()) clitest::WriteFile(dir.file("a.stl"), clitest::BinaryStl(c.a));
        if (!c.b.empty()) clitest::WriteFile(dir.file("b.stl"), clitest::BinaryStl(c.b));
        clitest::WriteFile(dir.file("b.txt"), clitest::BinaryStl({small}));
        const clitest::Result r = clitest::RunTrelvix(c.args, dir.path());
        EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
        const Figures got = ParseFigures(r.out);
        Figures want = c.expected;
        double slack = 0;
        if (c.brute) {
            const PolySoup a = ReadBack(dir.file("a.stl")), b = ReadBack(dir.file("b.stl"));
            double diagonal = 0;
            want = BruteForce(a, b, std::atof(c.args.back().c_str()), diagonal);
            slack = 1e-6 * diagonal;
            EXPECT_GT(want.beyond, 0);
            EXPECT_LT(want.beyond, a.liveVertexCount());
        }
        // The report prints six significant digits: half of the last one is the rounding.
        auto printed = [&](double value) { return slack + 5e-6 * std::fabs(value); };
        EXPECT_NEAR(got.maximum, want.maximum, printed(want.maximum)) << r.out;
        EXPECT_NEAR(got.minimum, want.minimum, printed(want.minimum)) << r.out;
        EXPECT_NEAR(got.mean, want.mean, printed(want.mean)) << r.out;
        EXPECT_EQ(got.beyond, want.beyond) << r.out;
    }
}
