#include "holefill/FillHole.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <new>

#include "mesh/ThreadTeam.h"
#include "platform/JapaneseText.h"

namespace Vornmesh {

namespace {

constexpr double kDegenerate = 1e-8;

// Sizes a packed table, refusing sizes the allocator cannot even express.
template <class T>
void SizeTable(std::vector<T>& table, std::int64_t entries, const T& value) {
    if (entries < 0 || static_cast<std::uint64_t>(entries) > table.max_size()) throw std::bad_alloc();
    table.assign(static_cast<std::size_t>(entries), value);
}

bool Smaller(const FillHole::Weight& a, const FillHole::Weight& b) {
    return a.first < b.first || (a.first == b.first && a.second < b.second);
}

}  // namespace

FillHole::FillHole(PolySoup& target, const VertexLoop& vertices, bool forward)
    : mesh(target), loop(vertices), size(static_cast<int>(vertices.size())), orientation(forward) {
    // A loop of fewer than three vertices is refused by Fill; it needs no tables.
    if (vertices.size() < 3 || vertices.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        size = vertices.size() < 3 ? static_cast<int>(vertices.size()) : 0;
        return;
    }
    const std::int64_t entries = PackedSize(size);
    SizeTable(weightTable, entries, Weight(0.0, 0.0));
    SizeTable(splitTable, entries, 0);
}

FillHole::~FillHole() = default;

// Cross product of the two sides from corner i in the order the trace will
// create the triangle, with the arithmetic of PointCross and PointLength
// spelled out so the table fill's inner loop stays free of calls.
__attribute__((always_inline)) inline void FillHole::SideCross(const Point3& pi, const Point3& pj, const Point3& pk,
                                                               Point3& c, double& len) const {
    const double ux = pj.x - pi.x, uy = pj.y - pi.y, uz = pj.z - pi.z;
    const double vx = pk.x - pi.x, vy = pk.y - pi.y, vz = pk.z - pi.z;
    if (orientation) {
        c.x = uy * vz - uz * vy;
        c.y = uz * vx - ux * vz;
        c.z = ux * vy - uy * vx;
    } else {
        c.x = vy * uz - vz * uy;
        c.y = vz * ux - vx * uz;
        c.z = vx * uy - vy * ux;
    }
    len = std::sqrt(c.x * c.x + c.y * c.y + c.z * c.z);
}

// refusedSide: one of the three sides may not take another face.
__attribute__((always_inline)) inline void FillHole::CandidateWeight(Weight& weight, int i, int j, int k,
                                                                     bool refusedSide) const {
    Point3 c;
    double len = 0.0;
    SideCross(points_[static_cast<std::size_t>(i)], points_[static_cast<std::size_t>(j)],
              points_[static_cast<std::size_t>(k)], c, len);
    const double area = len / 2.0;
    if (!(area > kDegenerate)) {
        weight = Weight(kRefused, kDegenerateArea);
        return;
    }
    // A side that already has too many faces would become non-manifold.
    if (refusedSide) {
        weight = Weight(kRefused, area);
        return;
    }
    double dihedral = -1.0;
    const bool first = j == i + 1 && hasNormal_[static_cast<std::size_t>(i)];
    const bool second = k == j + 1 && hasNormal_[static_cast<std::size_t>(j)];
    const bool closing = i == 0 && k == size - 1 && hasNormal_[static_cast<std::size_t>(size - 1)];
    if (first || second || closing) {
        const Point3 nt{c.x / len, c.y / len, c.z / len};
        auto across = [&](int edge) {
            const double d = -PointDot(edgeNormals_[static_cast<std::size_t>(edge)], nt);
            if (d > dihedral) dihedral = d;
        };
        if (first) across(i);
        if (second) across(j);
        if (closing) across(size - 1);
    }
    weight = Weight(dihedral, area);
}

bool FillHole::TriangleNormal(int i, int j, int k, double& area, Point3& normal) const {
    Point3 c;
    double len = 0.0;
    SideCross(points_[static_cast<std::size_t>(i)], points_[static_cast<std::size_t>(j)],
              points_[static_cast<std::size_t>(k)], c, len);
    area = len / 2.0;
    if (!(area > kDegenerate)) return false;
    normal = Point3{c.x / len, c.y / len, c.z / len};
    return true;
}

void FillHole::TriangleWeight(Weight& weight, int i, int j, int k) const {
    const bool refusedSide = refused_[static_cast<std::size_t>(index(i, j))] ||
                             refused_[static_cast<std::size_t>(index(j, k))] ||
                             refused_[static_cast<std::size_t>(index(i, k))];
    CandidateWeight(weight, i, j, k, refusedSide);
}

int FillHole::PrepareWeights() {
    const int n = size;
    const std::size_t un = static_cast<std::size_t>(n);
    points_.assign(un, Point3{});
    for (std::size_t k = 0; k < un; ++k) points_[k] = mesh.V(loop[k]).point();

    // Smallest face of every loop edge and its unit normal, read here so that
    // no worker thread ever fills a face's normal cache.
    edgeFace.clear();
    edgeFace.reserve(un);
    edgeNormals_.assign(un, Point3{});
    hasNormal_.assign(un, 0);
    IdList faces;
    for (int k = 0; k < n; ++k) {
        const int st =
            mesh.adj_E_F(loop[static_cast<std::size_t>(k)], loop[static_cast<std::size_t>((k + 1) % n)], faces, 0);
        if (st == -10) return -10;
        const int f = (st == 0 && !faces.empty()) ? faces.front() : 0;
        edgeFace.push_back(f);
        if (f != 0) {
            mesh.inq_F_N(edgeNormals_[static_cast<std::size_t>(k)], f, false);
            hasNormal_[static_cast<std::size_t>(k)] = 1;
        }
    }

    // Faces of every pair of loop positions, counted once from the faces around
    // the loop (saturating at 2), instead of one adjacency query per candidate.
    SizeTable(refused_, PackedSize(n), static_cast<unsigned char>(0));
    std::vector<std::pair<int, int>> positions;  // (vertex, position), sorted
    positions.reserve(un);
    for (int k = 0; k < n; ++k) positions.emplace_back(loop[static_cast<std::size_t>(k)], k);
    std::sort(positions.begin(), positions.end());
    auto positionsOf = [&](int v) {
        auto lo = std::lower_bound(positions.begin(), positions.end(),
                                   std::make_pair(v, std::numeric_limits<int>::min()));
        auto hi = lo;
        while (hi != positions.end() && hi->first == v) ++hi;
        return std::make_pair(lo, hi);
    };
    auto bump = [&](int p, int q) {
        unsigned char& c = refused_[static_cast<std::size_t>(index(std::min(p, q), std::max(p, q)))];
        if (c < 2) ++c;
    };

    IdList around;
    for (const auto& vp : positions) {
        const IdList& vf = mesh.V(vp.first).faces;
        around.insert(around.end(), vf.begin(), vf.end());
    }
    std::sort(around.begin(), around.end());
    around.erase(std::unique(around.begin(), around.end()), around.end());
    for (int f : around) {
        const PolyFace& face = mesh.F(f);
        int corners[4];
        int count = 0;
        for (int s = 0; s < face.cornerCount(); ++s) {
            const int v = face.corners[s];
            if (std::find(corners, corners + count, v) == corners + count) corners[count++] = v;
        }
        for (int a = 0; a < count; ++a) {
            const auto pa = positionsOf(corners[a]);
            if (pa.first == pa.second) continue;
            for (int b = a + 1; b < count; ++b) {
                const auto pb = positionsOf(corners[b]);
                for (auto x = pa.first; x != pa.second; ++x)
                    for (auto y = pb.first; y != pb.second; ++y) bump(x->second, y->second);
            }
        }
    }
    // A vertex repeated in the loop: the pair's faces are all faces of the vertex.
    for (std::size_t s = 0; s < positions.size();) {
        std::size_t e = s + 1;
        while (e < positions.size() && positions[e].first == positions[s].first) ++e;
        const std::size_t faceCount = mesh.V(positions[s].first).faces.size();
        const unsigned char c = static_cast<unsigned char>(std::min<std::size_t>(faceCount, 2));
        for (std::size_t x = s; x < e; ++x)
            for (std::size_t y = x + 1; y < e; ++y)
                refused_[static_cast<std::size_t>(index(positions[x].second, positions[y].second))] = c;
        s = e;
    }

    // A loop edge may take one new face beside its existing one; a chord takes
    // two new faces, so it may have none yet.
    for (int i = 0; i < n - 1; ++i) {
        const std::int64_t row = index(i, i + 1) - (i + 1);
        for (int j = i + 1; j < n; ++j) {
            unsigned char& c = refused_[static_cast<std::size_t>(row + j)];
            c = isLoopEdge(i, j) ? (c >= 2) : (c >= 1);
        }
    }
    return 0;
}

int FillHole::TriangulateTables() {
    const int n = size;
    // Failures seen in the phase of parity p: a phase reads the flag its
    // predecessor wrote, after the barrier that ended it, while the flag it
    // writes itself is read only after its own barrier.
    bool outOfMemory[2] = {false, false};
    bool failed[2] = {false, false};
    Weight* const W = weightTable.data();
    int* const S = splitTable.data();
    const unsigned char* const R = refused_.data();

    // The inner loop reads W(i, m) along row i and W(m, j) down column j; a
    // column-ordered copy turns the second into a sequential read as well.
    std::vector<Weight> byColumn;
    std::vector<unsigned char> refusedByColumn;
    SizeTable(byColumn, PackedSize(n), Weight(0.0, 0.0));
    SizeTable(refusedByColumn, PackedSize(n), static_cast<unsigned char>(0));
    Weight* const C = byColumn.data();
    unsigned char* const RC = refusedByColumn.data();
    auto column = [](std::int64_t i, std::int64_t j) { return j * (j - 1) / 2 + i; };
    for (int i = 0; i < n - 1; ++i)
        for (int j = i + 1; j < n; ++j) RC[column(i, j)] = R[index(i, j)];

    // About n^3 / 6 candidate triangles; small loops run on the calling thread.
    const double candidates = static_cast<double>(n) * n * n / 6.0;
    const int team = TeamSize(candidates > 1e18 ? static_cast<long long>(1e18) : static_cast<long long>(candidates),
                              kCandidatesPerThread);
#pragma omp parallel default(shared) num_threads(team)
    {
        // An exception must not leave the region: note it, and keep every
        // thread on the same path through the barriers.
        auto note = [&](int parity, bool memory) {
            if (memory) {
#pragma omp atomic write
                outOfMemory[parity] = true;
            } else {
#pragma omp atomic write
                failed[parity] = true;
            }
        };
        auto seen = [&](int parity) {
            bool a = false, b = false;
#pragma omp atomic read
            a = outOfMemory[parity];
#pragma omp atomic read
            b = failed[parity];
            return a || b;
        };

#pragma omp for schedule(static)
        for (int i = 0; i <= n - 2; ++i) W[index(i, i + 1)] = C[column(i, i + 1)] = Weight(-1.0, 0.0);

#pragma omp for schedule(static)
        for (int i = 0; i <= n - 3; ++i) {
            try {
                TriangleWeight(W[index(i, i + 2)], i, i + 1, i + 2);
                C[column(i, i + 2)] = W[index(i, i + 2)];
            } catch (const std::bad_alloc&) {
                note(0, true);
            } catch (...) {
                note(0, false);
            }
        }

        // Spans of three and more, in square tiles of the table: tile (I, J)
        // reads only tiles nearer the diagonal and itself, so the tiles of one
        // distance J - I are independent and a barrier is needed per tile
        // distance, not per span. Inside a tile, j ascends and i descends, so
        // every cell (i, m) and (m, j) it reads is final; each cell is the same
        // minimum over m as span by span would give.
        auto cell = [&](int i, int j) {
            const std::int64_t rowI = index(i, i + 1) - (i + 1);
            const Weight* left = W + rowI;                  // left[m] = W(i, m)
            const unsigned char* leftRefused = R + rowI;    // side (i, m)
            const std::int64_t colJ = column(0, j);
            const Weight* right = C + colJ;                 // right[m] = W(m, j)
            const unsigned char* rightRefused = RC + colJ;  // side (m, j)
            const bool chordRefused = R[index(i, j)] != 0;  // side (i, j)
            Weight t;
            int m = i + 1;
            CandidateWeight(t, i, m, j, chordRefused || leftRefused[m] || rightRefused[m]);
            Weight best(std::max(std::max(left[m].first, right[m].first), t.first),
                        left[m].second + right[m].second + t.second);
            int bestM = m;
            for (m = i + 2; m <= j - 1; ++m) {
                CandidateWeight(t, i, m, j, chordRefused || leftRefused[m] || rightRefused[m]);
                const Weight cand(std::max(std::max(left[m].first, right[m].first), t.first),
                                  left[m].second + right[m].second + t.second);
                if (Smaller(cand, best)) {
                    best = cand;
                    bestM = m;
                }
            }
            W[index(i, j)] = C[column(i, j)] = best;
            S[index(i, j)] = bestM;
        };
        const int tiles = (n + kTableTile - 1) / kTableTile;
        for (int t = 0; t < tiles; ++t) {
            if (seen(t & 1)) break;  // the same answer on every thread
            const int parity = (t + 1) & 1;
#pragma omp for schedule(static)
            for (int I = 0; I < tiles - t; ++I) {
                try {
                    const int i0 = I * kTableTile, i1 = std::min(n, i0 + kTableTile);
                    const int j0 = (I + t) * kTableTile, j1 = std::min(n, j0 + kTableTile);
                    for (int j = j0; j < j1; ++j)
                        for (int i = std::min(i1 - 1, j - 3); i >= i0; --i) cell(i, j);
                } catch (const std::bad_alloc&) {
                    note(parity, true);
                } catch (...) {
                    note(parity, false);
                }
            }
        }
    }
    if (outOfMemory[0] || outOfMemory[1]) return -10;
    if (failed[0] || failed[1]) return -9;
    return 0;
}

int FillHole::Trace(int a, int b, IdList& list) {
    if (a < 0 || b >= size || b - a < 2) return -1;
    try {
        auto add = [&](int p, int q, int r) {
            const int ids[3] = {loop[static_cast<std::size_t>(p)], loop[static_cast<std::size_t>(q)],
                                loop[static_cast<std::size_t>(r)]};
            int f = 0;
            const int st = mesh.add_F(ids, 3, f, 0);
            if (st < 0) return st;
            list.push_back(f);
            return 0;
        };
        auto apex = [&](int p, int q, int m) { return orientation ? add(p, m, q) : add(p, q, m); };

        // In-order walk of the split tree (left part, apex, right part) with an
        // explicit stack: a long loop would nest as deep as it is long.
        struct Span {
            int a, b, m;
        };
        std::vector<Span> stack;
        stack.push_back(Span{a, b, 0});
        while (!stack.empty()) {
            Span& s = stack.back();
            if (s.b == s.a + 2) {
                const int st = apex(s.a, s.b, s.a + 1);
                if (st < 0) return st;
                stack.pop_back();
                continue;
            }
            if (s.m == 0) {
                const int m = splitTable[static_cast<std::size_t>(index(s.a, s.b))];
                if (m <= s.a || m >= s.b) return -9;
                s.m = m;
                if (s.a + 1 < m) {
                    const Span leftPart{s.a, m, 0};
                    stack.push_back(leftPart);
                }
                continue;
            }
            const Span done = s;
            stack.pop_back();
            const int st = apex(done.a, done.b, done.m);
            if (st < 0) return st;
            if (done.m < done.b - 1) stack.push_back(Span{done.m, done.b, 0});
        }
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("FillHole::Trace ERROR ", e);
        return -10;
    }
}

// Both patch queries read the corners straight from the face records and let an
// allocation failure pass to the stage that asked: a query that swallowed it
// would hand back a partial patch as if it were whole.
std::vector<Edge> FillHole::InnerEdges() const {
    std::set<Edge> edges;
    const IdSet patch(newFaces.begin(), newFaces.end());
    for (int f : newFaces) {
        if (!mesh.chk_F(f)) continue;
        const PolyFace& face = mesh.F(f);
        const int count = face.cornerCount();
        for (int k = 0; k < count; ++k) edges.insert(MakeEdge(face.corners[k], face.corners[(k + 1) % count]));
    }
    std::vector<Edge> inner;
    for (const Edge& e : edges) {
        if (!mesh.chk_V(e.first) || !mesh.chk_V(e.second)) continue;
        const IdList faces = mesh.FacesOfEdge(e.first, e.second, 0);
        if (faces.size() == 2 && patch.count(faces[0]) && patch.count(faces[1])) inner.push_back(e);
    }
    return inner;
}

IdSet FillHole::InnerVertices() const {
    IdSet inner;
    for (int f : newFaces) {
        if (!mesh.chk_F(f)) continue;
        const PolyFace& face = mesh.F(f);
        inner.insert(face.corners, face.corners + face.cornerCount());
    }
    for (int v : loop) inner.erase(v);
    return inner;
}

int FillHole::Fill(int word, IdList* out, bool verbose) {
    fillTime = totalTime = CpuTime();
    remeshTime = fairTime = 0.0;
    remeshOutOfMemory = false;
    if (out) out->clear();
    remsh = word;
    const int n = size;
    if (loop.size() < 3 || static_cast<std::size_t>(n) != loop.size()) return -1;
    // Positions are read without further checks from here on.
    for (int v : loop)
        if (!mesh.chk_V(v)) return -2;

    try {
        const bool refine = (remsh & kRefine) != 0;
        const bool fair = refine && (remsh & kFair) != 0;
        std::set<Edge> loopEdgeSet;
        if (refine) {
            IdSet ring;
            IdList neighbours;
            if (remsh & kLoopEdgeSizes) {
                std::vector<double> lengths(static_cast<std::size_t>(n));
                for (int k = 0; k < n; ++k)
                    lengths[static_cast<std::size_t>(k)] =
                        PointDistance(mesh.V(loop[static_cast<std::size_t>(k)]).point(),
                                      mesh.V(loop[static_cast<std::size_t>((k + 1) % n)]).point());
                for (int k = 0; k < n; ++k) {
                    const double before = lengths[static_cast<std::size_t>((k + n - 1) % n)];
                    const double after = lengths[static_cast<std::size_t>(k)];
                    targetSize.emplace(loop[static_cast<std::size_t>(k)], (before + after) / 2.0);
                }
            }
            // The one-ring gives the sizes when the loop edges do not, and the
            // fairing its fixed neighbourhood in either case.
            if (!(remsh & kLoopEdgeSizes) || fair) {
                for (int k = 0; k < n; ++k) {
                    const int v = loop[static_cast<std::size_t>(k)];
                    const int st = mesh.adj_V_V(neighbours, v);
                    if (st == -10) return -10;
                    if (st != 0) neighbours.clear();
                    if (!(remsh & kLoopEdgeSizes)) {
                        double sum = 0.0;
                        const Point3 p = mesh.V(v).point();
                        for (int u : neighbours) sum += PointDistance(p, mesh.V(u).point());
                        targetSize.emplace(v, neighbours.empty() ? 0.0 : sum / static_cast<double>(neighbours.size()));
                    }
                    if (fair) ring.insert(neighbours.begin(), neighbours.end());
                }
            }
            if (fair) {
                inverseLengthWeights = (remsh & 384) == 128;
                PrepareFairing(ring);
            }
            for (int k = 0; k < n; ++k)
                loopEdgeSet.insert(MakeEdge(loop[static_cast<std::size_t>(k)], loop[static_cast<std::size_t>((k + 1) % n)]));
        }

        int status = PrepareWeights();
        if (status < 0) return status;
        status = TriangulateTables();
        if (status == -10) {
            ReportOutOfMemory("FillHole::Fill ERROR ", std::bad_alloc());
            return -10;
        }
        if (status < 0) return status;

        status = Trace(0, n - 1, newFaces);
        if (status < 0) return status;
        fillTime = CpuTime() - fillTime;

        if (refine) {
            remeshTime = CpuTime();
            double sum = 0.0;
            max = -std::numeric_limits<double>::infinity();
            min = std::numeric_limits<double>::infinity();
            for (const auto& e : targetSize) {
                sum += e.second;
                max = std::max(max, e.second);
                min = std::min(min, e.second);
            }
            const double count = static_cast<double>(targetSize.size());
            avrg = sum / count;
            double squares = 0.0;
            for (const auto& e : targetSize) squares += (e.second - avrg) * (e.second - avrg);
            variance = squares / count;
            const double sd = std::sqrt(variance);
            far = std::min(avrg + 2.0 * sd, max);
            dist = std::min(6.0 * avrg, 2.0 * max);
            if (verbose) {
                std::cout << jp::kJpSigmaHole << avrg << ", SD= " << sd << ", max= " << max << ", min= " << min
                          << ", far= " << far << ", dist= " << dist << std::endl;
            }

            if (!(remsh & kIsotropic)) {
                status = Remesh(loopEdgeSet);
                if (status < 0) return status;
            } else {
                const int g = (remsh / 8) % 8;
                if (g == 0) targetLength = avrg;
                if (g == 1) targetLength = far;
                IsotropicRemesh();
            }
            // A stage whose mesh query ran out of memory has written the line
            // already; it must not end in success.
            if (remeshOutOfMemory) return -10;
            if (fair) {
                fairTime = CpuTime();
                Fair();
                fairTime = CpuTime() - fairTime;
                if (remeshOutOfMemory) return -10;
            }
            remeshTime = CpuTime() - remeshTime - fairTime;
        }

        if (out) *out = newFaces;
        totalTime = CpuTime() - totalTime;
        if (verbose) {
            std::cout << "exit FillHole::Fill. hole's size=" << n << ", remesh= " << std::oct << std::showbase << remsh
                      << std::dec << std::noshowbase << ", fill: " << fillTime << " sec, remesh: " << remeshTime
                      << " sec, fair: " << fairTime << " sec, Total: " << totalTime << " sec.\n";
        }
        return 0;
    } catch (const std::bad_alloc& e) {
        if (out) out->clear();
        // One line per failure: a stage's query may have written it already.
        if (!remeshOutOfMemory) ReportOutOfMemory("FillHole::Fill ERROR ", e);
        return -10;
    }
}

int TriangulateLoop(IdList* out, PolySoup& mesh, const VertexLoop& loop, bool orientation) {
    if (out) out->clear();
    try {
        FillHole fill(mesh, loop, orientation);
        return fill.Fill(0, out, false);
    } catch (const std::bad_alloc& e) {
        // The tables of a very long polygon: a reader has no handler of its own.
        ReportOutOfMemory("TriangulateLoop ERROR ", e);
        return -10;
    }
}

}  // namespace Vornmesh
