// meshoptimizer's edge-collapse simplifier, 90 % of the faces removed.
#include <meshoptimizer.h>

#include "PeerCommon.h"

int main() {
    return peerbench::Run("meshoptimizer", [](const peerbench::Soup& in, std::size_t target) {
        peerbench::Soup out;
        // The vertices are copied unchanged, because meshopt_simplify only rewrites the index
        // buffer.
        out.xyz = in.xyz;
        out.triangles.resize(in.triangles.size());
        float error = 0;
        // The target is given in indices (three per face), with an error limit of 1.0; n is the
        // number of indices written.
        const std::size_t n = meshopt_simplify(out.triangles.data(), in.triangles.data(), in.triangles.size(),
                                               in.xyz.data(), in.xyz.size() / 3, 3 * sizeof(float), target * 3, 1.0f, 0,
                                               &error);
        out.triangles.resize(n);
        return out;
    });
}
