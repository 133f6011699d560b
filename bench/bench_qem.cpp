// Quadric decimation ("-qem P 1000 F E R A acc exact 0 0") on the corpus and on
// a bumpy torus of a million faces: wall and main-thread CPU seconds of the
// decimation (construction, init, decimate; best of the repeats), peak memory
// growth, faces left, and the two-sided Hausdorff distance to the input
// (dense area-uniform sampling) relative to the bounding-box diagonal.
//
//   bench_qem [repeats, default 3] [torus cells around, default 1000 (1M faces)] [torus]
//
// With the third argument "torus" only the large mesh is measured.
//
// Run once with OMP_NUM_THREADS=1 and once without it for the two thread counts.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <omp.h>

#include "BenchMeshDistance.h"
#include "processing/QEMdecimate.h"

using namespace Vornmesh;
using namespace qembench;

namespace {

struct Params {
    double percentage;
    double boundary = 1000, feature = 0, exponent = 0, rings = 0, angle = 0;
    double accuracy = 0, exact = 0;
};

struct Figures {
    double wall = 1e300, cpu = 1e300, peakMiB = 0, hausdorff = 0;
    double micro = 0, init = 0, loop = 0;  // wall seconds of the three calls in the best run
    int faces = 0, status = 0;
};

Figures Measure(const PolySoup& input, const Params& p, int repeats) {
    Figures best;
    for (int r = 0; r < repeats; ++r) {
        PolySoup mesh(input);
        const double rss = ResidentMiB();
        ResetPeak();
        const double w0 = Wall(), c0 = CpuTime();
        int status;
        double t1, t2, t3;
        {
            Silence quiet;
            QEMdecimate q(mesh);
            if (p.accuracy == 0) q.removeMicroTriangle(p.percentage, p.angle);
            t1 = Wall();
            const double prm[5] = {p.boundary, p.feature, p.exponent, p.rings, p.angle};
            q.init(prm, p.accuracy);
            t2 = Wall();
            status = q.decimate(p.percentage, p.accuracy, p.exact, 0, 0);
            t3 = Wall();
        }
        const double wall = Wall() - w0, cpu = CpuTime() - c0;
        const double peak = PeakMiB() - rss;
        if (wall < best.wall) {
            best.wall = wall;
            best.cpu = cpu;
            best.micro = t1 - w0;
            best.init = t2 - t1;
            best.loop = t3 - t2;
        }
        best.peakMiB = std::max(best.peakMiB, peak);
        best.status = status;
        best.faces = mesh.liveFaceCount();
        if (r + 1 == repeats) {
            PolySoup in(input);
            best.hausdorff = RelativeHausdorffPercent(in, mesh);
        }
    }
    return best;
}

void Report(const char* name, int faces, const char* what, const Figures& f) {
    std::printf("%-16s %8d faces  %-34s wall %7.3f s (micro %.3f init %.3f loop %.3f)  cpu %7.3f s  "
                "peak +%6.1f MiB  -> %7d faces  status %d  Hausdorff %.4f %%\n",
                name, faces, what, f.wall, f.micro, f.init, f.loop, f.cpu, f.peakMiB, f.faces, f.status, f.hausdorff);
    std::fflush(stdout);
}

// A torus of major radius 60 and minor radius 20 with bumps of 1.5, n x n/2 cells.
void MakeBumpyTorus(PolySoup& m, int n) {
    const int around = n, across = n / 2;
    const double pi = 3.141592653589793;
    std::vector<int> id(static_cast<std::size_t>(around * across));
    m.Reserve(static_cast<long long>(around) * across, 2LL * around * across);
    for (int i = 0; i < around; ++i)
        for (int j = 0; j < across; ++j) {
            const double u = 2 * pi * i / around, v = 2 * pi * j / across;
            const double r = 20 + 1.5 * std::sin(7 * u) * std::sin(5 * v);
            Point3 p{(60 + r * std::cos(v)) * std::cos(u), (60 + r * std::cos(v)) * std::sin(u), r * std::sin(v)};
            m.cre_V(p, id[static_cast<std::size_t>(i * across + j)]);
        }
    auto at = [&](int i, int j) { return id[static_cast<std::size_t>((i % around) * across + (j % across))]; };
    for (int i = 0; i < around; ++i)
        for (int j = 0; j < across; ++j) {
            int f = 0;
            const int t1[3] = {at(i, j), at(i + 1, j), at(i + 1, j + 1)};
            const int t2[3] = {at(i, j), at(i + 1, j + 1), at(i, j + 1)};
            m.add_F(t1, 3, f, 0);
            m.add_F(t2, 3, f, 0);
        }
}

}  // namespace

int main(int argc, char** argv) {
    const int repeats = argc > 1 ? std::atoi(argv[1]) : 3;
    const int cells = argc > 2 ? std::atoi(argv[2]) : 1000;
    const std::string corpus = TRELVIX_CORPUS_DIR;
    std::printf("threads %d, repeats %d\n", omp_get_max_threads(), repeats);

    struct Input {
        const char* name;
        std::string path;
    };
    const bool torusOnly = argc > 3 && std::string(argv[3]) == "torus";
    std::vector<Input> inputs;
    if (!torusOnly) {
        inputs.push_back({"stanford-bunny", corpus + "/stanford-bunny.stl"});
        const std::string igea = IgeaAsStl(corpus);
        if (!igea.empty())
            inputs.push_back({"igea", igea});
        else
            std::printf("igea: no STL copy (meshio missing): skipped\n");
    }

    for (const Input& in : inputs) {
        PolySoup mesh;
        if (!LoadStl(in.path, mesh)) {
            std::printf("%s: cannot read %s\n", in.name, in.path.c_str());
            continue;
        }
        for (double p : {50.0, 90.0, 99.0}) {
            char what[64];
            std::snprintf(what, sizeof what, "-qem %g 1000 0 0 0 0 0 0 0 0", p);
            Params par;
            par.percentage = p;
            Report(in.name, mesh.liveFaceCount(), what, Measure(mesh, par, repeats));
        }
    }

    if (!torusOnly) {
        PolySoup mesh;
        if (LoadStl(corpus + "/fandisk.stl", mesh)) {
            for (double p : {50.0, 90.0, 99.0})
                for (int weighted = 0; weighted < 2; ++weighted) {
                    Params par;
                    par.percentage = p;
                    if (weighted) par.feature = 1, par.exponent = 2, par.rings = 2, par.angle = 30;
                    char what[64];
                    std::snprintf(what, sizeof what, "-qem %g 1000 %d %d %d %d 0 0 0 0", p, weighted, 2 * weighted,
                                  2 * weighted, 30 * weighted);
                    Report("fandisk", mesh.liveFaceCount(), what, Measure(mesh, par, repeats));
                }
        }
    }

    {
        PolySoup mesh;
        MakeBumpyTorus(mesh, cells);
        Params off;
        off.percentage = 90;
        Report("bumpy torus", mesh.liveFaceCount(), "-qem 90 1000 0 0 0 0 0 0 0 0", Measure(mesh, off, 1));
        Params on = off;
        on.accuracy = 0.05;
        on.exact = 1;
        Report("bumpy torus", mesh.liveFaceCount(), "-qem 90 1000 0 0 0 0 0.05 1 0 0", Measure(mesh, on, 1));
    }
    return 0;
}
