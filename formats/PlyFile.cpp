#include "formats/PlyFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <locale>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "formats/FiniteCoordinates.h"
#include "formats/ObjOffFile.h"
#include "formats/StlFile.h"
#include "formats/TextIo.h"
#include "holefill/FillHole.h"

using Vornmesh::IdList;
using Vornmesh::Point3;
using Vornmesh::PolySoup;
using formatio::PrintLine;
using formatio::SecondsText;

namespace {

const char* const kModeNames[] = {"big_endian", "little_endian", "ascii", "default"};

// Colour values of one element (vertex or face). Each element keeps its own
// record, so a component it does not carry is 255 and never comes from the
// other element; a colour is complete once every colour property of the
// element has given its value.
struct ElementColor {
    unsigned char color[4] = {255, 255, 255, 255};
    int count = 0;       // values received for the current instance
    int components = 0;  // colour properties bound for the element
};

// Working state of one read, shared by the four callbacks.
struct PlyReadState {
    double point[3] = {0.0, 0.0, 0.0};
    int coordCount = 0;
    int coordComponents = 0;  // coordinate properties bound: values per vertex
    std::vector<int> vertexTable;  // ids made by this read, in file order
    int lastVertex = 0;
    int lastFace = 0;
    IdList corners;       // of the face being read
    IdList triangulated;  // faces the last polygon was triangulated into
    bool faceOpen = false;  // a corner list has started and is not handled yet
    IdList quads;
    long long polygonCount = 0;
    // Triangle strip being read: the file's vertex numbers and the ids of
    // the two corners before the next one, and the next one's position in
    // its strip (0 after a list's start or a -1).
    long long stripNumber[2] = {0, 0};
    int stripId[2] = {0, 0};
    long long stripPosition = 0;
    long long stripTriangles = 0;  // triangles the strips added
    ElementColor vertexColor, faceColor;
    formatio::NonFinitePoints skipped;
    bool vertexColorFirst = false;
    bool faceColorFirst = false;
    int status = 0;

    void reset() {
        std::fill(point, point + 3, 0.0);
        coordCount = coordComponents = 0;
        std::vector<int>().swap(vertexTable);
        lastVertex = lastFace = 0;
        corners.clear();
        triangulated.clear();
        faceOpen = false;
        quads.clear();
        polygonCount = 0;
        stripPosition = stripTriangles = 0;
        // Every read starts from 255, so a component one file leaves out
        // never comes from an earlier file.
        vertexColor = faceColor = ElementColor();
        skipped = formatio::NonFinitePoints();
        vertexColorFirst = faceColorFirst = false;
        status = 0;
    }
};

PlyReadState g_read;

PolySoup& MeshOf(p_ply_argument argument, long& component) {
    void* pdata = nullptr;
    component = 0;
    ply_get_argument_user_data(argument, &pdata, &component);
    return *static_cast<PolySoup*>(pdata);
}

// Stops the library with an allocation failure stored as -10.
int StopOutOfMemory(const std::bad_alloc& e) {
    Vornmesh::ReportOutOfMemory("ImportFromPLY ERROR ", e);
    g_read.status = -10;
    return 0;
}

// The low byte of the value truncated to int; false when it has no int value.
bool ColorByte(double v, unsigned char& out) {
    if (!(v > -2147483649.0 && v < 2147483648.0)) return false;
    out = static_cast<unsigned char>(static_cast<long long>(v) & 0xFF);
    return true;
}

// One colour component into the element's record; true when a colour is complete.
bool TakeColor(p_ply_argument argument, long component, ElementColor& element, bool& ok) {
    unsigned char b = 0;
    ok = ColorByte(ply_get_argument_value(argument), b);
    if (!ok) {
        g_read.status = -1;
        return false;
    }
    if (component >= 0 && component < 4) element.color[component] = b;
    if (++element.count < element.components) return false;
    element.count = 0;
    return true;
}

void PaintFace(PolySoup& mesh, int face) { std::memcpy(mesh.F(face).color, g_read.faceColor.color, 4); }

// Triangulates a polygon of five or more corners; a triangle that names a
// vertex twice (a polygon may visit one vertex twice) is taken back.
int AddPolygon(PolySoup& mesh, const IdList& c) {
    int st = Vornmesh::TriangulateLoop(&g_read.triangulated, mesh, c, true);
    if (st != 0) {
        g_read.status = st == -10 ? -10 : -3;
        return 0;
    }
    IdList& made = g_read.triangulated;
    std::size_t kept = 0;
    for (int f : made) {
        if (!mesh.chk_F(f)) continue;
        const int* k = mesh.F(f).corners;
        if (IsProperTriangle(k[0], k[1], k[2])) {
            made[kept++] = f;
        } else {
            mesh.del_F(f);
        }
    }
    made.resize(kept);
    ++g_read.polygonCount;
    if (g_read.faceColorFirst)
        for (int f : made) PaintFace(mesh, f);
    return 1;
}

// Adds the face of a completed corner list: no face names a vertex twice.
int HandleCorners(PolySoup& mesh, const IdList& c) {
    if (g_read.skipped.LeavesOut(c.data(), c.size())) return 1;
    int st = 0;
    int face = 0;
    bool added = false;
    if (c.size() == 3) {
        if (IsProperTriangle(c[0], c[1], c[2])) {
            st = mesh.add_F(c.data(), 3, face, 0);
            added = st == 0;
        }
    } else if (c.size() == 4) {
        int q[4] = {c[0], c[1], c[2], c[3]};
        const int kind = NormalizeQuad(q[0], q[1], q[2], q[3]);
        // The triangle of a quadrilateral such as (a, a, b, b) still names b twice.
        if (kind == 4 || (kind == 3 && IsProperTriangle(q[0], q[1], q[2]))) {
            st = mesh.add_F(q, kind, face, 0);
            added = st == 0;
            if (added && kind == 4) g_read.quads.push_back(face);
        }
    } else if (c.size() >= 5) {
        if (HasRepeatInRow(c)) {
            // A corner repeated in a row is no corner (as in the OBJ and OFF
            // readers): the triangulation would make a triangle on two vertices.
            const IdList reduced = WithoutRepeatsInRow(c);
            return reduced.size() < 3 ? 1 : HandleCorners(mesh, reduced);
        }
        if (DistinctCount(c) < 3) return 1;
        return AddPolygon(mesh, c);
    }
    if (st != 0) {
        g_read.status = st == -2 ? -4 : st;
        return 0;
    }
    if (added) {
        g_read.lastFace = face;
        if (g_read.faceColorFirst) PaintFace(mesh, face);
    }
    return 1;
}

// Starts a new face: nothing of the previous one may receive its colour.
void OpenFace() {
    g_read.corners.clear();
    g_read.triangulated.clear();
    g_read.lastFace = 0;
    g_read.faceOpen = true;
}

// 0, 1, 2 for the vertex properties "x", "y", "z" (exact names), else -1.
int CoordinateAxis(const char* name) {
    static const char* const kAxes[3] = {"x", "y", "z"};
    for (int k = 0; k < 3; ++k)
        if (std::strcmp(name, kAxes[k]) == 0) return k;
    return -1;
}

// 0 red, 1 green, 2 blue, 3 alpha for a name ending in one of them (tested in
// that order, so "diffuse_red" is red), else -1.
int ColorComponent(const char* name) {
    static const char* const kColors[4] = {"red", "green", "blue", "alpha"};
    for (int k = 0; k < 4; ++k)
        if (EndsWith(name, kColors[k])) return k;
    return -1;
}

struct PlyCloser {
    void operator()(t_ply_* ply) const { ply_close(ply); }
};
using PlyHandle = std::unique_ptr<t_ply_, PlyCloser>;

int ImportImpl(const char* path, MeshFileInfo*& info, PolySoup& mesh, double start) {
    const char* ext = FileExtension(path);
    if (!ext || !EqualsIgnoreCaseAscii(ext, "ply")) return -2;
    info = nullptr;
    g_read.reset();

    PlyHandle ply(ply_open(path, nullptr, 0, nullptr));
    if (!ply) return errno == ENOMEM ? -10 : -1;
    if (!ply_read_header(ply.get())) return errno == ENOMEM ? -10 : -2;

    info = new MeshFileInfo(path, ext);
    PlySideData& side = *info->Ply();
    side.storageMode = ply_get_storage_mode(ply.get());

    long long vertexCount = 0, faceCount = 0;
    int xPos = -1, vertexRedPos = -1, listPos = -1, faceRedPos = -1;
    bool vertexSeen = false, faceSeen = false, stripsSeen = false, stripListBound = false;
    for (p_ply_element e = ply_get_next_element(ply.get(), nullptr); e; e = ply_get_next_element(ply.get(), e)) {
        const char* elementName = nullptr;
        long instances = 0;
        ply_get_element_info(e, &elementName, &instances);
        side.elements.emplace_back();
        PlyElementInfo& record = side.elements.back();
        record.name = elementName;
        // The library binds the first element of a name: a later one of the
        // same name gets no callbacks and must not count values.
        const bool isVertex = std::strcmp(elementName, "vertex") == 0 && !vertexSeen;
        const bool isFace = std::strcmp(elementName, "face") == 0 && !faceSeen;
        const bool isStrips = std::strcmp(elementName, "tristrips") == 0 && !stripsSeen;
        vertexSeen = vertexSeen || isVertex;
        faceSeen = faceSeen || isFace;
        stripsSeen = stripsSeen || isStrips;
        int position = 0;
        for (p_ply_property p = ply_get_next_property(e, nullptr); p; p = ply_get_next_property(e, p), ++position) {
            const char* name = nullptr;
            e_ply_type type, lengthType, valueType;
            ply_get_property_info(p, &name, &type, &lengthType, &valueType);
            // The library binds a name's first property only: a repeated name
            // gives no further value per instance.
            bool repeated = false;
            for (const PlyPropertyInfo& earlier : record.properties) repeated = repeated || earlier.name == name;
            record.properties.push_back(PlyPropertyInfo{name, type, lengthType, valueType});
            void* user = &mesh;
            if (isVertex) {
                const int axis = CoordinateAxis(name);
                const int k = axis < 0 ? ColorComponent(name) : -1;
                if (axis >= 0) {
                    const long n = ply_set_read_cb(ply.get(), "vertex", name, PlyVertexCoordCB, user, axis);
                    if (!repeated) ++g_read.coordComponents;
                    if (axis == 0) {
                        vertexCount = n;
                        xPos = position;
                    }
                } else if (k >= 0) {
                    ply_set_read_cb(ply.get(), "vertex", name, PlyVertexColorCB, user, k);
                    if (!repeated) ++g_read.vertexColor.components;
                    if (k == 0) {
                        mesh.hasVertexColor = true;
                        vertexRedPos = position;
                    }
                }
            } else if (isFace) {
                const int k = ColorComponent(name);
                if (std::strncmp(name, "vertex_ind", 10) == 0) {
                    faceCount = ply_set_read_cb(ply.get(), "face", name, PlyFaceIndicesCB, user, 0);
                    listPos = position;
                } else if (k >= 0) {
                    ply_set_read_cb(ply.get(), "face", name, PlyFaceColorCB, user, k);
                    if (!repeated) ++g_read.faceColor.components;
                    if (k == 0) {
                        mesh.hasFaceColor = true;
                        faceRedPos = position;
                    }
                }
            } else if (isStrips && !stripListBound && type == PLY_LIST && std::strncmp(name, "vertex_ind", 10) == 0) {
                // One corner list only: two would interleave their strips.
                ply_set_read_cb(ply.get(), "tristrips", name, PlyStripIndicesCB, user, 0);
                stripListBound = true;
            }
        }
    }
    g_read.vertexColorFirst = vertexRedPos >= 0 && xPos >= 0 && vertexRedPos < xPos;
    g_read.faceColorFirst = faceRedPos >= 0 && listPos >= 0 && faceRedPos < listPos;

    if (!ply_read(ply.get())) {
        // Short or damaged data is a failed read even when no callback said so.
        if (g_read.status != 0) return g_read.status;
        return errno == ENOMEM ? -10 : -1;
    }
    ply.reset();
    std::vector<int>().swap(g_read.vertexTable);

    const std::size_t quadCount = g_read.quads.size();
    if (quadCount > 0) {
        const int st = mesh.SplitQuadrangle(g_read.quads);
        if (st < 0) return st;
    }
    IdList().swap(g_read.quads);
    g_read.skipped.Report("ImportFromPLY", path);

    const double elapsed = Vornmesh::CpuTime() - start;
    std::ostringstream s;
    s.imbue(std::locale::classic());
    const int mode = side.storageMode;
    s << "ImportFromPLY: path=\"" << path << "\", mode= " << (mode >= 0 && mode <= 3 ? kModeNames[mode] : "") << ", "
      << vertexCount << " vertices, " << faceCount + g_read.stripTriangles << " polygons. status= " << g_read.status
      << ", elapsed_time= " << SecondsText(elapsed) << " sec.";
    if (quadCount > 0) {
        s << " " << quadCount << " quads";
        if (g_read.polygonCount > 0) s << " and";
    }
    if (g_read.polygonCount > 0) s << " " << g_read.polygonCount << " polygons";
    if (quadCount > 0 || g_read.polygonCount > 0) s << " are splitted.";
    s << "\n";
    PrintLine(s.str());
    return g_read.status;
}

bool WriteColor(p_ply ply, const unsigned char* c) {
    for (int k = 0; k < 4; ++k)
        if (!ply_write(ply, c[k])) return false;
    return true;
}

int ExportImpl(const char* path, PolySoup& mesh, int mode, double start) {
    if (!path || mode < 0 || mode > 3) return -1;
    if (formatio::RefuseUnwritable("ExportToPLY", mesh, formatio::CoordinateType::kFloat,
                                   formatio::WrittenVertices::kAll) != 0)
        return -1;
    PlyHandle ply(ply_create(path, static_cast<e_ply_storage_mode>(mode), nullptr, 0, nullptr));
    if (!ply) return errno == ENOMEM ? -10 : -1;
    p_ply p = ply.get();
    errno = 0;

    const int nv = mesh.liveVertexCount();
    const int nf = mesh.liveFaceCount();
    const bool vertexColor = mesh.hasVertexColor;
    const bool faceColor = mesh.hasFaceColor;
    static const char* const kColorNames[4] = {"red", "green", "blue", "alpha"};
    bool ok = ply_add_element(p, "vertex", nv) && ply_add_scalar_property(p, "x", PLY_FLOAT) &&
              ply_add_scalar_property(p, "y", PLY_FLOAT) && ply_add_scalar_property(p, "z", PLY_FLOAT);
    for (int k = 0; ok && vertexColor && k < 4; ++k) ok = ply_add_scalar_property(p, kColorNames[k], PLY_UCHAR);
    ok = ok && ply_add_element(p, "face", nf) && ply_add_list_property(p, "vertex_indices", PLY_UCHAR, PLY_INT);
    for (int k = 0; ok && faceColor && k < 4; ++k) ok = ply_add_scalar_property(p, kColorNames[k], PLY_UCHAR);
    ok = ok && ply_write_header(p);
    if (!ok) return errno == ENOMEM ? -10 : -1;

    std::vector<int> number(static_cast<std::size_t>(mesh.vertexTableSize()), -1);
    int next = 0;
    for (int v = 0; mesh.next_V(v) == 0;) {
        const Vornmesh::PolyVertex& r = mesh.V(v);
        number[static_cast<std::size_t>(v)] = next++;
        if (!ply_write(p, r.x) || !ply_write(p, r.y) || !ply_write(p, r.z) ||
            (vertexColor && !WriteColor(p, r.color)))
            return errno == ENOMEM ? -10 : -1;
    }
    for (int f = 0; mesh.next_F(f) == 0;) {
        const Vornmesh::PolyFace& r = mesh.F(f);
        const int count = r.cornerCount();
        bool ok = ply_write(p, count);
        for (int k = 0; ok && k < count; ++k) ok = ply_write(p, number[static_cast<std::size_t>(r.corners[k])]);
        if (!ok || (faceColor && !WriteColor(p, r.color))) return errno == ENOMEM ? -10 : -1;
    }
    if (!ply_close(ply.release())) return -1;

    const double elapsed = Vornmesh::CpuTime() - start;
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << "ExportToPLY: path=\"" << path << "\", mode=" << kModeNames[mode] << ", " << nv << " vertices, " << nf
      << " polygons, elapsed_time= " << SecondsText(elapsed) << " sec.\n";
    PrintLine(s.str());
    return 0;
}

}  // namespace

bool EndsWith(const char* text, const char* suffix) {
    if (!text || !suffix) return false;
    const std::size_t n = std::strlen(text), m = std::strlen(suffix);
    return n >= m && std::memcmp(text + n - m, suffix, m) == 0;
}

int PlyVertexCoordCB(p_ply_argument argument) {
    long component = 0;
    PolySoup& mesh = MeshOf(argument, component);
    if (component >= 0 && component < 3) g_read.point[component] = ply_get_argument_value(argument);
    // A vertex is complete when each of its coordinate properties has given
    // its value; one the element does not carry is 0.
    if (++g_read.coordCount < g_read.coordComponents) return 1;
    g_read.coordCount = 0;
    try {
        const Point3 p{g_read.point[0], g_read.point[1], g_read.point[2]};
        std::fill(g_read.point, g_read.point + 3, 0.0);
        int id = 0;
        const int st = g_read.skipped.Create(mesh, p, id);
        if (st != 0) {
            g_read.status = st;
            return 0;
        }
        g_read.vertexTable.push_back(id);
        g_read.lastVertex = id == formatio::kNoFiniteVertex ? 0 : id;  // a point left out takes no colour
        if (g_read.vertexColorFirst && g_read.lastVertex != 0) std::memcpy(mesh.V(id).color, g_read.vertexColor.color, 4);
    } catch (const std::bad_alloc& e) {
        return StopOutOfMemory(e);
    }
    return 1;
}

int PlyVertexColorCB(p_ply_argument argument) {
    long component = 0;
    PolySoup& mesh = MeshOf(argument, component);
    bool ok = true;
    if (TakeColor(argument, component, g_read.vertexColor, ok) && !g_read.vertexColorFirst && g_read.lastVertex != 0)
        std::memcpy(mesh.V(g_read.lastVertex).color, g_read.vertexColor.color, 4);
    return ok ? 1 : 0;
}

int PlyFaceIndicesCB(p_ply_argument argument) {
    long component = 0;
    PolySoup& mesh = MeshOf(argument, component);
    long length = 0, index = 0;
    ply_get_argument_property(argument, nullptr, &length, &index);
    try {
        if (index < 0) {
            // The list's length: a new face begins here, also when it turns
            // out to have no corners.
            OpenFace();
            if (length > kMaxPolygonCorners) {
                g_read.status = -3;
                return 0;
            }
            if (length > 0) return 1;
            g_read.faceOpen = false;
            return HandleCorners(mesh, g_read.corners);
        }
        if (!g_read.faceOpen) OpenFace();  // a scalar property: no length call
        const double v = ply_get_argument_value(argument);
        if (!(v >= 0.0 && v < static_cast<double>(g_read.vertexTable.size()))) {
            g_read.status = -4;
            return 0;
        }
        g_read.corners.push_back(g_read.vertexTable[static_cast<std::size_t>(v)]);
        if (index < length - 1) return 1;
        g_read.faceOpen = false;
        return HandleCorners(mesh, g_read.corners);
    } catch (const std::bad_alloc& e) {
        return StopOutOfMemory(e);
    }
}

int PlyStripIndicesCB(p_ply_argument argument) {
    long component = 0;
    PolySoup& mesh = MeshOf(argument, component);
    long length = 0, index = 0;
    ply_get_argument_property(argument, nullptr, &length, &index);
    const double v = ply_get_argument_value(argument);
    if (index < 0 || v == -1.0) {  // every list, and every -1 in it, starts a strip
        g_read.stripPosition = 0;
        return 1;
    }
    if (!(v >= 0.0 && v < static_cast<double>(g_read.vertexTable.size()))) {
        g_read.status = -4;
        return 0;
    }
    const long long number = static_cast<long long>(v);
    const int id = g_read.vertexTable[static_cast<std::size_t>(number)];
    const long long position = g_read.stripPosition++;
    long long* n = g_read.stripNumber;
    int* ids = g_read.stripId;
    // Every second triangle is turned round, so the strip keeps one
    // orientation. Parity goes by position, also over triangles left out:
    // strips repeat a corner to turn a corner, and the triangles after it
    // keep their orientation only so.
    if (position >= 2 && n[0] != n[1] && n[1] != number && n[0] != number) {
        int c[3] = {ids[0], ids[1], id};
        if (position % 2 == 1) std::swap(c[0], c[1]);
        try {
            if (!g_read.skipped.LeavesOut(c, 3)) {
                int face = 0;
                const int st = mesh.add_F(c, 3, face, 0);
                if (st != 0) {
                    g_read.status = st == -2 ? -4 : st;
                    return 0;
                }
                ++g_read.stripTriangles;
            }
        } catch (const std::bad_alloc& e) {
            return StopOutOfMemory(e);
        }
    }
    n[0] = n[1];
    n[1] = number;
    ids[0] = ids[1];
    ids[1] = id;
    return 1;
}

int PlyFaceColorCB(p_ply_argument argument) {
    long component = 0;
    PolySoup& mesh = MeshOf(argument, component);
    bool ok = true;
    if (TakeColor(argument, component, g_read.faceColor, ok) && !g_read.faceColorFirst) {
        if (!g_read.triangulated.empty()) {
            for (int f : g_read.triangulated) PaintFace(mesh, f);
        } else if (g_read.lastFace != 0) {
            PaintFace(mesh, g_read.lastFace);
        }
    }
    return ok ? 1 : 0;
}

int ImportFromPLY(const char* path, MeshFileInfo*& info, PolySoup& mesh) {
    const double start = Vornmesh::CpuTime();
    return formatio::CatchOutOfMemory("ImportFromPLY ERROR ", [&] { return ImportImpl(path, info, mesh, start); });
}

int ExportToPLY(const char* path, PolySoup& mesh, int mode) {
    const double start = Vornmesh::CpuTime();
    return formatio::CatchOutOfMemory("ExportToPLY ERROR ", [&] { return ExportImpl(path, mesh, mode, start); });
}
