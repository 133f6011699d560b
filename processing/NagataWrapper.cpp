#include "processing/NagataWrapper.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <locale>
#include <new>
#include <omp.h>
#include <sstream>
#include <vector>

#include "platform/JapaneseText.h"
#include "mesh/ThreadTeam.h"
#include "processing/NagataPatch.h"
#include "processing/VertexTensor.h"

namespace Vornmesh {

namespace {

constexpr double kPi = 3.141592653589793;

// Grid points sampled per parallel round (96 MiB): few rounds, since on a
// busy machine every barrier waits for the slowest member of the team, and
// a bounded buffer however fine the division.
constexpr std::size_t kPointsPerRound = std::size_t{1} << 22;
// Below this many grid points a round runs on the calling thread.
constexpr std::size_t kParallelMinPoints = 8192;
constexpr int kParallelMinVertices = 4096;

void Line(const std::string& text) { std::cout << text << std::endl; }

template <typename T>
std::string Text(const char* label, const T& value) {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s << label << value;
    return s.str();
}

// The output's vertices by their exact coordinates (-0 and +0 alike): an
// open-addressed table of (hash, id), so a lookup reads a vertex record only
// when the hashes agree. Points not found become vertices outside the point
// map; the map is built once at the end, as add_V with tolerance 0 would
// have built it point by point.
class ExactPointIndex {
public:
    explicit ExactPointIndex(std::size_t expected) {
        std::size_t n = 1024;
        while (n < expected) n <<= 1;
        slots_.assign(n, Slot{});
    }

    // Starts loading the slot of a point looked up soon: the lookups of one
    // face then wait for memory together, not one after another.
    void prefetch(std::uint32_t h) const { __builtin_prefetch(&slots_[h & (slots_.size() - 1)]); }

    // The vertex of mesh indexed at exactly p, or 0.
    int find(const Point3& p, std::uint32_t h, const PolySoup& mesh) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t k = h & mask;; k = (k + 1) & mask) {
            const Slot s = slots_[k];
            if (s.id == 0) return 0;
            if (s.hash == h) {
                const PolyVertex& v = mesh.V(s.id);
                if (v.x == p.x && v.y == p.y && v.z == p.z) return s.id;
            }
        }
    }

    void insert(std::uint32_t h, int id) {
        if (2 * (used_ + 1) > slots_.size()) grow();
        put(Slot{h, id});
        ++used_;
    }

    int findOrAdd(const Point3& p, std::uint32_t h, PolySoup& mesh, int& id) {
        const int found = find(p, h, mesh);
        if (found != 0) {
            id = found;
            return 0;
        }
        if (mesh.cre_V_unmapped(p, id) != 0) return -10;
        insert(h, id);
        return 0;
    }

    // Gives the table's memory back; the index is not used afterwards.
    void release() {
        std::vector<Slot>().swap(slots_);
        used_ = 0;
    }

    static std::uint32_t Hash(const Point3& p) {
        std::uint64_t h = 0x243F6A8885A308D3ull;
        for (double c : {p.x + 0.0, p.y + 0.0, p.z + 0.0}) {
            std::uint64_t bits;
            std::memcpy(&bits, &c, sizeof bits);
            h = (h ^ bits) * 0xD6E8FEB86659FD93ull;
            h ^= h >> 32;
        }
        return static_cast<std::uint32_t>(h);
    }

private:
    struct Slot {
        std::uint32_t hash = 0;
        int id = 0;  // 0: empty
    };

    void put(const Slot& s) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t k = s.hash & mask;
        while (slots_[k].id != 0) k = (k + 1) & mask;
        slots_[k] = s;
    }

    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& s : old)
            if (s.id != 0) put(s);
    }

    std::vector<Slot> slots_;
    std::size_t used_ = 0;
};

// Vertices of the input at exactly the same place (-0 and +0 alike), as files
// built from patches repeat them along the seams. They count as one vertex
// for the normals, the classification and the edge samples, so both sides of
// a seam get the same points; each group is named by its smallest id, its key.
class CoincidentVertices {
public:
    // Groups the live vertices that have faces, in one pass over the table.
    explicit CoincidentVertices(const PolySoup& mesh) {
        const int vEnd = mesh.vertexTableSize();
        std::vector<int> first(static_cast<std::size_t>(vEnd), 0);  // the key of a vertex that is not one
        bool shared = false;
        {
            ExactPointIndex index(static_cast<std::size_t>(mesh.liveVertexCount()));
            for (int v = 0; mesh.next_V(v) == 0;) {
                const PolyVertex& vert = mesh.V(v);
                if (vert.faces.empty()) continue;
                const Point3 p = vert.point();
                const std::uint32_t h = ExactPointIndex::Hash(p);
                const int key = index.find(p, h, mesh);
                if (key != 0) {
                    first[static_cast<std::size_t>(v)] = key;
                    shared = true;
                } else {
                    index.insert(h, v);
                }
            }
        }
        if (!shared) return;
        group_.assign(static_cast<std::size_t>(vEnd), -1);
        int groups = 0;
        for (int v = 1; v < vEnd; ++v) {
            const int key = first[static_cast<std::size_t>(v)];
            if (key == 0) continue;
            int& g = group_[static_cast<std::size_t>(key)];
            if (g < 0) g = groups++;
            group_[static_cast<std::size_t>(v)] = g;
        }
        // Members in ascending order, the key first.
        start_.assign(static_cast<std::size_t>(groups) + 1, 0);
        for (int g : group_)
            if (g >= 0) ++start_[static_cast<std::size_t>(g) + 1];
        for (std::size_t g = 1; g < start_.size(); ++g) start_[g] += start_[g - 1];
        members_.resize(static_cast<std::size_t>(start_.back()));
        std::vector<int> next(start_.begin(), start_.end() - 1);
        for (int v = 1; v < vEnd; ++v) {
            const int g = group_[static_cast<std::size_t>(v)];
            if (g >= 0) members_[static_cast<std::size_t>(next[static_cast<std::size_t>(g)]++)] = v;
        }
        normals_.resize(static_cast<std::size_t>(groups));
    }

    int groupCount() const { return static_cast<int>(normals_.size()); }
    // The group of v, or -1 when no other vertex is at its place.
    int groupOf(int v) const { return group_.empty() ? -1 : group_[static_cast<std::size_t>(v)]; }
    int key(int v) const {
        const int g = groupOf(v);
        return g < 0 ? v : members_[static_cast<std::size_t>(start_[static_cast<std::size_t>(g)])];
    }
    // Whether pred holds for a vertex at v's place (v alone when none shares it).
    template <typename Pred>
    bool anyAt(int v, Pred&& pred) const {
        const int g = groupOf(v);
        if (g < 0) return pred(v);
        for (int k = start_[static_cast<std::size_t>(g)]; k < start_[static_cast<std::size_t>(g) + 1]; ++k)
            if (pred(members_[static_cast<std::size_t>(k)])) return true;
        return false;
    }
    IdList membersOf(int g) const {
        return IdList(members_.begin() + start_[static_cast<std::size_t>(g)],
                      members_.begin() + start_[static_cast<std::size_t>(g) + 1]);
    }
    Point3& normal(int g) { return normals_[static_cast<std::size_t>(g)]; }
    // The normal a corner at v takes as a surface vertex; null when it has none.
    const Point3* normalAt(const PolySoup& mesh, int v) const {
        const int g = groupOf(v);
        return g < 0 ? mesh.V(v).normal.get() : &normals_[static_cast<std::size_t>(g)];
    }

private:
    std::vector<int> group_;  // per vertex id; empty when no two vertices share a place
    std::vector<int> start_, members_;
    std::vector<Point3> normals_;
};

// The class and normal of each group, from the faces of all its members.
// Status -10 when the face lists could not be gathered.
int ClassifyGroups(const PolySoup& mesh, double ratio, CoincidentVertices& places, std::vector<signed char>& type) {
    const int groups = places.groupCount();
    int failed = 0;
#pragma omp parallel for schedule(static) reduction(| : failed) \
    num_threads(Vornmesh::TeamSize(groups, kParallelMinVertices / 2))
    for (int g = 0; g < groups; ++g) {
        try {
            const IdList members = places.membersOf(g);
            IdList faces;
            for (int v : members) faces.insert(faces.end(), mesh.V(v).faces.begin(), mesh.V(v).faces.end());
            std::sort(faces.begin(), faces.end());
            faces.erase(std::unique(faces.begin(), faces.end()), faces.end());
            double tensor[3][3];
            double values[3];
            signed char t = 0;
            if (VertexTensor::AreaWeightedTensor(mesh, faces, tensor))
                t = static_cast<signed char>(VertexTensor::Classify(tensor, ratio, values, nullptr));
            type[static_cast<std::size_t>(members.front())] = t;
            mesh.CalcCoincidentNormal(places.normal(g), members);
        } catch (const std::bad_alloc&) {
            failed = 1;
        }
    }
    return failed ? -10 : 0;
}

// A face's corners: the keys of their places, positions and the normals its
// patch takes there, the vertex normal at a surface vertex and the face's own
// normal elsewhere.
struct Corners {
    int keys[3];
    Point3 p[3];
    Point3 n[3];
    bool own[3];  // the normal is the face's own, so another face has another one
};

void CornerInput(const PolySoup& mesh, int face, const std::vector<signed char>& type,
                 const CoincidentVertices& places, Corners& c) {
    int count = 0, ids[4] = {0, 0, 0, 0};
    mesh.inq_F_V(face, count, ids);
    const PolyFace& f = mesh.F(face);
    const Point3 faceNormal = f.normal ? *f.normal : Point3{};
    for (int k = 0; k < 3; ++k) {
        const int key = places.key(ids[k]);
        const Point3* normal = places.normalAt(mesh, ids[k]);
        c.keys[k] = key;
        // The key's coordinates: its group's may differ in the sign of a zero.
        c.p[k] = mesh.V(key).point();
        c.own[k] = !(type[static_cast<std::size_t>(key)] == 1 && normal);
        c.n[k] = c.own[k] ? faceNormal : *normal;
    }
}

// Whether a face other than face has an edge from a's place to b's (b a key).
bool EdgeHasOtherFace(const PolySoup& mesh, const CoincidentVertices& places, int face, int a, int b) {
    return places.anyAt(a, [&](int v) {
        for (int f : mesh.V(v).faces) {
            if (f == face) continue;
            const PolyFace& r = mesh.F(f);
            for (int k = 0; k < r.cornerCount(); ++k)
                if (places.key(r.corners[k]) == b) return true;
        }
        return false;
    });
}

// The edges that are straight in every face that has them: where a face's
// own normal sits at an end, the curve of its neighbour would differ.
void StraightEdges(const PolySoup& mesh, const CoincidentVertices& places, int face, const Corners& c,
                   bool straight[3]) {
    for (int e = 0; e < 3; ++e) {
        const int a = NagataPatch::edgeEnds[e][0], b = NagataPatch::edgeEnds[e][1];
        straight[e] = (c.own[a] || c.own[b]) && EdgeHasOtherFace(mesh, places, face, c.keys[a], c.keys[b]);
    }
}

// Puts each edge's points into the face's grid. Every face of an edge samples
// it from its smaller key with the same arguments, so they all get the same
// bits and the output stays closed. Status -1 when an edge has a point that
// is not finite.
int ShareEdgePoints(const Corners& c, const bool straight[3], int ndiv, Point3* grid, Point3* edge) {
    for (int e = 0; e < 3; ++e) {
        const bool reversed = c.keys[NagataPatch::edgeEnds[e][1]] < c.keys[NagataPatch::edgeEnds[e][0]];
        const int lo = NagataPatch::edgeEnds[e][reversed ? 1 : 0], hi = NagataPatch::edgeEnds[e][reversed ? 0 : 1];
        if (NagataPatch::sampleEdge(c.p[lo], c.p[hi], c.n[lo], c.n[hi], straight[e], ndiv, edge) < 0) return -1;
        for (int k = 0; k <= ndiv; ++k)
            grid[NagataPatch::edgeGridIndex(e, reversed ? ndiv - k : k, ndiv)] = edge[k];
    }
    return 0;
}

}  // namespace

int NagataWrapper::subdiv(int ndiv, double sharpfeature, PolySoup& output) {
    Line("NagataWrapper subdiv");
    if (&output == &input_) {
        std::cerr << "NagataWrapper::subdiv ERROR the output mesh is the input mesh" << std::endl;
        return -2;
    }
    try {
        output.Clear();
        Line(Text(jp::kJpSubdivNdiv, ndiv));
        Line(Text(jp::kJpSubdivSharpFeature, sharpfeature));

        const double half = std::tan(sharpfeature * kPi / 360.0);
        const double ratio = 1.0 / (half * half) - 1.0;
        const long long F = input_.liveFaceCount();

        // Every count in 64 bits, and refused before anything is allocated when
        // the output faces could not be numbered.
        const long long perFace = static_cast<long long>(ndiv) * ndiv;
        if (ndiv < 1 || perFace > INT_MAX || F * perFace > static_cast<long long>(INT_MAX) - 1) {
            std::cerr << Text("NagataWrapper::subdiv ERROR ndiv= ", ndiv)
                      << (ndiv < 1 ? " is below 1" : " gives more faces than a mesh can number") << std::endl;
            return -1;
        }

        // Fresh caches: the vertex normals' fallbacks read the face caches.
        if (input_.UpdateFaceNormals() != 0 || input_.UpdateFaceAreas() != 0 ||
            input_.UpdateVertexNormals(3) != 0)
            return -10;

        // Each corner's class, from the tensor of its faces (read only, so the
        // vertices are classified in parallel), then the faces in walk order
        // with the normals their corners take.
        const int vEnd = input_.vertexTableSize();
        CoincidentVertices places(input_);
        std::vector<signed char> type(static_cast<std::size_t>(vEnd), 0);
#pragma omp parallel for schedule(static) num_threads(Vornmesh::TeamSize(vEnd, kParallelMinVertices / 2))
        for (int v = 1; v < vEnd; ++v) {
            if (places.groupOf(v) >= 0) continue;  // classified with its group
            double tensor[3][3];
            double values[3];
            if (VertexTensor::AreaWeightedTensor(input_, v, tensor))
                type[static_cast<std::size_t>(v)] =
                    static_cast<signed char>(VertexTensor::Classify(tensor, ratio, values, nullptr));
        }
        if (ClassifyGroups(input_, ratio, places, type) != 0) {
            ReportOutOfMemory("NagataWrapper::subdiv ERROR ", std::bad_alloc());
            return -10;
        }

        std::vector<int> faces;
        faces.reserve(static_cast<std::size_t>(F));
        for (int f = 0; input_.next_F(f) == 0;) faces.push_back(f);

        const std::size_t gridSize = NagataPatch::gridSize(ndiv);
        const std::size_t facesPerRound = std::max<std::size_t>(1, kPointsPerRound / gridSize);
        // Nothing per face is allocated for a mesh without faces.
        const std::size_t roundFaces = std::min(facesPerRound, faces.size());
        std::vector<Point3> grid(roundFaces * gridSize);
        std::vector<signed char> sampled(roundFaces);
        std::vector<int> local(roundFaces > 0 ? gridSize : 0);
        std::vector<std::uint32_t> hashes(local.size());
        const std::size_t edgePoints = static_cast<std::size_t>(ndiv) + 1;
        std::vector<Point3> edgeScratch;  // one edge's points per member of the team
        ExactPointIndex index(roundFaces > 0 ? static_cast<std::size_t>(F) * gridSize : 0);
        bool written[10] = {};

        long long t = 0;  // position of the face in the walk, from 1
        for (std::size_t first = 0; first < faces.size(); first += facesPerRound) {
            const long long n = static_cast<long long>(std::min(facesPerRound, faces.size() - first));
            const int team = Vornmesh::TeamSize(n * static_cast<long long>(gridSize),
                                                static_cast<long long>(kParallelMinPoints / 2));
            if (edgeScratch.size() < static_cast<std::size_t>(team) * edgePoints)
                edgeScratch.resize(static_cast<std::size_t>(team) * edgePoints);
            // Each face is sampled on its own; the points go into the mesh in
            // face order below, so the result does not depend on the team.
#pragma omp parallel for schedule(static) num_threads(team)
            for (long long k = 0; k < n; ++k) {
                const std::size_t at = first + static_cast<std::size_t>(k);
                Point3* points = grid.data() + static_cast<std::size_t>(k) * gridSize;
                Corners c;
                CornerInput(input_, faces[at], type, places, c);
                bool straight[3];
                StraightEdges(input_, places, faces[at], c, straight);
                int status = NagataPatch::sampleGridWithFallback(c.p, c.n, ndiv, points, straight, true);
                Point3* edge = edgeScratch.data() + static_cast<std::size_t>(omp_get_thread_num()) * edgePoints;
                if (status >= 0 && ShareEdgePoints(c, straight, ndiv, points, edge) < 0) status = -1;
                sampled[static_cast<std::size_t>(k)] = static_cast<signed char>(status);
            }

            for (long long k = 0; k < n; ++k) {
                ++t;
                for (int step = 1; step <= 9; ++step) {
                    if (written[step] || !(step * F / 10 < t)) continue;
                    written[step] = true;
                    Line(Text("/p:", step * 10) + jp::kJpSubdivDone);
                    break;
                }
                if (sampled[static_cast<std::size_t>(k)] < 0) continue;  // corners not finite

                const Point3* points = grid.data() + static_cast<std::size_t>(k) * gridSize;
                std::fill(local.begin(), local.end(), 0);
                for (std::size_t g = 0; g < gridSize; ++g) {
                    hashes[g] = ExactPointIndex::Hash(points[g]);
                    index.prefetch(hashes[g]);
                }
                for (int i = 0; i < ndiv; ++i) {
                    const int count = 2 * (ndiv - i) - 1;
                    for (int j = 0; j < count; ++j) {
                        int ids[3];
                        for (int c = 0; c < 3; ++c) {
                            // A grid point is looked up once per face: a second add_V
                            // of the same coordinates would find the same vertex.
                            const std::size_t g = NagataPatch::cornerGridIndex(i, j, c, ndiv);
                            int& id = local[g];
                            if (id == 0 && index.findOrAdd(points[g], hashes[g], output, id) != 0) return -10;
                            ids[c] = id;
                        }
                        int face = 0;
                        if (output.add_F(ids, 3, face, 0) == -10) return -10;
                    }
                }
            }
        }

        if (output.liveVertexCount() > 0) {
            // Free the index before the map takes its memory.
            index.release();
            if (output.RebuildPointMap() != 0) return -10;
            MergeTolerance() = 0.0;  // as the last add_V would have left it
        }

        Line(Text(jp::kJpSubdivFaceCount, output.liveFaceCount()));
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("NagataWrapper::subdiv ERROR ", e);
        return -10;
    }
}

}  // namespace Vornmesh
