// The contraction loop of the quadric decimation (link, normal, flatness and
// accuracy tests, contraction or requeue, the wall-clock limit, the report
// lines) and the micro-edge pre-pass.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <limits>
#include <locale>
#include <new>
#include <sstream>
#include <unordered_map>

#include "mesh/NearestPoint.h"
#include "mesh/PolyResultPoint.h"
#include "platform/JapaneseText.h"
#include "processing/PointOps.h"
#include "processing/QEMdecimate.h"
#include "processing/VertexTensor.h"

namespace Vornmesh {

using Vornqslim::Heapable;
using Vornqslim::QSlimEdge;

namespace {

using pointops::Cross;
using pointops::Dot;
using pointops::Sub;
inline bool SamePoint(const Point3& a, const Point3& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

struct AlreadyReported {};

// The skip list: keys refused since the last contraction. Only membership and
// the count are read, and it is emptied after every contraction, so emptying
// is a new generation instead of a sweep over the buckets.
class SkipSet {
public:
    bool contains(std::uint64_t key) const {
        auto it = seen_.find(key);
        return it != seen_.end() && it->second == generation_;
    }
    void insert(std::uint64_t key) {
        unsigned& g = seen_[key];
        if (g != generation_) {
            g = generation_;
            ++count_;
        }
    }
    void clear() {
        if (count_ == 0) return;
        count_ = 0;
        if (++generation_ == 0) {
            seen_.clear();
            generation_ = 1;
        }
    }
    std::size_t size() const { return count_; }

private:
    std::unordered_map<std::uint64_t, unsigned> seen_;
    unsigned generation_ = 1;
    std::size_t count_ = 0;
};

// The skip list's text key "b:a" names one ordered pair; the pair itself serves.
inline std::uint64_t SkipKey(const QSlimEdge& e) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(e.vertexB)) << 32) |
           static_cast<std::uint32_t>(e.vertexA);
}

// A command-line count computed in double, truncated and held inside int.
int TruncateToInt(double x) {
    if (std::isnan(x)) return 0;
    if (x >= 2147483647.0) return 2147483647;
    if (x <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(x);
}

double FaceQuality(const PolySoup& mesh, int f, double area) {
    const PolyFace& face = mesh.F(f);
    return TriangleQuality(mesh.V(face.corners[0]).point(), mesh.V(face.corners[1]).point(),
                           mesh.V(face.corners[2]).point(), area);
}

// Distance from p to one face, by the mesh library's nearest-point query over
// a list of faces (the list holding that face alone).
int DistanceToFace(const PolySoup& mesh, int face, const Point3& p, IdList& list, double& distance) {
    static const double kPair[2] = {0.01, 0.0002617993877991494};
    list.assign(1, face);
    PolyResultPoint result;
    NearestPointOfFaces(list, result, p, kPair, mesh);
    result.getDistance(&distance);
    return result.getStatus();
}

// Whether collapsing the edge (a, b) deletes this face of both: a triangle
// always, a quadrilateral when a and b are opposite corners.
bool DeletedByCollapse(const PolyFace& face, int a, int b) {
    if (face.isTriangle()) return true;
    int sa = -1, sb = -1;
    for (int k = 0; k < 4; ++k) {
        if (sa < 0 && face.corners[k] == a) sa = k;
        if (sb < 0 && face.corners[k] == b) sb = k;
    }
    return sa >= 0 && sb >= 0 && (sb - sa + 4) % 4 == 2;
}

enum Refusal { kPassed = 0, kLink, kNormal, kFlatFresh, kFlatKept, kDistance, kIsolated };

// How the faces around one vertex hang together: fans joined through edges at
// the vertex, edges at it with more than two faces, and whether an edge at it
// has one face (a border vertex).
struct FanShape {
    int fans = 0;
    int crowded = 0;
    bool border = false;
    // 0 for a manifold vertex; each further fan or crowded edge adds one.
    int fault() const { return fans + crowded - 1; }
};

struct FanScratch {
    std::vector<std::pair<int, int>> ends;  // (vertex next to the centre, index of the face)
    std::vector<int> parent;
};

int FanRoot(std::vector<int>& parent, int i) {
    while (parent[static_cast<std::size_t>(i)] != i) {
        int& p = parent[static_cast<std::size_t>(i)];
        p = parent[static_cast<std::size_t>(p)];
        i = p;
    }
    return i;
}

// The shape of faces around centre, each face holding centre or alias: with
// alias the removed end of a contraction, the shape its kept end would have.
FanShape ShapeOfFan(const PolySoup& mesh, const IdList& faces, int centre, int alias, FanScratch& s) {
    s.ends.clear();
    s.parent.resize(faces.size());
    for (std::size_t i = 0; i < faces.size(); ++i) {
        s.parent[i] = static_cast<int>(i);
        const PolyFace& f = mesh.F(faces[i]);
        const int c = NextVertexOfFace(f, centre) != 0 ? centre : alias;
        for (int u : {PrevVertexOfFace(f, c), NextVertexOfFace(f, c)}) {
            const int end = u == alias ? centre : u;
            s.ends.emplace_back(end, static_cast<int>(i));
        }
    }
    std::sort(s.ends.begin(), s.ends.end());
    FanShape shape;
    for (std::size_t i = 0; i < s.ends.size();) {
        std::size_t j = i + 1;
        for (; j < s.ends.size() && s.ends[j].first == s.ends[i].first; ++j) {
            const int r1 = FanRoot(s.parent, s.ends[i].second), r2 = FanRoot(s.parent, s.ends[j].second);
            if (r1 != r2) s.parent[static_cast<std::size_t>(std::max(r1, r2))] = std::min(r1, r2);
        }
        if (j - i == 1) shape.border = true;
        if (j - i > 2) ++shape.crowded;
        i = j;
    }
    for (std::size_t i = 0; i < faces.size(); ++i)
        if (FanRoot(s.parent, static_cast<int>(i)) == static_cast<int>(i)) ++shape.fans;
    return shape;
}

}  // namespace

struct QEMdecimate::Trial {
    QSlimEdge* e = nullptr;
    int a = 0, b = 0;
    Point3 pa, pb;
    bool active = false;
    bool moved = false;
    IdList onEdge, surviving;
    IdList Na, Nb, N, U, V;
    unsigned markA = 0;  // stamp of Na's members in inA_
    int commonCount = 0;   // neighbours a and b share
    int common[2] = {0, 0};  // the first two of them
    struct SavedNormal {
        int face;
        bool had;
        Point3 n;
    };
    std::vector<SavedNormal> normals;
    std::vector<std::pair<int, FaceAssignment>> faces;
    std::vector<std::pair<int, VertexAssignment>> vertices;
    IdList R, T, single;
    IdList orphans;  // unassigned corners that the contraction leaves without a face
    FanScratch fan;
    std::vector<std::pair<int, double>> volumes;  // (closed part, change of its volume)

    void start(QSlimEdge* edge) {
        e = edge;
        a = edge->vertexA;
        b = edge->vertexB;
        active = true;
        moved = false;
        normals.clear();
        faces.clear();
        vertices.clear();
        volumes.clear();
    }
};

void QEMdecimate::unlinkFromList(int v, QSlimEdge* e) {
    if (v <= 0 || v >= edgeLists.length) return;
    SizedDynArray<QSlimEdge*, 6>& list = edgeLists[v];
    for (int i = 0; i < list.fill; ++i)
        if (list.data[i] == e) {
            list.data[i] = list.data[list.fill - 1];
            --list.fill;
            return;
        }
}

void QEMdecimate::releaseEdge(QSlimEdge* e) {
    // Released records stay in the arena but are reachable from nowhere.
    unlinkFromList(e->vertexA, e);
    unlinkFromList(e->vertexB, e);
    heap.remove(e);
}

void QEMdecimate::gatherNeighbours(int v, IdList& out) {
    // Same members as adj_V_V, deduplicated by a stamp instead of a search.
    out.clear();
    const unsigned s = nextStamp();
    for (int f : mesh.V(v).faces) {
        const PolyFace& face = mesh.F(f);
        const int around[2] = {PrevVertexOfFace(face, v), NextVertexOfFace(face, v)};
        for (int u : around) {
            if (u == 0 || u == v) continue;
            if (stamp_[static_cast<std::size_t>(u)] == s) continue;
            stamp_[static_cast<std::size_t>(u)] = s;
            out.push_back(u);
        }
    }
}

void QEMdecimate::assignVertex(Trial& trial, int u, int face) {
    if (face <= 0 || face >= static_cast<int>(faceAssignments.size()) || u <= 0 ||
        u >= static_cast<int>(vertexAssignments.size()))
        return;
    FaceAssignment& fa = faceAssignments[static_cast<std::size_t>(face)];
    bool saved = false;
    for (const auto& s : trial.faces)
        if (s.first == face) {
            saved = true;
            break;
        }
    if (!saved) trial.faces.emplace_back(face, fa);
    if (!fa.vertices.empty() && fa.vertices[0] == 0) fa.vertices.erase(fa.vertices.begin());
    fa.vertices.push_back(u);
    VertexAssignment& va = vertexAssignments[static_cast<std::size_t>(u)];
    trial.vertices.emplace_back(u, va);
    va.face = face;
}

void QEMdecimate::undoTrial(Trial& trial) {
    if (!trial.active) return;
    if (trial.moved) {
        PolyVertex& va = mesh.V(trial.a);
        PolyVertex& vb = mesh.V(trial.b);
        va.x = trial.pa.x, va.y = trial.pa.y, va.z = trial.pa.z;
        vb.x = trial.pb.x, vb.y = trial.pb.y, vb.z = trial.pb.z;
        trial.moved = false;
    }
    for (const auto& s : trial.normals) {
        PolyFace& f = mesh.F(s.face);
        if (s.had)
            *f.normal = s.n;
        else
            f.normal.reset();
    }
    trial.normals.clear();
    // Latest copies first, so the oldest copy of a record is what stays.
    for (auto it = trial.faces.rbegin(); it != trial.faces.rend(); ++it)
        faceAssignments[static_cast<std::size_t>(it->first)] = it->second;
    for (auto it = trial.vertices.rbegin(); it != trial.vertices.rend(); ++it)
        vertexAssignments[static_cast<std::size_t>(it->first)] = it->second;
    trial.faces.clear();
    trial.vertices.clear();
    trial.active = false;
}

bool QEMdecimate::accuracyTest(Trial& trial, double accuracy, bool exact) {
    const int a = trial.a, b = trial.b;
    const Point3 t = trial.e->target;
    IdList& V = trial.V;
    IdList& U = trial.U;
    V.clear();
    U.clear();
    trial.orphans.clear();
    auto isOnEdge = [&](int f) { return std::binary_search(trial.onEdge.begin(), trial.onEdge.end(), f); };
    const int nVA = static_cast<int>(vertexAssignments.size());
    const int nFA = static_cast<int>(faceAssignments.size());
    if (exact) {
        if (a < nVA && vertexAssignments[static_cast<std::size_t>(a)].face == 0) V.push_back(a);
        if (b < nVA && vertexAssignments[static_cast<std::size_t>(b)].face == 0) V.push_back(b);
        for (const IdList* list : {&trial.surviving, &trial.onEdge})
            for (int f : *list) {
                if (f >= nFA) continue;
                FaceAssignment& fa = faceAssignments[static_cast<std::size_t>(f)];
                if (!fa.vertices.empty() && fa.vertices[0] == 0) continue;
                V.insert(V.end(), fa.vertices.begin(), fa.vertices.end());
                trial.faces.emplace_back(f, fa);
                fa.vertices.assign(1, 0);
            }
        for (int f : trial.onEdge) {
            const PolyFace& face = mesh.F(f);
            for (int k = 0; k < face.cornerCount(); ++k)
                if (face.corners[k] != a && face.corners[k] != b) U.push_back(face.corners[k]);
        }
        std::sort(V.begin(), V.end());
        V.erase(std::unique(V.begin(), V.end()), V.end());
        // A corner whose faces all lie on the edge drops out of the mesh with
        // them; unassigned, it would never be tested again.
        for (int c : U) {
            if (c >= nVA || vertexAssignments[static_cast<std::size_t>(c)].face != 0) continue;
            const IdList& faces = mesh.V(c).faces;
            if (std::all_of(faces.begin(), faces.end(), isOnEdge)) trial.orphans.push_back(c);
        }
        std::sort(trial.orphans.begin(), trial.orphans.end());
        trial.orphans.erase(std::unique(trial.orphans.begin(), trial.orphans.end()), trial.orphans.end());
    } else {
        V.push_back(a);
        V.push_back(b);
    }

    const Point3 e = Sub(trial.pb, trial.pa);
    const double len = std::sqrt(Dot(e, e));
    const Point3 d{e.x / len, e.y / len, e.z / len};
    const Point3 c = Cross(d, Sub(t, trial.pa));
    const double h = Dot(c, c) / len;
    // With the target too far from the old edge no face can pass.
    const bool hPasses = accuracy > h;

    for (int u : V) {
        if (u <= 0 || u >= static_cast<int>(reference.size())) return false;
        const Point3 p = reference[static_cast<std::size_t>(u)];
        // With nothing left to assign it to, a vertex at the target would drop out.
        if (SamePoint(p, t) && !(exact && trial.surviving.empty())) {
            if (exact) assignVertex(trial, u, trial.surviving[0]);
            continue;
        }
        if (!hPasses) return false;
        const Point3 pt = Sub(p, t);
        int w = 0;
        double best = -std::numeric_limits<double>::infinity();
        for (int m : trial.N) {
            const Point3 dir = Sub(mesh.V(m).point(), t);
            const double l = std::sqrt(Dot(dir, dir));
            // A neighbour at the target gives no direction and is never the best.
            if (!(l > 0.0)) continue;
            const double dot = Dot(dir, pt) / l;
            if (dot > best) {
                best = dot;
                w = m;
            }
        }
        if (w == 0) return false;
        IdList& R = trial.R;
        if (std::find(U.begin(), U.end(), w) != U.end()) {
            R = mesh.FacesOfEdge(w, a);
            trial.T = mesh.FacesOfEdge(w, b);
            const IdList& T = trial.T;
            if (T.size() == 2) {
                auto it0 = std::find(R.begin(), R.end(), T[0]);
                if (it0 != R.end()) {
                    R.erase(it0);
                    R.push_back(T[1]);
                } else {
                    auto it1 = std::find(R.begin(), R.end(), T[1]);
                    if (it1 != R.end()) R.erase(it1);
                    R.push_back(T[0]);
                }
            } else if (!T.empty() && std::find(R.begin(), R.end(), T[0]) == R.end()) {
                R.push_back(T[0]);
            }
        } else {
            R = mesh.FacesOfEdge(a, w);
            if (R.empty()) R = mesh.FacesOfEdge(b, w);
        }
        // Faces on the contracted edge vanish with it: a vertex assigned to one
        // would drop out of every later test.
        R.erase(std::remove_if(R.begin(), R.end(), isOnEdge), R.end());
        bool passed = false;
        for (int s : R) {
            double distance = 1.0;
            const int status = DistanceToFace(mesh, s, p, trial.single, distance);
            if (status == 0 && accuracy > distance) {
                passed = true;
                if (exact) assignVertex(trial, u, s);
                break;
            }
        }
        if (!passed) return false;
    }
    // An orphan goes to the nearest face around the kept vertex.
    for (int u : trial.orphans) {
        if (u <= 0 || u >= static_cast<int>(reference.size()) || !hPasses) return false;
        const Point3 p = reference[static_cast<std::size_t>(u)];
        int nearest = 0;
        double least = accuracy;
        for (int s : trial.surviving) {
            double distance = 1.0;
            if (DistanceToFace(mesh, s, p, trial.single, distance) == 0 && distance < least) {
                least = distance;
                nearest = s;
            }
        }
        if (nearest == 0) return false;
        assignVertex(trial, u, nearest);
    }
    return true;
}

void QEMdecimate::splitFaces(Trial& trial) {
    // The faces of both ends, ascending: those of both lie on the edge.
    const IdList& Fa = mesh.V(trial.a).faces;
    const IdList& Fb = mesh.V(trial.b).faces;
    trial.onEdge.clear();
    trial.surviving.clear();
    std::size_t i = 0, j = 0;
    while (i < Fa.size() || j < Fb.size()) {
        if (j == Fb.size() || (i < Fa.size() && Fa[i] < Fb[j])) {
            trial.surviving.push_back(Fa[i++]);
        } else if (i == Fa.size() || Fb[j] < Fa[i]) {
            trial.surviving.push_back(Fb[j++]);
        } else {
            trial.onEdge.push_back(Fb[j]);
            ++i;
            ++j;
        }
    }
}

void QEMdecimate::findCommonNeighbours(Trial& trial) {
    gatherNeighbours(trial.a, trial.Na);
    trial.markA = stampValue_;
    gatherNeighbours(trial.b, trial.Nb);
    // Gathering Nb restamped the common members: Na keeps a mark of its own.
    for (int u : trial.Na) inA_[static_cast<std::size_t>(u)] = trial.markA;
    int common = 0;
    for (int u : trial.Nb)
        if (inA_[static_cast<std::size_t>(u)] == trial.markA) {
            if (common < 2) trial.common[common] = u;
            ++common;
        }
    trial.commonCount = common;
}

bool QEMdecimate::wouldZip(const Trial& trial) const {
    // A border edge whose ends have a common neighbour besides the third
    // corner of its face: contracting it closes a hole of three edges, or joins
    // two parts that touch at both ends.
    if (trial.onEdge.size() != 1 || trial.commonCount == 0) return false;
    if (trial.commonCount > 2) return true;
    const PolyFace& face = mesh.F(trial.onEdge[0]);
    for (int k = 0; k < trial.commonCount; ++k) {
        bool corner = false;
        for (int j = 0; j < face.cornerCount(); ++j) corner = corner || face.corners[j] == trial.common[k];
        if (!corner) return true;
    }
    return false;
}

bool QEMdecimate::wouldTurnInsideOut(Trial& trial) {
    // Each step may turn its faces only a little while a closed part folds
    // over step by step; its signed volume tells when it would pass zero.
    trial.volumes.clear();
    if (!watchVolumes_) return false;
    const int a = trial.a, b = trial.b;
    const int parts = static_cast<int>(partOf_.size());
    // Nearly always every face is of one part: its change is summed apart.
    int main = -1;
    double mainChange = 0.0;
    auto add = [&](int p, double d) {
        if (p == main) {
            mainChange += d;
            return;
        }
        if (main < 0) {
            main = p;
            mainChange = d;
            return;
        }
        for (auto& v : trial.volumes)
            if (v.first == p) {
                v.second += d;
                return;
            }
        trial.volumes.emplace_back(p, d);
    };
    auto watched = [&](int f) {
        const int p = f < parts ? partOf_[static_cast<std::size_t>(f)] : -1;
        return p >= 0 && partSign_[static_cast<std::size_t>(p)] != 0 ? p : -1;
    };
    // The change is taken about the target, where every face left has a
    // corner: only the faces as they stood count. A triangle whose corner
    // moved from P by d spanned -d . C with the target, C = 2 area normal its
    // vector from the caches of its old place.
    const Point3 t = trial.e->target;
    const Point3 da = Sub(t, trial.pa), db = Sub(t, trial.pb);
    auto exact = [&](const PolyFace& face, bool gone) {
        const double before = FaceVolume6(mesh, face, t, a, trial.pa, b, trial.pb);
        return (gone ? 0.0 : FaceVolume6(mesh, face, t)) - before;
    };
    auto hasCorner = [](const PolyFace& face, int v) {
        return face.corners[0] == v || face.corners[1] == v || face.corners[2] == v;
    };
    for (const auto& saved : trial.normals) {
        const int p = watched(saved.face);
        if (p < 0) continue;
        const PolyFace& face = mesh.F(saved.face);
        if (face.isTriangle() && face.area && Dot(saved.n, saved.n) > 0.25)
            add(p, 2.0 * *face.area * Dot(hasCorner(face, a) ? da : db, saved.n));
        else
            add(p, exact(face, false));
    }
    for (int f : trial.onEdge) {
        const int p = watched(f);
        if (p < 0) continue;
        const PolyFace& face = mesh.F(f);
        if (face.isTriangle() && face.normal && face.area && Dot(*face.normal, *face.normal) > 0.25)
            add(p, 2.0 * *face.area * Dot(da, *face.normal));  // a was one of its corners
        else
            add(p, exact(face, DeletedByCollapse(face, a, b)));
    }
    if (main >= 0) trial.volumes.emplace_back(main, mainChange);
    for (const auto& v : trial.volumes) {
        const std::size_t p = static_cast<std::size_t>(v.first);
        if (partSign_[p] * (partVolume_[p] + v.second) <= partZero_[p]) return true;
    }
    return false;
}

bool QEMdecimate::microCollapseRefused(Trial& trial, int kept, int removed) {
    // The loop's link and part rules. They read the faces alone, so they need
    // nothing of init's set-up, which runs after this pass.
    trial.a = kept;
    trial.b = removed;
    splitFaces(trial);
    findCommonNeighbours(trial);
    return trial.commonCount > 2 || wouldZip(trial) || wouldPinch(trial) || wouldDegenerate(trial);
}

void QEMdecimate::countDeleted(const IdList& deleted) {
    for (int f : deleted)
        if (f < static_cast<int>(partOf_.size()) && partOf_[static_cast<std::size_t>(f)] >= 0)
            --partFaces_[static_cast<std::size_t>(partOf_[static_cast<std::size_t>(f)])];
}

bool QEMdecimate::wouldPinch(Trial& trial) {
    // The link condition beyond the count of common neighbours: an inner edge
    // between two border vertices joins two stretches of border at one vertex,
    // and the kept vertex may not end with more fans, or edges of more than two
    // faces, than the worse of its two ends had.
    const int a = trial.a, b = trial.b;
    FanScratch& s = trial.fan;
    const int merged = ShapeOfFan(mesh, trial.surviving, a, b, s).fault();
    const bool innerEdge = trial.onEdge.size() != 1;
    if (merged <= 0 && !innerEdge) return false;
    const FanShape sa = ShapeOfFan(mesh, mesh.V(a).faces, a, a, s);
    if (merged <= 0 && !sa.border) return false;
    const FanShape sb = ShapeOfFan(mesh, mesh.V(b).faces, b, b, s);
    if (innerEdge && sa.border && sb.border) return true;
    return merged > std::max({0, sa.fault(), sb.fault()});
}

bool QEMdecimate::wouldDegenerate(const Trial& trial) const {
    // Two common neighbours pass the link test, yet where they and the two
    // ends are a tetrahedron's corners the contraction leaves its two other
    // faces back to back, and the next one would delete both: a part
    // flattened, then gone.
    const int a = trial.a, b = trial.b;
    if (trial.commonCount == 2) {
        const int c = trial.common[0], d = trial.common[1];
        // A face on the edge holds a, b and one corner more, so a triangle of an
        // end that holds both c and d is (end, c, d).
        auto onCD = [&](int end) {
            for (int f : mesh.V(end).faces) {
                const PolyFace& face = mesh.F(f);
                const int* k = face.corners;
                if (face.isTriangle() && (k[0] == c || k[1] == c || k[2] == c) && (k[0] == d || k[1] == d || k[2] == d))
                    return true;
            }
            return false;
        };
        if (onCD(a) && onCD(b)) return true;
    }
    // The faces on the edge go with it: their parts must keep their least.
    const int onEdge = static_cast<int>(trial.onEdge.size());
    const int parts = static_cast<int>(partOf_.size());
    bool small = false;  // a part that could fall below its least, by the count alone
    for (int f : trial.onEdge) {
        const int p = f < parts ? partOf_[static_cast<std::size_t>(f)] : -1;
        if (p >= 0 && partFaces_[static_cast<std::size_t>(p)] - onEdge < partLeast_[static_cast<std::size_t>(p)])
            small = true;
    }
    if (!small) return false;
    for (int f : trial.onEdge) {
        if (!DeletedByCollapse(mesh.F(f), a, b) || f >= parts) continue;
        const int p = partOf_[static_cast<std::size_t>(f)];
        if (p < 0) continue;
        int lost = 0;
        for (int g : trial.onEdge)
            if (g < parts && partOf_[static_cast<std::size_t>(g)] == p && DeletedByCollapse(mesh.F(g), a, b))
                ++lost;
        if (partFaces_[static_cast<std::size_t>(p)] - lost < partLeast_[static_cast<std::size_t>(p)]) return true;
    }
    return false;
}

int QEMdecimate::contract(Trial& trial) {
    QSlimEdge* e = trial.e;
    const int a = trial.a, b = trial.b;
    quadrics[a] += quadrics[b];
    SizedDynArray<QSlimEdge*, 6>& bl = edgeLists[b];
    for (int i = 0; i < bl.fill; ++i) {
        QSlimEdge* s = bl.data[i];
        const int o = s->vertexA == b ? s->vertexB : s->vertexA;
        const bool neighbourOfA = inA_[static_cast<std::size_t>(o)] == trial.markA;
        if (o != a && !neighbourOfA) {
            s->vertexA = a;
            s->vertexB = o;
            edgeLists[a].add(s);
        } else {
            // e itself, or a record that would duplicate an edge of a.
            unlinkFromList(o, s);
            heap.remove(s);
        }
    }
    bl.fill = 0;
    PolyVertex& va = mesh.V(a);
    va.x = e->target.x, va.y = e->target.y, va.z = e->target.z;
    IdList changed, deleted;
    if (mesh.CollapseTriangleEdge(a, b, changed, deleted) == -10) throw AlreadyReported{};
    countDeleted(deleted);
    for (const auto& v : trial.volumes) partVolume_[static_cast<std::size_t>(v.first)] += v.second;
    trial.moved = false;
    trial.active = false;
    // The faces that moved keep their trial normals; their areas follow.
    for (int f : trial.surviving)
        if (mesh.chk_F(f)) {
            double area = 0.0;
            mesh.inq_F_A(f, area, true);
        }
    SizedDynArray<QSlimEdge*, 6>& al = edgeLists[a];
    for (int i = 0; i < al.fill; ++i) computeTarget(*al.data[i]);
    trial.faces.clear();
    trial.vertices.clear();
    trial.normals.clear();
    return 0;
}

void QEMdecimate::timeLimitReport(int faces, int F0, const char* counters) {
    std::cout << jp::kJpQemTimeLimit << '\n'
              << (100.0 - 100.0 * faces / F0) << jp::kJpQemReducedTo << '\n';
    if (heap.size() > 0) {
        Heapable* top = heap.extract();
        const double last = top->key;
        std::cout << jp::kJpQemLastCost << last << '\n';
        heap.insert(top);
        double m = -LargestCost;
        long long behind = 0;
        while (Heapable* item = heap.extract()) {
            if (item->key < m) m = item->key;
            if (item->key < last) ++behind;
        }
        std::cout << jp::kJpQemMin << m << '\n' << jp::kJpQemBehindLast << behind << '\n';
    }
    std::cout << counters << std::flush;
}

int QEMdecimate::decimate(double percentage, double accuracy, double exact, double chkFlat, std::int64_t timeLimit) {
    Trial trial;
    auto finish = [&]() {
        // Vertices moved: the point map must find them where they are now (this
        // also drops a cached face tree, which no longer describes the mesh).
        return mesh.RebuildPointMap();
    };
    try {
        {
            std::ostringstream line;
            line.imbue(std::locale::classic());
            line << "Enter QEMdecimate::decimate target percentage=" << percentage << " target num=" << 0
                 << " accuracy=" << accuracy << " exact=" << exact << " chkFlat=" << chkFlat
                 << " timeLimit=" << timeLimit << '\n';
            std::cout << line.str() << std::flush;
        }
        const int F0 = mesh.liveFaceCount();
        const int removal = TruncateToInt(percentage / 100.0 * F0);
        const int target = TruncateToInt(static_cast<double>(F0) - static_cast<double>(removal));
        const unsigned utarget = static_cast<unsigned>(target);

        lowestKey = -LargestCost;
        const std::int64_t start = readClock();
        const std::int64_t frequency = clockFrequency > 0 ? clockFrequency : 1;
        int counts[7] = {0, 0, 0, 0, 0, 0, 0};
        int skipped = 0, iterations = 0, steps = 0, status = 0;

        std::cout << jp::kJpQemOptimalCount << OptimalPlacementCount << jp::kJpQemIndefiniteCount
                  << IndefinitePlacementCount << jp::kJpQemMidpointCount << MidpointPlacementCount << '\n'
                  << jp::kJpQemBoundaryCount << BoundaryEdgeCount << '\n'
                  << jp::kJpQemLeastCost << -LargestCost << '\n'
                  << jp::kJpQemEdgeCount << heap.size() << '\n'
                  << jp::kJpQemEvalRun << std::endl;

        if (static_cast<int>(stamp_.size()) < mesh.vertexTableSize())
            stamp_.resize(static_cast<std::size_t>(mesh.vertexTableSize()), 0u);
        const int slots = quadrics.length;
        const bool testFlat = chkFlat != 0.0;
        const bool testAccuracy = accuracy != 0.0;
        const bool exactOne = exact == 1.0;
        SkipSet skip;
        if (inA_.size() < stamp_.size()) inA_.resize(stamp_.size(), 0u);

        auto countersLine = [&]() {
            std::ostringstream s;
            s.imbue(std::locale::classic());
            s << jp::kJpQemLink << counts[kLink] << jp::kJpQemNormal << counts[kNormal] << jp::kJpQemFlatFresh
              << counts[kFlatFresh] << jp::kJpQemFlatKept << counts[kFlatKept] << jp::kJpQemDistance
              << counts[kDistance] << jp::kJpQemSkipped << skipped << jp::kJpQemIsolated << counts[kIsolated]
              << jp::kJpQemIterations << iterations << '\n';
            return s.str();
        };

        for (;;) {
            const int faces = mesh.liveFaceCount();
            if (static_cast<unsigned>(faces) <= utarget) break;
            if (timeLimit != 0) {
                const std::int64_t elapsed = (readClock() - start) / frequency;
                if (elapsed > timeLimit) {
                    timeLimitReport(faces, F0, countersLine().c_str());
                    const int rebuilt = finish();
                    return rebuilt < 0 ? rebuilt : 0;
                }
            }
            ++iterations;
            QSlimEdge* e = static_cast<QSlimEdge*>(heap.extract());
            if (!e) break;
            if (skip.size() == static_cast<std::size_t>(heap.size()) + 1) break;
            const std::uint64_t key = SkipKey(*e);
            if (skip.contains(key)) {
                requeueAtBack(*e);
                ++skipped;
                continue;
            }
            const int a = e->vertexA, b = e->vertexB;
            if (!mesh.chk_V(a) || !mesh.chk_V(b) || a >= slots || b >= slots || a == b) {
                releaseEdge(e);
                continue;
            }
            ++steps;
            trial.start(e);

            Refusal refusal = kPassed;
            if (mesh.V(a).faces.empty() && mesh.V(b).faces.empty()) refusal = kIsolated;

            double onEdgeMin = 1.0;
            bool flatEdge = false;
            if (refusal == kPassed) {
                splitFaces(trial);
                if (testFlat)
                    for (int f : trial.onEdge) {
                        double area = 0.0;
                        mesh.inq_F_A(f, area, true);
                        const double q = FaceQuality(mesh, f, area);
                        if (q < onEdgeMin) onEdgeMin = q;
                        if (q < e->flatThreshold) flatEdge = true;
                    }

                findCommonNeighbours(trial);
                if (testAccuracy) {
                    trial.N = trial.Na;
                    trial.N.insert(trial.N.end(), trial.Nb.begin(), trial.Nb.end());
                    std::sort(trial.N.begin(), trial.N.end());
                    trial.N.erase(std::unique(trial.N.begin(), trial.N.end()), trial.N.end());
                    trial.N.erase(std::remove_if(trial.N.begin(), trial.N.end(),
                                                 [&](int m) { return m == a || m == b; }),
                                  trial.N.end());
                }
                if (trial.commonCount > 2) refusal = kLink;
            }

            if (refusal == kPassed) {
                trial.pa = mesh.V(a).point();
                trial.pb = mesh.V(b).point();
                // Every face has its normal cached since init; one that lost it
                // gets it here, before anything moves.
                for (int f : trial.surviving)
                    if (!mesh.F(f).normal) {
                        Point3 n;
                        mesh.inq_F_N(n, f, false);
                    }
                PolyVertex& va = mesh.V(a);
                PolyVertex& vb = mesh.V(b);
                va.x = vb.x = e->target.x;
                va.y = vb.y = e->target.y;
                va.z = vb.z = e->target.z;
                trial.moved = true;
                for (int f : trial.surviving) {
                    const Point3 n = *mesh.F(f).normal;
                    trial.normals.push_back({f, true, n});
                    Point3 n2;
                    mesh.inq_F_N(n2, f, true);
                    if (Dot(n, n2) < 0.9 || std::sqrt(Dot(n2, n2)) <= 1e-6) {
                        refusal = kNormal;
                        break;
                    }
                }
            }

            if (refusal == kPassed && testFlat) {
                if (!flatEdge) {
                    for (int f : trial.surviving)
                        if (FaceQuality(mesh, f, mesh.CalcFaceArea(f, true)) < e->flatThreshold) {
                            e->flatThreshold = 0.01;
                            refusal = kFlatFresh;
                            break;
                        }
                } else {
                    double survivingMin = 1.0;
                    for (int f : trial.surviving) {
                        const double q = FaceQuality(mesh, f, mesh.CalcFaceArea(f, true));
                        if (q < survivingMin) survivingMin = q;
                    }
                    if (onEdgeMin > survivingMin) {
                        e->flatThreshold = 0.01;
                        refusal = kFlatKept;
                    }
                }
            }

            if (refusal == kPassed && testAccuracy && !accuracyTest(trial, accuracy, exactOne)) refusal = kDistance;
            // Last, so that only a contraction every other test accepts pays for it.
            if (refusal == kPassed && (wouldZip(trial) || wouldPinch(trial) || wouldDegenerate(trial)))
                refusal = kLink;
            // A part turned inside out is a flip of its faces, as the normal test counts them.
            if (refusal == kPassed && wouldTurnInsideOut(trial)) refusal = kNormal;

            if (refusal != kPassed) {
                undoTrial(trial);
                ++counts[refusal];
                requeueAtBack(*e);
                skip.insert(key);
                continue;
            }

            contract(trial);
            skip.clear();
        }

        std::cout << countersLine();
        const int faces = mesh.liveFaceCount();
        if (static_cast<unsigned>(faces) > utarget) {
            status = 1;
            std::ostringstream s;
            s.imbue(std::locale::classic());
            s << (100.0 - 100.0 * faces / F0) << jp::kJpQemShortOf << percentage << jp::kJpQemShortOfEnd << '\n';
            std::cout << s.str();
        }
        const int rebuilt = finish();
        if (rebuilt < 0) status = rebuilt;
        std::ostringstream line;
        line.imbue(std::locale::classic());
        line << "Exit QEMdecimate::decimate number of steps= " << steps << ", number of faces="
             << mesh.liveFaceCount() << ", vertices= " << mesh.liveVertexCount() << ", status= " << status << '\n';
        std::cout << line.str() << std::flush;
        return status;
    } catch (const AlreadyReported&) {
        undoTrial(trial);
        finish();
        return -10;
    } catch (const std::bad_alloc& e) {
        undoTrial(trial);
        ReportOutOfMemory("QEMdecimate::decimate ERROR ", e);
        finish();
        return -10;
    }
}

int QEMdecimate::removeMicroTriangle(double percentage, double featureAngle) {
    {
        std::ostringstream line;
        line.imbue(std::locale::classic());
        line << "Enter QEMdecimate::removeMicroTriangle percentage=" << percentage << '\n';
        std::cout << line.str() << std::flush;
    }
    const int Nv = mesh.liveVertexCount();
    const int budget = TruncateToInt(percentage / 100.0 * Nv);
    const int limit = TruncateToInt(budget * 0.01);
    int count = 0;

    std::vector<Edge> E;
    mesh.CollectEdges(E, 0);
    double sum = 0.0;
    for (const Edge& e : E) sum += PointDistance(mesh.V(e.first).point(), mesh.V(e.second).point());
    const double mean = sum / static_cast<double>(E.size());

    mesh.UpdateFaceNormals();
    mesh.UpdateVertexNormals(3);
    const double k = std::tan(featureAngle * 3.141592653589793 / 180.0 / 2.0);
    const double ratio = 1.0 / (k * k) - 1.0;

    IdList faces, changed, deleted;
    // The parts are found when the first edge would collapse: most meshes have none.
    bool partsKnown = false;
    Trial trial;
    if (static_cast<int>(stamp_.size()) < mesh.vertexTableSize())
        stamp_.resize(static_cast<std::size_t>(mesh.vertexTableSize()), 0u);
    if (inA_.size() < stamp_.size()) inA_.resize(stamp_.size(), 0u);
    for (const Edge& edge : E) {
        const int t = edge.first, u = edge.second;
        if (t == u) {
            if (!mesh.chk_V(t)) continue;
            faces = mesh.V(t).faces;
            deleted.clear();
            for (int f : faces) {
                if (!mesh.chk_F(f)) continue;
                const int* c = mesh.F(f).corners;
                if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) {
                    mesh.del_F(f);
                    deleted.push_back(f);
                }
            }
            if (partsKnown) countDeleted(deleted);
            continue;
        }
        if (!mesh.chk_V(t) || !mesh.chk_V(u)) continue;
        if (mesh.V(t).faces.empty() || mesh.V(u).faces.empty()) continue;
        if (!(PointDistance(mesh.V(t).point(), mesh.V(u).point()) < mean / 100.0) || count >= limit) continue;
        const int typeT = VertexTensor(mesh, t, ratio).type;
        const int typeU = VertexTensor(mesh, u, ratio).type;
        if (typeT == 0 || typeU == 0) continue;
        int kept = 0, removed = 0;
        if (typeT == 1) {
            kept = u;
            removed = t;
        } else if (typeU == 1) {
            kept = t;
            removed = u;
        } else {
            continue;
        }
        if (!partsKnown) {
            collectParts(E);
            partsKnown = true;
        }
        if (microCollapseRefused(trial, kept, removed)) continue;
        mesh.CollapseTriangleEdge(kept, removed, changed, deleted);
        countDeleted(deleted);
        ++count;
    }
    mesh.CollectEdges(edgeSet, 0);
    return 0;
}

}  // namespace Vornmesh
