// OpenMesh's quadric decimater, 90 % of the faces removed.
#include <OpenMesh/Core/Mesh/TriMesh_ArrayKernelT.hh>
#include <OpenMesh/Tools/Decimater/DecimaterT.hh>
#include <OpenMesh/Tools/Decimater/ModQuadricT.hh>

#include "PeerCommon.h"

using Mesh = OpenMesh::TriMesh_ArrayKernelT<>;

int main() {
    return peerbench::Run("OpenMesh", [](const peerbench::Soup& in, std::size_t target) {
        Mesh mesh;
        std::vector<Mesh::VertexHandle> vh;
        // vh maps the index of a soup vertex to its OpenMesh handle.
        for (std::size_t v = 0; v < in.xyz.size() / 3; ++v)
            vh.push_back(mesh.add_vertex(Mesh::Point(in.xyz[3 * v], in.xyz[3 * v + 1], in.xyz[3 * v + 2])));
        for (std::size_t t = 0; t + 2 < in.triangles.size(); t += 3)
            mesh.add_face(vh[in.triangles[t]], vh[in.triangles[t + 1]], vh[in.triangles[t + 2]]);
        OpenMesh::Decimater::DecimaterT<Mesh> decimater(mesh);
        OpenMesh::Decimater::ModQuadricT<Mesh>::Handle quadric;
        decimater.add(quadric);
        decimater.initialize();
        // The 0 sets no limit on collapses, so decimation stops at the target face count.
        decimater.decimate_to_faces(0, target);
        // Removes deleted elements and renumbers the rest, so v.idx() below runs without gaps.
        mesh.garbage_collection();
        peerbench::Soup out;
        for (const auto& v : mesh.vertices()) {
            const Mesh::Point& p = mesh.point(v);
            out.xyz.insert(out.xyz.end(), {p[0], p[1], p[2]});
        }
        for (const auto& f : mesh.faces())
            for (const auto& v : mesh.fv_range(f)) out.triangles.push_back(static_cast<unsigned>(v.idx()));
        return out;
    });
}
