// Decimation set-up: per-vertex quadrics with boundary and feature weighting,
// the candidate contractions with their targets and costs, and the requeue of
// a refused candidate behind every other.
#include "processing/QEMdecimate.h"

#include <algorithm>
#include <chrono>
#include <cfloat>
#include <climits>
#include <cmath>
#include <iostream>
#include <limits>
#include <locale>
#include <new>
#include <sstream>
#include <utility>

#include "mesh/SymEigen3.h"
#include "platform/JapaneseText.h"
#include "processing/PointOps.h"
#include "processing/VertexTensor.h"

namespace Vornmesh {

int OptimalPlacementCount = 0;
int IndefinitePlacementCount = 0;
int MidpointPlacementCount = 0;
int BoundaryEdgeCount = 0;
double LargestCost = 0.0;

using Vornqslim::QSlimEdge;
using Vornqslim::Quadric3;

namespace {

using pointops::Cross;
using pointops::Dot;
using pointops::Sub;

// An out-of-memory status of a mesh operation that has already written its line.
struct AlreadyReported {};

inline void Check(int status) {
    if (status == -10) throw AlreadyReported{};
}

// Integer power by repeated squaring; a negative exponent gives the reciprocal.
double IntegerPower(double base, int exponent) {
    long long e = exponent < 0 ? -static_cast<long long>(exponent) : exponent;
    double result = 1.0;
    double b = base;
    while (e > 0) {
        if (e & 1) result *= b;
        b *= b;
        e >>= 1;
    }
    return exponent < 0 ? 1.0 / result : result;
}

// Truncation of a command-line double to int within [lo, hi]; NaN gives fallback.
int ClampToInt(double x, int lo, int hi, int fallback) {
    if (std::isnan(x)) return fallback;
    if (x <= static_cast<double>(lo)) return lo;
    if (x >= static_cast<double>(hi)) return hi;
    return static_cast<int>(x);
}

// A weight of 10^100 already dwarfs every plane quadric; beyond it costs overflow.
constexpr int kMaxExponent = 100;

}  // namespace

std::int64_t DecimationClockTicks() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

double TriangleQuality(const Point3& p0, const Point3& p1, const Point3& p2, double value) {
    const Point3 e[3] = {Sub(p1, p0), Sub(p2, p1), Sub(p0, p2)};
    double q = 0.0;
    for (int k = 0; k < 3; ++k) {
        const double l2 = Dot(e[k], e[k]);
        const double r = l2 == 0.0 ? 0.0 : value / l2;
        if (k == 0 || r < q) q = r;
    }
    return q;
}

double FaceVolume6(const PolySoup& mesh, const PolyFace& face, const Point3& o, int a, const Point3& pa, int b,
                   const Point3& pb) {
    Point3 p[4];
    const int n = face.cornerCount();
    for (int k = 0; k < n; ++k) {
        const int c = face.corners[k];
        p[k] = c == a ? pa : c == b ? pb : mesh.V(c).point();
    }
    double v = pointops::TetraVolume6(o, p[0], p[1], p[2]);
    if (n == 4) v += pointops::TetraVolume6(o, p[0], p[2], p[3]);
    return v;
}

QEMdecimate::QEMdecimate(PolySoup& m)
    : mesh(m),
      quadrics(m.vertexTableSize()),
      edgeLists(m.vertexTableSize()),
      vertexAssignments(static_cast<std::size_t>(m.vertexTableSize())),
      faceAssignments(static_cast<std::size_t>(m.faceTableSize())),
      reference(static_cast<std::size_t>(m.vertexTableSize())),
      stamp_(static_cast<std::size_t>(m.vertexTableSize()), 0u) {
    for (int v = 1; v < m.vertexTableSize(); ++v) reference[static_cast<std::size_t>(v)] = m.V(v).point();
}

QEMdecimate::~QEMdecimate() = default;

unsigned QEMdecimate::nextStamp() {
    if (++stampValue_ == 0) {
        std::fill(stamp_.begin(), stamp_.end(), 0u);
        std::fill(inA_.begin(), inA_.end(), 0u);
        stampValue_ = 1;
    }
    return stampValue_;
}

int QEMdecimate::commonFaces(int a, int b, int& first) const {
    const IdList& fa = mesh.V(a).faces;
    const IdList& fb = mesh.V(b).faces;
    int n = 0;
    first = 0;
    std::size_t i = 0, j = 0;
    while (i < fa.size() && j < fb.size()) {
        if (fa[i] < fb[j])
            ++i;
        else if (fb[j] < fa[i])
            ++j;
        else {
            if (n == 0) first = fa[i];
            ++n;
            ++i;
            ++j;
        }
    }
    return n;
}

int QEMdecimate::init(const double prm[5], double accuracy) {
    try {
        {
            std::ostringstream line;
            line.imbue(std::locale::classic());
            line << "Enter QEMdecimate::init, boundary_weight=" << prm[0] << ", prm[1]=" << prm[1]
                 << ", prm[2]=" << prm[2] << ", prm[3]=" << prm[3] << ", prm[4]=" << prm[4] << "\n\n";
            std::cout << line.str() << jp::kJpQemEvalInit << std::endl;
        }
        // A weight that is not a number would spread NaN through every merge.
        boundary_weight = (prm[0] < 0.0 || std::isnan(prm[0])) ? 1000.0 : prm[0];
        const bool featureWeighting = prm[1] != 0.0;
        const int exponent = ClampToInt(prm[2], -kMaxExponent, kMaxExponent, 0);
        // R + 1 must stay an int; a negative ring count weights the seeds alone.
        const int R = ClampToInt(prm[3], 0, INT_MAX - 1, 0);
        const double featureAngle = prm[4];

        const int edgeStatus = mesh.CollectEdges(edgeSet, 0);
        if (edgeStatus != 0) edgeSet.clear();

        mesh.ClearFaceCaches();
        mesh.ClearVertexCaches();
        const int slots = quadrics.length;
        for (int v = 0; v < slots; ++v) quadrics[v] = Quadric3();

        // Vertices or faces added after construction have no slot; they are left alone.
        auto faceUsable = [&](const PolyFace& f) {
            for (int k = 0; k < f.cornerCount(); ++k)
                if (f.corners[k] <= 0 || f.corners[k] >= slots) return false;
            return true;
        };

        std::vector<double> areaSum(static_cast<std::size_t>(slots), 0.0);
        int f = 0;
        while (mesh.next_F(f) == 0) {
            const PolyFace& face = mesh.F(f);
            if (!faceUsable(face)) continue;
            double area = 0.0;
            mesh.inq_F_A(f, area, false);
            for (int k = 0; k < 3; ++k) areaSum[static_cast<std::size_t>(face.corners[k])] += area;
        }

        const bool assign = accuracy != 0.0;
        f = 0;
        while (mesh.next_F(f) == 0) {
            const PolyFace& face = mesh.F(f);
            if (!faceUsable(face)) continue;
            Point3 n;
            mesh.inq_F_N(n, f, false);
            double area = 0.0;
            mesh.inq_F_A(f, area, false);
            const Point3 p0 = mesh.V(face.corners[0]).point();
            Quadric3 q;
            q.init(n, -Dot(n, p0), area);
            if (flags & 1) {
                // A first corner whose faces have no area at all gives this face no weight.
                const double sum = areaSum[static_cast<std::size_t>(face.corners[0])];
                q *= sum > 0.0 ? area / sum : 0.0;
            }
            const int corners = face.cornerCount();
            for (int k = 0; k < corners; ++k) quadrics[face.corners[k]] += q;
            if (assign && f < static_cast<int>(faceAssignments.size())) {
                FaceAssignment& fa = faceAssignments[static_cast<std::size_t>(f)];
                fa.face = f;
                fa.vertices.assign(1, 0);
            }
        }

        int v = 0;
        while (mesh.next_V(v) == 0) {
            if (v >= slots) break;
            quadrics[v].d2 += 0.01;
            if (assign) vertexAssignments[static_cast<std::size_t>(v)] = VertexAssignment{v, 0};
        }

        if (edgeStatus != 0) return edgeStatus;

        boundary_weight = finiteBoundaryWeight(featureWeighting ? exponent : 0);

        for (const Edge& edge : edgeSet) {
            Point3 m, e;
            if (!boundaryConstraint(edge, m, e)) continue;
            const int a = edge.first, b = edge.second;
            const Point3 pa = mesh.V(a).point();
            Quadric3 q;
            q.init(m, -Dot(m, pa), 1.0);
            q *= boundary_weight;
            if (flags & 1) {
                const double e2 = Dot(e, e);
                q.area = e2;
                q *= e2;
            }
            quadrics[a] += q;
            quadrics[b] += q;
            ++BoundaryEdgeCount;
        }
        std::cout << jp::kJpQemProgress30 << std::endl;

        if (featureWeighting) {
            Check(mesh.UpdateFaceNormals());
            Check(mesh.UpdateVertexNormals(3));
            std::vector<int> ring(static_cast<std::size_t>(slots), R + 1);
            const double theta = featureAngle == 0.0 ? 30.0 : featureAngle;
            const double k = std::tan(theta * 3.141592653589793 / 180.0 / 2.0);
            const double ratio = 1.0 / (k * k) - 1.0;

            std::vector<char> isSeed(static_cast<std::size_t>(slots), 0);
            IdList seeds;
            v = 0;
            while (mesh.next_V(v) == 0) {
                if (v >= slots) break;
                const int type = VertexTensor(mesh, v, ratio).type;
                if (type == 2 || type == 3) {
                    seeds.push_back(v);
                    isSeed[static_cast<std::size_t>(v)] = 1;
                }
            }
            std::cout << jp::kJpQemProgress40 << std::endl;

            IdList frontier, neighbours;
            for (int s : seeds) {
                Check(mesh.adj_V_V(neighbours, s));
                for (int u : neighbours)
                    if (u < slots && isSeed[static_cast<std::size_t>(u)]) {
                        frontier.push_back(s);
                        break;
                    }
            }
            std::cout << jp::kJpQemProgress50 << std::endl;

            long long toReach = mesh.liveVertexCount();
            bool ended = false;
            IdList next;
            for (int m = 0; m < R; ++m) {
                next.clear();
                for (int u : frontier) {
                    if (u >= slots || ring[static_cast<std::size_t>(u)] != R + 1) continue;
                    ring[static_cast<std::size_t>(u)] = m;
                    Check(mesh.adj_V_V(neighbours, u));
                    next.insert(next.end(), neighbours.begin(), neighbours.end());
                    --toReach;
                }
                if (toReach <= 0) {
                    ended = true;
                    break;
                }
                frontier.swap(next);
                // Nothing left to reach from here: the remaining steps would change nothing.
                if (frontier.empty()) break;
            }
            if (!ended)
                for (int u : frontier)
                    if (u < slots && ring[static_cast<std::size_t>(u)] == R + 1) ring[static_cast<std::size_t>(u)] = R;
            std::cout << jp::kJpQemProgress60 << std::endl;

            v = 0;
            while (mesh.next_V(v) == 0) {
                if (v >= slots) break;
                const int kRing = ring[static_cast<std::size_t>(v)];
                if (kRing == R + 1) continue;
                const double base = 0.9 * kRing / (static_cast<double>(R) + 1.0) + 0.1;
                quadrics[v] *= 1.0 / IntegerPower(base, exponent);
            }
            std::cout << jp::kJpQemProgress70 << std::endl;
        }

        collectParts(edgeSet);

        for (const Edge& edge : edgeSet) {
            const int a = edge.first, b = edge.second;
            // An edge whose ends are one vertex cannot be contracted.
            if (a == b || a >= slots || b >= slots) continue;
            records_.emplace_back();
            QSlimEdge* e = &records_.back();
            edgeLists[a].add(e);
            edgeLists[b].add(e);
            e->flatThreshold = 0.02;
            e->vertexA = a;
            e->vertexB = b;
            computeTarget(*e);
        }
        return 0;
    } catch (const AlreadyReported&) {
        return -10;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("QEMdecimate::init ERROR ", e);
        return -10;
    }
}

void QEMdecimate::collectParts(const std::vector<Edge>& edges) {
    // Faces that share an edge are one part; a part with an edge of one face is open.
    const int slots = mesh.faceTableSize();
    std::vector<int> parent(static_cast<std::size_t>(slots));
    for (int f = 0; f < slots; ++f) parent[static_cast<std::size_t>(f)] = f;
    auto root = [&](int f) {
        while (parent[static_cast<std::size_t>(f)] != f) {
            int& p = parent[static_cast<std::size_t>(f)];
            p = parent[static_cast<std::size_t>(p)];
            f = p;
        }
        return f;
    };
    IdList openFaces;
    for (const Edge& edge : edges) {
        if (edge.first == edge.second || !mesh.chk_V(edge.first) || !mesh.chk_V(edge.second)) continue;
        const IdList& fa = mesh.V(edge.first).faces;
        const IdList& fb = mesh.V(edge.second).faces;
        int first = 0, shared = 0;
        for (std::size_t i = 0, j = 0; i < fa.size() && j < fb.size();) {
            if (fa[i] < fb[j]) {
                ++i;
            } else if (fb[j] < fa[i]) {
                ++j;
            } else {
                if (shared++ == 0) {
                    first = root(fa[i]);
                } else {
                    const int r = root(fa[i]);
                    if (r != first) parent[static_cast<std::size_t>(std::max(r, first))] = std::min(r, first);
                    first = std::min(r, first);
                }
                ++i;
                ++j;
            }
        }
        if (shared == 1) openFaces.push_back(first);
    }
    // Built apart and moved in whole: a set-up that runs out of memory here
    // leaves no half-filled tables behind.
    std::vector<int> partOf(static_cast<std::size_t>(slots), -1), partFaces, partLeast;
    std::vector<int> partOfRoot(static_cast<std::size_t>(slots), -1);
    for (int f = 0; mesh.next_F(f) == 0;) {
        int& p = partOfRoot[static_cast<std::size_t>(root(f))];
        if (p < 0) {
            p = static_cast<int>(partFaces.size());
            partFaces.push_back(0);
            partLeast.push_back(4);  // a closed part ends no smaller than a tetrahedron
        }
        partOf[static_cast<std::size_t>(f)] = p;
        ++partFaces[static_cast<std::size_t>(p)];
    }
    for (int f : openFaces) {
        const int p = partOfRoot[static_cast<std::size_t>(root(f))];
        if (p >= 0) partLeast[static_cast<std::size_t>(p)] = 1;
    }
    // The signed volume of each closed part, about the first corner of its
    // first face. Rounding of the sum and of the updates that follow stays far
    // below 1e-12 of the faces times the cube of the part's reach from there:
    // a volume no larger than that is zero, and a part that starts there has
    // no sign to keep. Neither has a part whose faces' vector areas do not
    // cancel (faces turned against their neighbours): its volume depends on
    // where it is taken from.
    const std::size_t parts = partFaces.size();
    std::vector<Point3> origin(parts), area(parts);
    std::vector<double> volume(parts, 0.0), reach2(parts, 0.0), zero(parts, 0.0), areaSum(parts, 0.0);
    std::vector<signed char> sign(parts, 0), seen(parts, 0);
    const bool anyClosed = std::find(partLeast.begin(), partLeast.end(), 4) != partLeast.end();
    for (int f = 0; anyClosed && mesh.next_F(f) == 0;) {
        const std::size_t p = static_cast<std::size_t>(partOf[static_cast<std::size_t>(f)]);
        if (partLeast[p] != 4) continue;
        const PolyFace& face = mesh.F(f);
        if (!seen[p]) {
            seen[p] = 1;
            origin[p] = mesh.V(face.corners[0]).point();
        }
        Point3 c[4];
        const int n = face.cornerCount();
        for (int k = 0; k < n; ++k) {
            c[k] = Sub(mesh.V(face.corners[k]).point(), origin[p]);
            reach2[p] = std::max(reach2[p], Dot(c[k], c[k]));
        }
        // The face's triangles (0, k - 1, k), as FaceVolume6 takes them.
        for (int k = 2; k < n; ++k) {
            volume[p] += Dot(c[0], Cross(c[k - 1], c[k]));
            const Point3 v = Cross(Sub(c[k - 1], c[0]), Sub(c[k], c[0]));
            area[p] = Point3{area[p].x + v.x, area[p].y + v.y, area[p].z + v.z};
            areaSum[p] += std::fabs(v.x) + std::fabs(v.y) + std::fabs(v.z);
        }
    }
    for (std::size_t p = 0; p < parts; ++p) {
        if (partLeast[p] != 4) continue;
        zero[p] = 1e-12 * partFaces[p] * reach2[p] * std::sqrt(reach2[p]);
        const bool balanced = std::fabs(area[p].x) + std::fabs(area[p].y) + std::fabs(area[p].z) <= 1e-9 * areaSum[p];
        if (balanced && std::fabs(volume[p]) > zero[p]) sign[p] = volume[p] > 0.0 ? 1 : -1;
    }
    partOf_ = std::move(partOf);
    partFaces_ = std::move(partFaces);
    partLeast_ = std::move(partLeast);
    partVolume_ = std::move(volume);
    partZero_ = std::move(zero);
    partSign_ = std::move(sign);
    watchVolumes_ = std::find(partSign_.begin(), partSign_.end(), 1) != partSign_.end() ||
                    std::find(partSign_.begin(), partSign_.end(), -1) != partSign_.end();
}

bool QEMdecimate::boundaryConstraint(const Edge& edge, Point3& m, Point3& e) {
    const int a = edge.first, b = edge.second;
    const int slots = quadrics.length;
    if (a == b || a >= slots || b >= slots) return false;
    int face = 0;
    if (commonFaces(a, b, face) != 1) return false;
    e = Sub(mesh.V(b).point(), mesh.V(a).point());
    Point3 n;
    mesh.inq_F_N(n, face, false);
    m = Cross(e, n);
    const double len = std::sqrt(Dot(m, m));
    // A degenerate edge or face has no constraint plane; NaN here would make
    // the edge the cheapest and spread through every merge.
    if (!(len >= 1e-8)) return false;
    m = Point3{m.x / len, m.y / len, m.z / len};
    return true;
}

double QEMdecimate::finiteBoundaryWeight(int exponent) {
    // Every cost is a sum of weighted plane quadrics evaluated near the mesh.
    // An infinite weight, or one whose products could overflow, becomes the
    // largest weight whose costs stay below 1e200: finite, with room left for
    // the requeue's growing keys. Any smaller weight is kept as given.
    const double weight = boundary_weight;
    if (weight == 0.0) return weight;
    double reach = 1.0;  // the largest coordinate, and at least 1
    for (int v = 0; mesh.next_V(v) == 0;) {
        const Point3 p = mesh.V(v).point();
        reach = std::max({reach, std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)});
    }
    // A plane quadric of weight 1 stays below 400 reach² within ten reaches of
    // the origin; the feature weighting multiplies it by up to 10^exponent.
    const double perUnit = 400.0 * reach * reach * IntegerPower(10.0, std::max(exponent, 0));
    constexpr double kCeiling = 1e200;
    // Each boundary quadric goes to both ends with its squared edge length,
    // at most 12 reach²: ordinary weights need no pass over the edges.
    const double most = 2.0 * static_cast<double>(edgeSet.size()) * ((flags & 1) ? 12.0 * reach * reach : 1.0);
    if (weight <= kCeiling / (perUnit * most)) return weight;
    double shares = 0.0;
    for (const Edge& edge : edgeSet) {
        Point3 m, e;
        if (boundaryConstraint(edge, m, e)) shares += 2.0 * ((flags & 1) ? Dot(e, e) : 1.0);
    }
    if (shares == 0.0) return weight;
    const double largest = kCeiling / (perUnit * shares);
    return weight > largest ? largest : weight;
}

void QEMdecimate::computeTarget(QSlimEdge& edge) {
    const Point3 p1 = mesh.V(edge.vertexA).point();
    const Point3 p2 = mesh.V(edge.vertexB).point();
    const Quadric3& qa = quadrics[edge.vertexA];
    const Quadric3& qb = quadrics[edge.vertexB];
    Quadric3 q = qa;
    q += qb;
    const Point3 d = Sub(p2, p1);
    const double len2 = Dot(d, d);
    auto onEdge = [&](const Point3& x) {
        const double t = Dot(Sub(x, p1), d) / len2;
        return t >= -1e-6 && t <= 1.000001;
    };
    auto floorCost = [](double cost, const char* label) {
        if (cost >= 0.01) return cost;
        std::cout << label << cost << '\n';
        return 0.01;
    };

    Point3 x;
    double cost;
    if (q.optimize(x) && onEdge(x)) {
        ++OptimalPlacementCount;
        cost = floorCost(q.evaluate(x), jp::kJpQemBadGarland);
    } else {
        x = indefiniteTarget(p1, p2, qa, qb, 0.01, 1e-6);
        if (onEdge(x)) {
            ++IndefinitePlacementCount;
            cost = floorCost(q.evaluate(x), jp::kJpQemBadIndefinite);
        } else {
            ++MidpointPlacementCount;
            x = Point3{(p1.x + p2.x) * 0.5, (p1.y + p2.y) * 0.5, (p1.z + p2.z) * 0.5};
            cost = floorCost(q.evaluate(x), jp::kJpQemBadMidpoint);
        }
    }
    edge.target = x;
    if (LargestCost < cost) {
        LargestCost = cost;
        lowestKey = -cost;
    }
    edge.key = -cost;
    heap.update(&edge);
}

Point3 QEMdecimate::indefiniteTarget(const Point3& p1, const Point3& p2, const Quadric3& q1, const Quadric3& q2,
                                     double snapTolerance, double eigenTolerance) {
    Quadric3 q = q1;
    q += q2;
    const double packed[6] = {q.a2, q.ab, q.ac, q.b2, q.bc, q.c2};
    double lambda[3];
    double vec[3][3];
    SymEigen3::Solve(packed, SymEigen3::kTolerance, lambda, vec);
    const Point3 b{q.ad, q.bd, q.cd};
    const Point3 mid{(p1.x + p2.x) * 0.5, (p1.y + p2.y) * 0.5, (p1.z + p2.z) * 0.5};
    Point3 e[3];
    for (int k = 0; k < 3; ++k) e[k] = Point3{vec[0][k], vec[1][k], vec[2][k]};
    int flat = 0;
    Point3 result{0.0, 0.0, 0.0};
    for (int i = 0; i < 3; ++i) {
        double c;
        if (std::fabs(lambda[i]) > eigenTolerance) {
            c = -Dot(e[i], b) / lambda[i];
        } else {
            c = Dot(e[i], mid);
            ++flat;
        }
        result = Point3{result.x + c * e[i].x, result.y + c * e[i].y, result.z + c * e[i].z};
    }
    if (flat == 1) {
        if (std::fabs(lambda[2]) > eigenTolerance) std::cout << jp::kJpQemEigenOrder << '\n';
        auto distanceToLine = [&](const Point3& p) {
            const Point3 c = Cross(Sub(p, result), e[2]);
            return std::sqrt(Dot(c, c));
        };
        const double d1 = distanceToLine(p1);
        const double d2 = distanceToLine(p2);
        if (d1 <= snapTolerance && d2 > snapTolerance)
            result = p1;
        else if (d1 > snapTolerance && d2 <= snapTolerance)
            result = p2;
    }
    return result;
}

void QEMdecimate::requeueAtBack(QSlimEdge& edge) {
    const double k = lowestKey * 1.0001;
    if (k == -std::numeric_limits<double>::infinity()) return;
    lowestKey = k;
    edge.key = k;
    // A candidate still queued would be held twice.
    if (edge.token != Vornqslim::kNotInHeap) heap.remove(&edge);
    heap.insert(&edge);
}

}  // namespace Vornmesh
