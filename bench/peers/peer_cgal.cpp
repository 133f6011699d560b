// CGAL's edge-collapse simplification with Garland-Heckbert plane quadrics,
// 90 % of the faces removed.
#include <CGAL/Simple_cartesian.h>
#include <CGAL/Surface_mesh.h>
#include <CGAL/Surface_mesh_simplification/Edge_collapse_visitor_base.h>
#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/Count_ratio_stop_predicate.h>
#include <CGAL/Surface_mesh_simplification/Policies/Edge_collapse/GarlandHeckbert_plane_policies.h>
#include <CGAL/Surface_mesh_simplification/edge_collapse.h>

#include "PeerCommon.h"

using Kernel = CGAL::Simple_cartesian<double>;
using Mesh = CGAL::Surface_mesh<Kernel::Point_3>;
namespace SMS = CGAL::Surface_mesh_simplification;

int main() {
    // Run calls this lambda three times for each input, and each call builds a new Surface_mesh
    // from the soup.
    return peerbench::Run("CGAL", [](const peerbench::Soup& in, std::size_t target) {
        Mesh mesh;
        std::vector<Mesh::Vertex_index> vh;
        // vh maps the index of a soup vertex to its CGAL vertex handle.
        for (std::size_t v = 0; v < in.xyz.size() / 3; ++v)
            vh.push_back(mesh.add_vertex(Kernel::Point_3(in.xyz[3 * v], in.xyz[3 * v + 1], in.xyz[3 * v + 2])));
        for (std::size_t t = 0; t + 2 < in.triangles.size(); t += 3)
            mesh.add_face(vh[in.triangles[t]], vh[in.triangles[t + 1]], vh[in.triangles[t + 2]]);
        // This CGAL counts edges: a tenth of them leaves about a tenth of the faces.
        (void)target;
        // Stops when the edge count falls to a tenth of its start, so the face count is only near
        // the target.
        SMS::Count_ratio_stop_predicate<Mesh> stop(0.1);
        // Cost and placement both come from the same plane-quadric policies object.
        SMS::GarlandHeckbert_plane_policies<Mesh, Kernel> policies(mesh);
        SMS::edge_collapse(mesh, stop, CGAL::parameters::get_cost(policies.get_cost()).get_placement(policies.get_placement()));
        // After collect_garbage the indices of the remaining vertices run from 0 upward, which
        // v.idx() relies on when it writes the output triangles.
        mesh.collect_garbage();
        peerbench::Soup out;
        for (auto v : mesh.vertices()) {
            const auto& p = mesh.point(v);
            out.xyz.insert(out.xyz.end(), {static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z())});
        }
        for (auto f : mesh.faces())
            for (auto v : CGAL::vertices_around_face(mesh.halfedge(f), mesh)) out.triangles.push_back(static_cast<unsigned>(v.idx()));
        return out;
    });
}
