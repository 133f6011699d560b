// The diagnosis and repair pipelines with the arguments of "-check 0.005 30 0 0"
// and "-clean 0.005 30 1 0 0": on the classic meshes of the corpus, and on a
// sphere of about a million triangles with defects put in on purpose (faces
// turned over, a crack, holes, slivers, a fin, a fold).
//
//   bench_clean [cells per cube side for the large mesh, default 310]
//   bench_clean --write FILE [cells]   writes the large mesh as binary STL and stops
//
// Prints wall-clock and main-thread CPU seconds per run and the eight counts
// of each pipeline; the pipelines' own lines are not shown.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "BenchSupport.h"
#include "formats/MeshFileInfo.h"
#include "formats/StlFile.h"
#include "mesh/PolySoup.h"
#include "repair/MeshCleaner.h"

using namespace Vornmesh;

namespace {

using benchsupport::Wall;

// Sends std::cout to a string for the lifetime of the object, and notes the
// time each line starts, so that the time of each step can be told.
class Silence {
public:
    Silence() : old_(std::cout.rdbuf(&buffer_)) {}
    ~Silence() { std::cout.rdbuf(old_); }
    std::string text() const { return buffer_.text; }
    // Seconds between each "/p:" line and the next "/o:" line.
    std::string StepTimes() const {
        std::string s;
        double start = 0;
        for (const auto& l : buffer_.lines) {
            if (l.second.rfind("/p:", 0) == 0) start = l.first;
            if (l.second.rfind("/o:", 0) == 0) {
                char t[32];
                std::snprintf(t, sizeof t, "%s%.2f", s.empty() ? "" : " ", l.first - start);
                s += t;
            }
        }
        return s;
    }

private:
    struct Buffer : std::streambuf {
        std::string text;
        std::vector<std::pair<double, std::string>> lines;
        bool atStart = true;
        int overflow(int c) override {
            if (c == traits_type::eof()) return 0;
            if (atStart) lines.emplace_back(Wall(), std::string());
            lines.back().second += static_cast<char>(c);
            text += static_cast<char>(c);
            atStart = c == '\n';
            return c;
        }
    };
    Buffer buffer_;
    std::streambuf* old_;
};

std::string CountsOf(const std::string& out) {
    std::string c;
    std::istringstream in(out);
    for (std::string l; std::getline(in, l);)
        if (l.rfind("/o:", 0) == 0) c += (c.empty() ? "" : " ") + l.substr(3);
    return c;
}

void Report(const char* mesh, const char* what, int status, double wall, double cpu, const std::string& out,
            const std::string& steps, const PolySoup& m) {
    std::printf("%-16s %-6s status %3d  wall %7.2f s  cpu %7.2f s  faces %8d  counts [%s]  step seconds [%s]\n",
                mesh, what, status, wall, cpu, m.liveFaceCount(), CountsOf(out).c_str(), steps.c_str());
    std::fflush(stdout);
}

template <class Fn>
void Timed(const char* mesh, const char* what, const PolySoup& m, Fn run) {
    std::string out, steps;
    int st = 0;
    double wall = 0, cpu = 0;
    {
        Silence quiet;
        const double w = Wall(), c = CpuTime();
        st = run();
        wall = Wall() - w;
        cpu = CpuTime() - c;
        out = quiet.text();
        steps = quiet.StepTimes();
    }
    Report(mesh, what, st, wall, cpu, out, steps, m);
}

void RunBoth(const char* name, PolySoup& m) {
    Timed(name, "check", m, [&] { return MeshChecker(0, m, 0.005, 30, true); });
    Timed(name, "clean", m, [&] { return MeshCleaner(0, m, 0.005, 30, true, true); });
    Timed(name, "after", m, [&] { return MeshChecker(0, m, 0.005, 30, true); });
}

// A cube of side 20 meshed as six n by n grids (one side n/2: it meets its
// neighbours in a crack), its points pushed onto the sphere of radius 10.
struct Sphere {
    PolySoup m;
    int n;
    std::vector<std::map<std::pair<int, int>, int>> verts{6};
    std::vector<std::map<std::pair<int, int>, std::pair<int, int>>> faces{6};

    explicit Sphere(int cells) : n(cells) {
        m.Reserve(6LL * (n + 1) * (n + 1), 12LL * n * n);
        static const int frame[6][9] = {
            {0, 0, 0, 0, 1, 0, 1, 0, 0}, {0, 0, 1, 1, 0, 0, 0, 1, 0}, {0, 0, 0, 1, 0, 0, 0, 0, 1},
            {0, 1, 0, 0, 0, 1, 1, 0, 0}, {0, 0, 0, 0, 0, 1, 0, 1, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1},
        };
        for (int side = 0; side < 6; ++side) {
            const int cellsHere = side == 1 ? n / 2 : n, step = n / cellsHere;
            for (int j = 0; j <= cellsHere; ++j)
                for (int i = 0; i <= cellsHere; ++i) {
                    long long l[3];
                    for (int a = 0; a < 3; ++a)
                        l[a] = static_cast<long long>(frame[side][a]) * n +
                               (frame[side][3 + a] * i + frame[side][6 + a] * j) * step;
                    double p[3], r = 0;
                    for (int a = 0; a < 3; ++a) {
                        p[a] = 2.0 * static_cast<double>(l[a]) / n - 1.0;
                        r += p[a] * p[a];
                    }
                    r = std::sqrt(r);
                    int id = 0;
                    m.add_V(Point3{10 * p[0] / r, 10 * p[1] / r, 10 * p[2] / r}, 0.0, id);
                    verts[side][{i, j}] = id;
                }
            for (int j = 0; j < cellsHere; ++j)
                for (int i = 0; i < cellsHere; ++i) {
                    auto& v = verts[side];
                    const int a = v[{i, j}], b = v[{i + 1, j}], c = v[{i + 1, j + 1}], d = v[{i, j + 1}];
                    const int t1[3] = {a, b, c}, t2[3] = {a, c, d};
                    int f1 = 0, f2 = 0;
                    m.add_F(t1, 3, f1, 0);
                    m.add_F(t2, 3, f2, 0);
                    faces[side][{i, j}] = {f1, f2};
                }
        }
    }

    void Move(int v, const Point3& p) {
        m.erasePointMapEntry(v);
        m.V(v).x = p.x;
        m.V(v).y = p.y;
        m.V(v).z = p.z;
    }

    void Break() {
        // Faces turned over, spread over the side z = -10.
        for (int k = 0; k < 100; ++k) m.ReverseFace(faces[0][{5 + (k * 37) % (n - 10), 5 + (k * 53) % (n - 10)}].second);
        // Holes: 20 squares of the side x = -10.
        for (int k = 0; k < 20; ++k) {
            const auto f = faces[4][{10 + k * (n - 20) / 20, n / 2}];
            m.del_F(f.first);
            m.del_F(f.second);
        }
        // Slivers: 20 inner vertices of the side x = +10 pushed next to a neighbour.
        for (int k = 0; k < 20; ++k) {
            const int i = 10 + k * (n - 20) / 20, j = n / 3;
            const Point3 p = m.V(verts[5][{i, j}]).point(), q = m.V(verts[5][{i + 1, j}]).point();
            const double t = 1.0 - 0.001 / PointDistance(p, q);
            Move(verts[5][{i, j}], PointSum(p, PointScale(PointDifference(q, p), t)));
        }
        // A fin on the side y = +10.
        {
            const int a = verts[3][{n / 2, n / 2}], b = verts[3][{n / 2 + 1, n / 2}];
            const Point3 mid = PointScale(PointSum(m.V(a).point(), m.V(b).point()), 0.5);
            int c = 0;
            m.cre_V(PointScale(mid, 1.05), c);
            const int t[3] = {a, b, c};
            int f = 0;
            m.add_F(t, 3, f, 0);
        }
        // A fold on the side y = -10: an inner vertex dragged across its neighbours.
        {
            const int i = n / 2, j = n / 2;
            const Point3 p = m.V(verts[2][{i, j}]).point(), q = m.V(verts[2][{i + 1, j}]).point(),
                         r = m.V(verts[2][{i, j + 1}]).point();
            Move(verts[2][{i, j}],
                 PointSum(p, PointSum(PointScale(PointDifference(q, p), 1.6), PointScale(PointDifference(r, p), 0.3))));
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::string(argv[1]) == "--write") {
        Sphere s(argc > 3 ? std::max(4, std::atoi(argv[3]) / 2 * 2) : 310);
        s.Break();
        return ExportToSTL(argv[2], s.m, 2) == 0 ? 0 : 1;
    }
    const int cells = argc > 1 ? std::max(4, std::atoi(argv[1]) / 2 * 2) : 310;
    for (const char* name : {"stanford-bunny", "fandisk", "teapot"}) {
        const std::string path = std::string(TRELVIX_CORPUS_DIR) + "/" + name + ".stl";
        PolySoup m;
        MeshFileInfo* info = nullptr;
        int st = 0;
        {
            Silence quiet;
            st = ImportFromSTL(path.c_str(), info, m, 0.0);
        }
        delete info;
        if (st != 0) {
            std::printf("%-16s cannot be read (status %d)\n", name, st);
            continue;
        }
        RunBoth(name, m);
    }
    const double w = Wall();
    Sphere s(cells);
    s.Break();
    std::printf("large mesh: %d faces, %d vertices, built in %.2f s\n", s.m.liveFaceCount(), s.m.liveVertexCount(),
                Wall() - w);
    RunBoth("sphere-defects", s.m);
    return 0;
}
