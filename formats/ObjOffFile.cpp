#include "formats/ObjOffFile.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <locale>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "formats/FiniteCoordinates.h"
#include "formats/StlFile.h"
#include "formats/TextIo.h"
#include "holefill/FillHole.h"

using formatio::File;
using formatio::TextCursor;
using formatio::Writer;
using Vornmesh::IdList;
using Vornmesh::Point3;
using Vornmesh::PolySoup;

namespace {

// A value that could not be read: the data ends there and the read fails.
constexpr int kUnreadable = 1;

bool WordEquals(const char* b, const char* e, const char* keyword) {
    const std::size_t n = std::strlen(keyword);
    return static_cast<std::size_t>(e - b) == n && std::memcmp(b, keyword, n) == 0;
}

int ClampToInt(std::int64_t v) {
    if (v > std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    if (v < std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

// scanf's "%u": a negative number wraps, a too large one saturates.
std::uint32_t AsUnsigned(std::int64_t v) {
    if (v < 0) return static_cast<std::uint32_t>(static_cast<std::uint64_t>(v));
    if (v > static_cast<std::int64_t>(std::numeric_limits<std::uint32_t>::max()))
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(v);
}

struct PolygonCounts {
    IdList quads;            // four-corner faces added, to split at the end
    long long polygons = 0;  // corner lists handed to the triangulation
};

// Adds one face from its corner list (vertex ids).
int AddPolygon(PolySoup& mesh, const std::vector<int>& corners, int layer, PolygonCounts& counts) {
    int face = 0;
    int st = 0;
    if (corners.size() == 3 && IsProperTriangle(corners[0], corners[1], corners[2])) {
        st = mesh.add_F(corners.data(), 3, face, layer);
    } else if (corners.size() == 4) {
        int q[4] = {corners[0], corners[1], corners[2], corners[3]};
        const int kind = NormalizeQuad(q[0], q[1], q[2], q[3]);
        // A triangle that still names a vertex twice is no face.
        if (kind == 3 && IsProperTriangle(q[0], q[1], q[2])) {
            st = mesh.add_F(q, 3, face, layer);
        } else if (kind == 4) {
            st = mesh.add_F(q, 4, face, layer);
            if (st == 0) counts.quads.push_back(face);
        }
    } else if (corners.size() >= 3 && HasRepeatInRow(corners)) {
        // A corner repeated in a row is no corner: the triangulation would
        // make a triangle on two distinct vertices.
        const std::vector<int> reduced = WithoutRepeatsInRow(corners);
        if (reduced.size() < 3) return 0;
        return AddPolygon(mesh, reduced, layer, counts);
    } else if (corners.size() >= 3 && DistinctCount(corners) < 3) {
        return 0;  // no polygon spans fewer than three vertices
    } else {
        IdList created;
        const int tri = Vornmesh::TriangulateLoop(&created, mesh, corners, true);
        if (tri == -10) return -10;  // out of memory, already reported
        if (tri != 0) return -3;
        // A polygon that visits a vertex twice may leave no proper triangle
        // for some part of it; such a face is taken back.
        for (int f : created) {
            if (!mesh.chk_F(f)) continue;
            const int* c = mesh.F(f).corners;
            if (!IsProperTriangle(c[0], c[1], c[2])) mesh.del_F(f);
        }
        ++counts.polygons;
    }
    if (st == -2) return -4;
    return st;
}

// Splits the quadrilaterals read; a positive status becomes the read's status.
int SplitQuads(PolySoup& mesh, const PolygonCounts& counts, int& status) {
    status = 0;
    if (counts.quads.empty()) return 0;
    const int st = mesh.SplitQuadrangle(counts.quads);
    if (st < 0) return st;
    status = st;
    return 0;
}

void AppendRemark(std::ostringstream& s, const PolygonCounts& counts) {
    const bool quads = !counts.quads.empty();
    const bool polys = counts.polygons != 0;
    if (quads) {
        s << " " << counts.quads.size() << " quads";
        if (polys) s << " and";
    }
    if (polys) s << " " << counts.polygons << " polygons";
    if (quads || polys) s << " are splitted.";
}

// Blanks, tabs and lone carriage returns inside a line.
void SkipInLine(TextCursor& in) {
    for (int c = in.peek(); c != -1 && c != '\n' && formatio::IsSpace(static_cast<char>(c)); c = in.peek())
        in.advance();
}

// The end of a line's data: its line feed, a comment or the end of the text.
bool AtDataEnd(const TextCursor& in) {
    const int c = in.peek();
    return c == -1 || c == '\n' || c == '#';
}

// Where a value may end: white space, a comment or the end of the text.
bool AtValueEnd(const TextCursor& in) {
    const int c = in.peek();
    return c == -1 || c == '#' || formatio::IsSpace(static_cast<char>(c));
}

// ---------------------------------------------------------------------------
// OBJ

struct ObjReader {
    ObjReader(PolySoup& m, ObjSideData& s) : mesh(m), side(s) {}
    PolySoup& mesh;
    ObjSideData& side;
    std::vector<int> vertexNumbers{0};  // entry k: the vertex of the k-th "v" line
    int layer = 0;
    int lastO = -1, lastG = -1;
    long long vertexCount = 0, faceCount = 0;
    PolygonCounts counts;
    formatio::NonFinitePoints skipped;
    std::vector<int> corners;

    // Optional integer right at the cursor (a texture or normal number).
    static bool NumberHere(TextCursor& in, std::int64_t& v) {
        const int c = in.peek();
        if (c == -1 || formatio::IsSpace(static_cast<char>(c))) return false;
        return in.readInt(v);
    }

    // The next value of this line, whole: "1,5" or "2x" is no value, and
    // the next line's values are not this line's.
    template <class T>
    static bool ValueInLine(TextCursor& in, T& v, bool (TextCursor::*read)(T&)) {
        SkipInLine(in);
        return !AtDataEnd(in) && (in.*read)(v) && AtValueEnd(in);
    }
    static bool DoubleInLine(TextCursor& in, double& v) { return ValueInLine(in, v, &TextCursor::readDouble); }
    static bool FloatInLine(TextCursor& in, float& v) { return ValueInLine(in, v, &TextCursor::readFloat); }

    // The word after a keyword, from its own line: empty when the line ends.
    static std::string NameInLine(TextCursor& in) {
        SkipInLine(in);
        const int c = in.peek();
        const char *b, *e;
        if (c == -1 || c == '\n' || !in.word(b, e)) return std::string();
        return std::string(b, e);
    }

    // The corners of an "f" line up to its end. 0, kUnreadable, or a failure.
    int Face(TextCursor& in) {
        corners.clear();
        ObjFaceNumbers numbers;
        for (;;) {
            SkipInLine(in);
            const int c = in.peek();
            if (c == -1 || c == '\n' || c == '#') break;  // a comment ends the corners too
            std::int64_t v = 0;
            if (!in.readInt(v)) return kUnreadable;
            // Numbers count this file's "v" lines from 1; relative (negative) ones are refused.
            if (v < 1 || v >= static_cast<std::int64_t>(vertexNumbers.size())) return -4;
            if (corners.size() >= static_cast<std::size_t>(kMaxPolygonCorners)) return -3;
            corners.push_back(vertexNumbers[static_cast<std::size_t>(v)]);
            std::int64_t t = 0, n = 0;
            if (in.peek() == '/') {
                in.advance();
                if (in.peek() != '/' && NumberHere(in, t)) numbers.texture.push_back(ClampToInt(t));
                if (in.peek() == '/') {
                    in.advance();
                    if (NumberHere(in, n)) numbers.normal.push_back(ClampToInt(n));
                }
            }
            if (!AtValueEnd(in)) return kUnreadable;
        }
        if (!skipped.LeavesOut(corners.data(), corners.size())) {
            const int st = AddPolygon(mesh, corners, layer, counts);
            if (st != 0) return st;
        }
        ++faceCount;
        side.faceNumbers.push_back(std::move(numbers));
        return 0;
    }

    // One keyword and its data. 0, kUnreadable, or a failure.
    int Keyword(TextCursor& in, const char* b, const char* e) {
        if (*b == '#' || WordEquals(b, e, "vp") || WordEquals(b, e, "s")) return 0;
        if (WordEquals(b, e, "v")) {
            double x = 0.0, y = 0.0, z = 0.0;
            if (!DoubleInLine(in, x) || !DoubleInLine(in, y) || !DoubleInLine(in, z)) return kUnreadable;
            int id = 0;
            const int st = skipped.Create(mesh, Point3{x, y, z}, id);
            if (st != 0) return st;
            vertexNumbers.push_back(id);
            if (id != formatio::kNoFiniteVertex) ++vertexCount;
            return 0;
        }
        if (WordEquals(b, e, "f")) return Face(in);
        if (WordEquals(b, e, "vt")) {
            // v (and w) may be left out: a one-dimensional texture line is
            // still a line of the file, not the end of its data.
            float u = 0.0f, v = 0.0f;
            if (!FloatInLine(in, u)) return kUnreadable;
            SkipInLine(in);
            if (!AtDataEnd(in) && !FloatInLine(in, v)) return kUnreadable;
            side.textureCoords.push_back({u, v});
            return 0;
        }
        if (WordEquals(b, e, "vn")) {
            float x = 0.0f, y = 0.0f, z = 0.0f;
            if (!FloatInLine(in, x) || !FloatInLine(in, y) || !FloatInLine(in, z)) return kUnreadable;
            side.normals.push_back({x, y, z});
            return 0;
        }
        // A bare keyword names nothing: its name is empty.
        if (WordEquals(b, e, "mtllib")) {
            side.mtllibNames.push_back(NameInLine(in));
            return 0;
        }
        if (WordEquals(b, e, "usemtl")) {
            std::string name = NameInLine(in);
            const int l = mesh.add_L(name.c_str());
            layer = l;
            ObjUsemtl rec;
            rec.layer = l;
            rec.material = std::move(name);
            rec.lastG = lastG;
            rec.lastO = lastO;
            side.usemtls.push_back(std::move(rec));
            return 0;
        }
        if (WordEquals(b, e, "o") || WordEquals(b, e, "g")) {
            const bool o = *b == 'o';
            std::vector<std::string>& names = o ? side.oNames : side.gNames;
            (o ? lastO : lastG) = static_cast<int>(names.size());
            names.push_back(NameInLine(in));
            return 0;
        }
        return 0;
    }
};

int ImportObjImpl(const char* path, MeshFileInfo*& info, PolySoup& mesh, double start) {
    const char* ext = FileExtension(path);
    if (!ext || !EqualsIgnoreCaseAscii(ext, "obj")) return -2;
    info = nullptr;
    std::string text;
    if (formatio::ReadFileText(path, text) != 0) return -1;
    info = new MeshFileInfo(path, ext);

    ObjReader reader(mesh, *info->Obj());
    TextCursor in(text.data(), text.data() + text.size());
    const char *b, *e;
    int st = 0;
    while (st == 0 && in.word(b, e)) {
        st = reader.Keyword(in, b, e);
        in.skipLine();
    }
    if (st != 0 && st != kUnreadable) return st;

    // What came before an unreadable value stays, made of triangles as after
    // any read, but the read has failed.
    int status = 0;
    const int split = SplitQuads(mesh, reader.counts, status);
    if (split != 0) return split;
    if (st == kUnreadable) return -1;

    reader.skipped.Report("ImportFromOBJ", path);
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << "ImportFromOBJ: path=\"" << path << "\", " << reader.vertexCount << " vertices, " << reader.faceCount
      << " polygons. status= " << status << ", elapsed_time= " << formatio::SecondsText(Vornmesh::CpuTime() - start)
      << " sec.";
    AppendRemark(s, reader.counts);
    s << "\n";
    formatio::PrintLine(s.str());
    return status;
}

// ---------------------------------------------------------------------------
// OFF

// Comment lines and blank lines before the next value.
void SkipComments(TextCursor& in) {
    for (;;) {
        while (!in.atEnd() && formatio::IsSpace(static_cast<char>(in.peek()))) in.advance();
        if (in.peek() != '#') return;
        in.skipLine();
    }
}

bool ReadUnsigned(TextCursor& in, std::uint32_t& v) {
    std::int64_t x = 0;
    if (!in.readInt(x)) return false;
    v = AsUnsigned(x);
    return true;
}

// The four integers of a COFF colour. A value with a fraction or exponent
// (colours written as reals from 0 to 1) cannot be read.
bool ReadColor(TextCursor& in, std::int64_t (&rgba)[4]) {
    for (std::int64_t& c : rgba) {
        if (!in.readInt(c)) return false;
        const int next = in.peek();
        if (next != -1 && next != '#' && !formatio::IsSpace(static_cast<char>(next))) return false;
    }
    return true;
}

int ImportOffImpl(const char* path, MeshFileInfo*& info, PolySoup& mesh, double start) {
    const char* ext = FileExtension(path);
    if (!ext || !EqualsIgnoreCaseAscii(ext, "off")) return -2;
    info = nullptr;
    std::string text;
    if (formatio::ReadFileText(path, text) != 0) return -1;

    TextCursor in(text.data(), text.data() + text.size());
    const char *b, *e;
    for (;;) {
        if (!in.word(b, e)) return -1;
        if (*b != '#') break;
        in.skipLine();
    }
    // "OFF# note": the header word ends where a comment starts.
    if (const char* hash = static_cast<const char*>(std::memchr(b, '#', static_cast<std::size_t>(e - b)))) {
        e = hash;
        in.skipLine();
    }
    const bool coff = formatio::EqualsKeywordIgnoreCase(b, e, "coff");
    if (!coff && !formatio::EqualsKeywordIgnoreCase(b, e, "off")) return -1;
    if (coff) mesh.hasVertexColor = true;

    // Comment lines may also stand between the header word and the counts.
    SkipComments(in);
    std::uint32_t vertexTotal = 0, faceTotal = 0, edgeTotal = 0;
    if (!ReadUnsigned(in, vertexTotal) || !ReadUnsigned(in, faceTotal) || !ReadUnsigned(in, edgeTotal)) return -1;
    in.skipLine();
    info = new MeshFileInfo(path, ext);

    // Grows with the vertex lines read, never with the header's count.
    std::vector<int> vertexNumbers;
    std::vector<int> corners;
    PolygonCounts counts;
    formatio::NonFinitePoints skipped;
    std::uint32_t vertexLines = 0, faceLines = 0;
    for (;;) {
        SkipComments(in);
        if (in.atEnd()) break;
        if (vertexLines < vertexTotal) {
            double x = 0.0, y = 0.0, z = 0.0;
            if (!in.readDouble(x) || !in.readDouble(y) || !in.readDouble(z)) break;
            std::int64_t rgba[4] = {0, 0, 0, 0};
            if (coff && !ReadColor(in, rgba)) break;
            int id = 0;
            const int st = skipped.Create(mesh, Point3{x, y, z}, id);
            if (st != 0) return st;
            if (coff && id != formatio::kNoFiniteVertex) {
                unsigned char* c = mesh.V(id).color;
                for (int k = 0; k < 4; ++k) c[k] = static_cast<unsigned char>(static_cast<std::uint64_t>(rgba[k]) & 0xFF);
            }
            vertexNumbers.push_back(id);
            ++vertexLines;
        } else if (faceLines < faceTotal) {
            std::int64_t n = 0;
            if (!in.readInt(n)) break;
            if (n > kMaxPolygonCorners) return -3;
            corners.clear();
            bool readAll = true;
            for (std::int64_t k = 0; k < n; ++k) {
                std::uint32_t v = 0;
                if (!ReadUnsigned(in, v)) {
                    readAll = false;
                    break;
                }
                if (v >= vertexLines) return -4;
                corners.push_back(vertexNumbers[v]);
            }
            if (!readAll) break;
            if (!skipped.LeavesOut(corners.data(), corners.size())) {
                const int st = AddPolygon(mesh, corners, 0, counts);
                if (st != 0) return st;
            }
            ++faceLines;
        }
        in.skipLine();
    }
    // Data that ends before the header's counts are met is a failed read.
    if (vertexLines < vertexTotal || faceLines < faceTotal) return -1;

    int status = 0;
    const int split = SplitQuads(mesh, counts, status);
    if (split != 0) return split;

    skipped.Report("ImportFromOFF", path);
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << "ImportFromOFF: path=\"" << path << "\", " << vertexTotal << " vertices, " << faceTotal
      << " polygons. status= " << status << ", elapsed_time= " << formatio::SecondsText(Vornmesh::CpuTime() - start)
      << " sec.";
    AppendRemark(s, counts);
    s << "\n";
    formatio::PrintLine(s.str());
    return status;
}

// ---------------------------------------------------------------------------
// Writers

// Writes the buffered lines, closes the file and reports the outcome.
bool Finish(Writer& w, File& file) {
    bool ok = w.flush() && w.ok();
    return file.close() && ok;
}

void AppendPoint(std::string& line, const Vornmesh::PolyVertex& v) {
    formatio::AppendFixed(line, v.x, 8);
    line += ' ';
    formatio::AppendFixed(line, v.y, 8);
    line += ' ';
    formatio::AppendFixed(line, v.z, 8);
}

void PrintWriteSummary(const char* name, const char* key, const char* path, const PolySoup& mesh, double start) {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << name << ": " << key << "=\"" << path << "\", " << mesh.liveVertexCount() << " vertices, "
      << mesh.liveFaceCount() << " polygons, elapsed_time= " << formatio::SecondsText(Vornmesh::CpuTime() - start)
      << " sec.\n";
    formatio::PrintLine(s.str());
}

int ExportObjImpl(const char* path, PolySoup& mesh, double start) {
    if (!path) return -1;
    if (formatio::RefuseUnwritable("ExportToOBJ", mesh, formatio::CoordinateType::kDouble,
                                   formatio::WrittenVertices::kWithFaces) != 0)
        return -1;
    File file(path, "wb");
    if (!file) return -1;
    Writer w(file.get());
    std::string line;
    line.reserve(128);
    line = "# ";
    formatio::AppendInt(line, mesh.liveVertexCount());
    line += " vertices.\r\n# ";
    formatio::AppendInt(line, mesh.liveFaceCount());
    line += " faces.\r\n";
    w.put(line.data(), line.size());

    std::vector<int> number(static_cast<std::size_t>(mesh.vertexTableSize()), 0);
    int next = 0;
    for (int v = 0; mesh.next_V(v) == 0;) {
        const Vornmesh::PolyVertex& rec = mesh.V(v);
        if (rec.faces.empty()) continue;
        number[static_cast<std::size_t>(v)] = ++next;
        line = "v ";
        AppendPoint(line, rec);
        line += "\r\n";
        w.put(line.data(), line.size());
    }
    for (int f = 0; mesh.next_F(f) == 0;) {
        const Vornmesh::PolyFace& rec = mesh.F(f);
        line = "f";
        for (int k = 0; k < rec.cornerCount(); ++k) {
            line += ' ';
            formatio::AppendInt(line, number[static_cast<std::size_t>(rec.corners[k])]);
        }
        line += "\r\n";
        w.put(line.data(), line.size());
    }
    if (!Finish(w, file)) return -1;
    PrintWriteSummary("ExportToOBJ", "path", path, mesh, start);
    return 0;
}

int ExportOffImpl(const char* path, PolySoup& mesh, double start) {
    if (!path) return -1;
    if (formatio::RefuseUnwritable("ExportToOFF", mesh, formatio::CoordinateType::kDouble,
                                   formatio::WrittenVertices::kAll) != 0)
        return -1;
    File file(path, "wb");
    if (!file) return -1;
    Writer w(file.get());
    const bool coff = mesh.hasVertexColor;
    std::string line;
    line.reserve(128);
    line = coff ? "COFF\r\n" : "OFF\r\n";
    formatio::AppendInt(line, mesh.liveVertexCount());
    line += ' ';
    formatio::AppendInt(line, mesh.liveFaceCount());
    line += " 0\r\n";
    w.put(line.data(), line.size());

    std::vector<int> number(static_cast<std::size_t>(mesh.vertexTableSize()), 0);
    int next = 0;
    for (int v = 0; mesh.next_V(v) == 0;) {
        const Vornmesh::PolyVertex& rec = mesh.V(v);
        number[static_cast<std::size_t>(v)] = next++;
        line.clear();
        AppendPoint(line, rec);
        if (coff) {
            for (int k = 0; k < 4; ++k) {
                line += ' ';
                formatio::AppendInt(line, rec.color[k]);
            }
        }
        line += "\r\n";
        w.put(line.data(), line.size());
    }
    for (int f = 0; mesh.next_F(f) == 0;) {
        const Vornmesh::PolyFace& rec = mesh.F(f);
        line.clear();
        formatio::AppendInt(line, rec.cornerCount());
        for (int k = 0; k < rec.cornerCount(); ++k) {
            line += ' ';
            formatio::AppendInt(line, number[static_cast<std::size_t>(rec.corners[k])]);
        }
        line += "\r\n";
        w.put(line.data(), line.size());
    }
    if (!Finish(w, file)) return -1;
    PrintWriteSummary("ExportToOFF", "payh", path, mesh, start);
    return 0;
}

}  // namespace

int ImportFromOBJ(const char* path, MeshFileInfo*& info, PolySoup& mesh) {
    const double start = Vornmesh::CpuTime();
    return formatio::CatchOutOfMemory("ImportFromOBJ ERROR ", [&] { return ImportObjImpl(path, info, mesh, start); });
}

int ImportFromOFF(const char* path, MeshFileInfo*& info, PolySoup& mesh) {
    const double start = Vornmesh::CpuTime();
    return formatio::CatchOutOfMemory("ImportFromOFF ERROR ", [&] { return ImportOffImpl(path, info, mesh, start); });
}

int ExportToOBJ(const char* path, PolySoup& mesh) {
    const double start = Vornmesh::CpuTime();
    return formatio::CatchOutOfMemory("ExportToOBJ ERROR ", [&] { return ExportObjImpl(path, mesh, start); });
}

int ExportToOFF(const char* path, PolySoup& mesh) {
    const double start = Vornmesh::CpuTime();
    return formatio::CatchOutOfMemory("ExportToOFF ERROR ", [&] { return ExportOffImpl(path, mesh, start); });
}
