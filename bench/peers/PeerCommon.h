// What the peer decimation programs share: the two inputs, timing of the
// peer's own call (best of three), and the Hausdorff distance of its result.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "../BenchMeshDistance.h"

namespace peerbench {

struct Soup {
    std::vector<float> xyz;          // three per vertex
    std::vector<unsigned> triangles;  // three per face
};

inline Soup ToSoup(const Vornmesh::PolySoup& m) {
    Soup s;
    std::vector<int> index(static_cast<std::size_t>(m.vertexTableSize()), -1);
    for (int v = 0; m.next_V(v) == 0;) {
        index[static_cast<std::size_t>(v)] = static_cast<int>(s.xyz.size() / 3);
        s.xyz.push_back(static_cast<float>(m.V(v).x));
        s.xyz.push_back(static_cast<float>(m.V(v).y));
        s.xyz.push_back(static_cast<float>(m.V(v).z));
    }
    for (int f = 0; m.next_F(f) == 0;)
        for (int k = 0; k < 3; ++k) s.triangles.push_back(static_cast<unsigned>(index[static_cast<std::size_t>(m.F(f).corners[k])]));
    return s;
}

inline void FromSoup(const Soup& s, Vornmesh::PolySoup& m) {
    std::vector<int> id(s.xyz.size() / 3);
    for (std::size_t v = 0; v < id.size(); ++v)
        m.cre_V(Vornmesh::Point3{s.xyz[3 * v], s.xyz[3 * v + 1], s.xyz[3 * v + 2]}, id[v]);
    for (std::size_t t = 0; t + 2 < s.triangles.size(); t += 3) {
        const int c[3] = {id[s.triangles[t]], id[s.triangles[t + 1]], id[s.triangles[t + 2]]};
        int f = 0;
        m.add_F(c, 3, f, 0);
    }
}

// Runs decimate (input soup -> output soup) three times for 90 % removal on
// the bunny and igea, printing the best wall time and the Hausdorff distance.
inline int Run(const char* peer, const std::function<Soup(const Soup&, std::size_t targetFaces)>& decimate) {
    const std::string corpus = TRELVIX_CORPUS_DIR;
    std::vector<std::pair<std::string, std::string>> inputs = {{"stanford-bunny", corpus + "/stanford-bunny.stl"}};
    const std::string igea = qembench::IgeaAsStl(corpus);
    if (!igea.empty()) inputs.push_back({"igea", igea});
    for (const auto& in : inputs) {
        Vornmesh::PolySoup mesh;
        if (!qembench::LoadStl(in.second, mesh)) continue;
        const Soup soup = ToSoup(mesh);
        const std::size_t faces = soup.triangles.size() / 3;
        const std::size_t target = faces - static_cast<std::size_t>(0.9 * faces);
        double best = 1e300;
        Soup out;
        for (int r = 0; r < 3; ++r) {
            const double t0 = qembench::Wall();
            out = decimate(soup, target);
            best = std::min(best, qembench::Wall() - t0);
        }
        Vornmesh::PolySoup result;
        FromSoup(out, result);
        std::printf("%-14s %-16s %8zu faces -> %7d faces  wall %7.3f s  Hausdorff %.4f %%\n", peer, in.first.c_str(),
                    faces, result.liveFaceCount(), best, qembench::RelativeHausdorffPercent(mesh, result));
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace peerbench
