// Coordinates that are not finite neither enter nor leave a mesh.
//
// Scanners write NaN for points they did not measure. A reader makes no
// vertex of such a point and leaves out every face on it, counted and
// reported in one line on standard error, so that no operation ever meets a
// corner that is not finite; the read itself succeeds.
//
// A writer refuses a mesh with a coordinate that its file's number type
// cannot hold (NaN, an infinity, or beyond the float range for a float
// field) before it creates the file: -1 and one line naming the vertex, and
// nothing written that could pass for a result.
#pragma once

#include <cstddef>

#include "mesh/IdList.h"
#include "mesh/PolySoup.h"

namespace formatio {

// All three coordinates finite.
bool IsFinitePoint(const Vornmesh::Point3& p);

// Vertex-table entry of a point that made no vertex.
constexpr int kNoFiniteVertex = -1;

class NonFinitePoints {
public:
    // Makes the vertex of a finite point (merge: PolySoup::add_V with
    // tolerance 0, else PolySoup::cre_V) and returns the mesh's status. A
    // point that is not finite makes none: counted, id = kNoFiniteVertex, 0.
    int Create(Vornmesh::PolySoup& mesh, const Vornmesh::Point3& p, int& id, bool merge = false);
    // True, and counted, when a corner is kNoFiniteVertex: the face is left out.
    bool LeavesOut(const int* corners, std::size_t count);
    // "<reader>: path=\"<path>\", left out ..." on standard error, when
    // anything was left out.
    void Report(const char* reader, const char* path) const;

private:
    long long vertices_ = 0;
    long long faces_ = 0;
};

// The number type a file holds coordinates in.
enum class CoordinateType { kDouble, kFloat };

enum class WrittenVertices { kAll, kWithFaces };

// 0 when every vertex the writer writes fits type; otherwise -1 after
// "<writer> ERROR vertex <id> has a coordinate ..." on standard error for the
// first that does not.
int RefuseUnwritable(const char* writer, const Vornmesh::PolySoup& mesh, CoordinateType type, WrittenVertices which);
// The same for the first three corners of the listed faces (every live face
// when faces is null), in the order they are written; dead faces are skipped.
int RefuseUnwritableCorners(const char* writer, const Vornmesh::PolySoup& mesh, const Vornmesh::IdList* faces,
                            CoordinateType type);
// The error line alone, for a writer that finds the vertex itself.
void ReportUnwritable(const char* writer, int vertex, CoordinateType type);

}  // namespace formatio
