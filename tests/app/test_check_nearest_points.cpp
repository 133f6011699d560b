// The deviation check: its report bytes, its figures on hand-made pairs, the
// same figures for any thread count and for the plain walk of the tree, and
// "-chkNPnt" through the executable.
#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <iostream>
#include <locale>
#include <random>
#include <sstream>
#include <string>

#include "RunProgram.h"
#include "StlBytes.h"
#include "TestMeshes.h"
#include "app/CheckNearestPoints.h"
#include "mesh/NearestPoint.h"
#include "mesh/PolyResultPoint.h"
#include "mesh/PolySoup.h"
#include "platform/JapaneseText.h"

using namespace Vornmesh;

namespace {

std::string RunCheck(PolySoup& a, PolySoup& b, double tolerance) {
    std::streambuf* keep = std::cout.rdbuf();
    std::ostringstream sink;
    std::cout.rdbuf(sink.rdbuf());
    const int status = trelvix::CheckNearestPoints(trelvix::NearestPointCheck{&a, &b, tolerance});
    std::cout.rdbuf(keep);
    EXPECT_EQ(status, 0);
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
    double maximum = 0, minimum = 100, sum = 0;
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
    return ResultLine(Num(maximum), Num(minimum), count, Num(n ? sum / n : 0.0));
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
    // Every distance above 100: the minimum stays at its start value.
    const std::string farOut = RunCheck(far, grid, 1.0);
    EXPECT_NE(farOut.find(std::string(jp::kJpNpntMin) + "100" + jp::kJpNpntBeyond + "8"), std::string::npos) << farOut;
    // A reference without faces answers no query: nothing is measured.
    EXPECT_EQ(RunCheck(grid, noFaces, 0.1), Header(8, 9, 0, 2) + ResultLine("0", "100", 0, "0"));
    // Nothing to measure: a mean over no distances reads 0.
    EXPECT_EQ(RunCheck(empty, grid, 0.1), Header(0, 0, 8, 9) + ResultLine("0", "100", 0, "0"));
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

TEST(CliCheckNearestPoints, ReportsAndStoresNoStatus) {
    clitest::ScratchDir dir;
    clitest::WriteFile(dir.file("m.stl"), clitest::BinaryStl({Triangle(0, 0, 0, 2)}));
    // Nothing read into B: every query fails, the report still comes, and
    // the exit status is that of the read before.
    const clitest::Result r = clitest::RunTrelvix({"-is", "m.stl", "-chkNPnt", "0.1"}, dir.path());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(Header(1, 3, 0, 0) + ResultLine("0", "100", 0, "0")), std::string::npos) << r.out;
}
