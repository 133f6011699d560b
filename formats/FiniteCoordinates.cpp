/*
 * Keeps coordinates that are not finite out of a mesh on reading and refuses them on writing.
 * NonFinitePoints makes vertices only for finite points and counts both the points it leaves out
 * and the faces that name them. Report prints those counts once, after the read. Writers call
 * RefuseUnwritable or RefuseUnwritableCorners before opening the file, and both stop at the first
 * vertex that does not fit.
 */
#include "formats/FiniteCoordinates.h"

#include <cfloat>
#include <cmath>
#include <iostream>
#include <locale>
#include <sstream>

namespace formatio {

namespace {

bool Fits(double v, CoordinateType type) {
    // NaN and infinities fail even for a double field.
    if (!std::isfinite(v)) return false;
    // For a float field, 1e39 is finite but fails because it is above FLT_MAX; FLT_MAX itself
    // passes.
    return type == CoordinateType::kDouble || std::fabs(v) <= static_cast<double>(FLT_MAX);
}

bool Fits(const Vornmesh::PolyVertex& v, CoordinateType type) {
    return Fits(v.x, type) && Fits(v.y, type) && Fits(v.z, type);
}

}  // namespace

bool IsFinitePoint(const Vornmesh::Point3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

int NonFinitePoints::Create(Vornmesh::PolySoup& mesh, const Vornmesh::Point3& p, int& id, bool merge) {
    if (!IsFinitePoint(p)) {
        ++vertices_;
        // The caller still stores this id, so the numbering of later vertex lines stays aligned
        // with the file.
        id = kNoFiniteVertex;
        return 0;
    }
    return merge ? mesh.add_V(p, 0.0, id) : mesh.cre_V(p, id);
}

bool NonFinitePoints::LeavesOut(const int* corners, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
        if (corners[k] == kNoFiniteVertex) {
            // A face counts once, even when several of its corners were left out.
            ++faces_;
            return true;
        }
    }
    return false;
}

void NonFinitePoints::Report(const char* reader, const char* path) const {
    if (vertices_ == 0 && faces_ == 0) return;
    std::ostringstream s;
    // The classic locale keeps the counts free of grouping separators.
    s.imbue(std::locale::classic());
    s << reader << ": path=\"" << path << "\", left out " << vertices_
      << " vertices whose coordinates are not finite and " << faces_ << " faces on them\n";
    std::cerr << s.str();
    std::cerr.flush();
}

void ReportUnwritable(const char* writer, int vertex, CoordinateType type) {
    std::cerr << writer << " ERROR vertex " << vertex << " has a coordinate that is not finite"
              << (type == CoordinateType::kFloat ? " as a float" : "") << std::endl;
}

int RefuseUnwritable(const char* writer, const Vornmesh::PolySoup& mesh, CoordinateType type, WrittenVertices which) {
    for (int v = 0; mesh.next_V(v) == 0;) {
        const Vornmesh::PolyVertex& rec = mesh.V(v);
        // kWithFaces checks only vertices that some face uses, which is the set the OBJ writer
        // writes.
        if (which == WrittenVertices::kWithFaces && rec.faces.empty()) continue;
        if (!Fits(rec, type)) {
            ReportUnwritable(writer, v, type);
            return -1;
        }
    }
    return 0;
}

int RefuseUnwritableCorners(const char* writer, const Vornmesh::PolySoup& mesh, const Vornmesh::IdList* faces,
                            CoordinateType type) {
    auto check = [&](int f) {
        const int* c = mesh.F(f).corners;
        // Only the first three corners are checked.
        for (int k = 0; k < 3; ++k) {
            if (!Fits(mesh.V(c[k]), type)) {
                ReportUnwritable(writer, c[k], type);
                return false;
            }
        }
        return true;
    };
    if (faces) {
        for (int f : *faces)
            if (mesh.chk_F(f) && !check(f)) return -1;
    } else {
        for (int f = 0; mesh.next_F(f) == 0;)
            if (!check(f)) return -1;
    }
    return 0;
}

}  // namespace formatio
