// Correction of folded parts: cut each part out, zip its two sides together
// and close what stays open, then look again.
#include <algorithm>
#include <iostream>
#include <iterator>
#include <new>

#include "holefill/FillHole.h"
#include "repair/FoldBreaker.h"
#include "repair/HoleFiller.h"
#include "repair/TJunction.h"

namespace Vornmesh {

namespace {

constexpr int kMaxPasses = 20;
// Tolerance passed to the T-junction removal when a gap loop has zero area.
constexpr double kGapTolerance = 1e-5;

// Edges with one face, with three or more, and with two faces that run them
// the same way.
struct EdgeDefects {
    long border = 0;
    long crowded = 0;
    long crossed = 0;
    // Counts as worse when any one count rises, even if others fall. Equal counts are not worse,
    // so the edit stands.
    bool worseThan(const EdgeDefects& o) const {
        return border > o.border || crowded > o.crowded || crossed > o.crossed;
    }
};

// Corner pairs that coincide give no edge.
void AddFaceEdges(const PolyFace& f, std::set<Edge>& out) {
    const int n = f.cornerCount();
    for (int k = 0; k < n; ++k) {
        const int a = f.corners[k], b = f.corners[(k + 1) % n];
        if (a != b) out.insert(MakeEdge(a, b));
    }
}

// Edges with no faces are not counted. Two faces run an edge the same way when e.second follows
// e.first in both. In a consistent pair, one face runs first to second and the other second to
// first, so run0 differs from run1.
EdgeDefects CountDefects(const PolySoup& mesh, const std::set<Edge>& edges) {
    EdgeDefects d;
    for (const Edge& e : edges) {
        const IdList faces = mesh.FacesOfEdge(e.first, e.second);
        if (faces.size() == 1) {
            ++d.border;
        } else if (faces.size() >= 3) {
            ++d.crowded;
        } else if (faces.size() == 2) {
            const bool run0 = NextVertexOfFace(mesh.F(faces[0]), e.first) == e.second;
            const bool run1 = NextVertexOfFace(mesh.F(faces[1]), e.first) == e.second;
            if (run0 == run1) ++d.crossed;
        }
    }
    return d;
}

}  // namespace

// Records an id in the running journal only the first time it is marked, so Undo clears exactly
// the marks this part added. Ids of 0 or below are ignored, and the table grows to take new ids.
void FoldBreaker::NoteDeleted(int face) {
    if (face <= 0) return;
    if (static_cast<std::size_t>(face) >= retired_.size()) retired_.resize(static_cast<std::size_t>(face) + 1, 0);
    if (retired_[static_cast<std::size_t>(face)]) return;
    retired_[static_cast<std::size_t>(face)] = 1;
    if (journal_) journal_->retired.push_back(face);
}

// A created face's id is marked as well, so a part still waiting whose face list holds that id
// leaves the face alone.
void FoldBreaker::NoteCreated(int face) {
    NoteDeleted(face);
    if (journal_ && face > 0) journal_->created.push_back(face);
}

bool FoldBreaker::Retired(int face) const {
    return face > 0 && static_cast<std::size_t>(face) < retired_.size() && retired_[static_cast<std::size_t>(face)];
}

// Keys are arc length over total length. Example: t values 0,1,3,4 give keys 0, 0.25, 0.75 and 1.
// On an equal key the first vertex stays, since emplace does not replace.
int FoldBreaker::Normalize(const FoldSide& side, std::map<double, int>& out) {
    try {
        out.clear();
        const std::size_t n = side.size();
        if (n == 0) return 0;
        out.emplace(0.0, side.front().vertex);
        const double length = side.back().t;
        for (std::size_t i = 1; i + 1 < n; ++i) {
            // A side of no length (all points on one spot) is spread evenly.
            const double key = length > 0.0 ? side[i].t / length
                                             : static_cast<double>(i) / static_cast<double>(n - 1);
            out.emplace(key, side[i].vertex);
        }
        out.emplace(1.0, side.back().vertex);
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("FoldBreaker::Normalize ", e);
        return -10;
    }
}

// Puts w in place of u in every face of u; faces that would name w twice go.
int FoldBreaker::MoveVertex(int u, int w) {
    // Held by value, so the changes to u's faces during the loop do not disturb the iteration.
    const IdList faces = mesh.V(u).faces;
    IdList corners;
    for (int f : faces) {
        if (mesh.bnd_F_V(corners, f) != 0) continue;
        // A triangle that already has w would be left with two distinct corners, so it is deleted.
        if (corners.size() == 3) {
            if (std::find(corners.begin(), corners.end(), w) != corners.end()) {
                mesh.del_F(f);
                NoteDeleted(f);
                continue;
            }
            if (mesh.ReplaceVertexOfFace(f, u, w) == -10) return -10;
            continue;
        }
        // A quad is changed first and then checked. Example: corners (5,u,7,8) with w=5 become
        // (5,5,7,8). Since c0 equals c1, shifting gives (5,7,8,8).
        if (mesh.ReplaceVertexOfFace(f, u, w) == -10) return -10;
        int* c = mesh.F(f).corners;
        if (c[0] == c[2] || c[1] == c[3]) {
            mesh.del_F(f);
            NoteDeleted(f);
        } else if (c[0] == c[1]) {
            c[1] = c[2];
            c[2] = c[3];
        } else if (c[1] == c[2]) {
            c[2] = c[3];
        } else if (c[3] == c[0]) {
            c[3] = c[2];
        }
    }
    return 0;
}

// Maps each point of the longer side onto the shorter side's point at the nearest normalized
// position and merges the two. It then fills the openings left along the part's boundaries.
int FoldBreaker::Stitch(FoldedPart& part) {
    try {
        if (part.boundaries.empty()) return 0;
        // A single open boundary with no pinned vertices is left unzipped.
        if (part.boundaries.size() == 1 && !part.boundaries[0].closed() && part.pinned.empty()) return 0;
        if (part.sides[0].empty() || part.sides[1].empty()) return 0;

        // On equal lengths, side 0 counts as the longer.
        const int longer = part.sides[1].back().t > part.sides[0].back().t ? 1 : 0;
        std::map<double, int> L, S;
        int status = Normalize(part.sides[static_cast<std::size_t>(longer)], L);
        if (status != 0) return status;
        status = Normalize(part.sides[static_cast<std::size_t>(1 - longer)], S);
        if (status != 0) return status;

        std::map<int, int> moves;
        for (const auto& entry : L) {
            const double x = entry.first;
            const int u = entry.second;
            // lower_bound gives the first key at or above x, and the key before it wins when at
            // least as close. Example: with keys 0, 0.4 and 1, x=0.7 is 0.3 from both 0.4 and 1,
            // so 0.4 is taken.
            auto it = S.lower_bound(x);
            if (it == S.end()) {
                it = std::prev(S.end());
            } else if (it != S.begin()) {
                const auto before = std::prev(it);
                if (it->first - x >= x - before->first) it = before;
            }
            const int w = it->second;
            // Pairs already on one vertex, or on vertices removed by earlier merges, are skipped.
            if (w == u || !mesh.chk_V(u) || !mesh.chk_V(w)) continue;
            moves.emplace(u, w);
            status = MoveVertex(u, w);
            if (status != 0) return status;
            // A vertex left with no faces is deleted and logged so that Undo can restore it.
            if (mesh.V(u).faces.empty() && mesh.del_V(u) == 0 && journal_) journal_->removedVertices.push_back(u);
        }

        // Maps a vertex to its merge target, one step only.
        auto moved = [&](int v) {
            const auto it = moves.find(v);
            return it == moves.end() ? v : it->second;
        };
        // After merging, the chain edges with just one face are the openings the cut left.
        std::set<Edge> open;
        for (const FoldBoundary& b : part.boundaries)
            for (const Edge& e : b.fEdges) {
                const int a = moved(e.first);
                const int c = moved(e.second);
                if (a == c || !mesh.chk_V(a) || !mesh.chk_V(c)) continue;
                if (mesh.FacesOfEdge(a, c).size() == 1) open.insert(MakeEdge(a, c));
            }
        if (open.empty()) return 0;

        std::vector<FoldBoundary> gaps;
        // Open edges are chained as the folds were; only closed loops of three or more vertices
        // get filled.
        status = ConnectEdges(std::vector<Edge>(open.begin(), open.end()), gaps);
        if (status != 0) return status;
        for (const FoldBoundary& gap : gaps) {
            if (!gap.closed() || gap.fVertices.size() < 3) continue;
            VertexLoop loop = gap.fVertices;
            // An earlier closing may have taken the faces along this gap.
            const IdList along = mesh.FacesOfEdge(loop[0], loop[1]);
            if (along.empty()) continue;
            int count = 0;
            int ids[4] = {0, 0, 0, 0};
            // When the face along the first edge runs loop[1] to loop[0], the loop is reversed so
            // that loop[1] comes just before loop[0], as it does in that face.
            if (mesh.inq_F_V(along[0], count, ids) == 0) {
                for (int k = 0; k < count; ++k)
                    if (ids[k] == loop[1] && ids[(k + 1) % count] == loop[0]) {
                        std::reverse(loop.begin(), loop.end());
                        break;
                    }
            }
            if (IsZeroAreaLoop(mesh, loop)) {
                // Faces the split creates may take ids of faces still waiting
                // to be cut; remember them so they are not cut by mistake.
                const IdSet freeBefore = mesh.deletedFaces();
                const int endBefore = mesh.faceTableSize();
                RemoveTJunctionOnVertexLoop(mesh, kGapTolerance, VertexLoop(loop), nullptr);
                for (int f : freeBefore)
                    if (mesh.chk_F(f)) NoteCreated(f);
                // Ids past the old table end are new faces too.
                for (int f = endBefore; f < mesh.faceTableSize(); ++f) NoteCreated(f);
            } else {
                IdList created;
                TriangulateLoop(&created, mesh, loop, false);
                for (int f : created) NoteCreated(f);
            }
        }
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("FoldBreaker::Stitch ", e);
        return -10;
    }
}

// Cuts out one part and zips it shut, unless that leaves more border,
// non-manifold or crossed edges around it than there were: then every edit
// is taken back and applied is false.
int FoldBreaker::CorrectPart(FoldedPart& part, bool& applied) {
    // core holds every vertex of the part's live faces, its boundaries, its sides and its border
    // edges.
    applied = false;
    Journal journal;
    IdSet core;
    for (int f : part.faces)
        if (mesh.chk_F(f) && !Retired(f)) {
            const PolyFace& face = mesh.F(f);
            core.insert(face.corners, face.corners + face.cornerCount());
        }
    for (const FoldBoundary& b : part.boundaries) core.insert(b.fVertices.begin(), b.fVertices.end());
    for (const FoldSide& side : part.sides)
        for (const BoundaryPoint& p : side) core.insert(p.vertex);
    for (const Edge& e : part.borderEdges) {
        core.insert(e.first);
        core.insert(e.second);
    }
    // Every face an edit can reach has a corner in the core.
    IdSet around;
    for (int v : core)
        if (mesh.chk_V(v)) around.insert(mesh.V(v).faces.begin(), mesh.V(v).faces.end());
    std::set<Edge> edges;
    journal.faces.reserve(around.size());
    // Each face is saved with its corners, layers, colour and cached normal and area. The ids stay
    // ascending, which Undo's lower_bound requires.
    for (int f : around) {
        const PolyFace& face = mesh.F(f);
        SavedFace saved;
        saved.id = f;
        std::copy(face.corners, face.corners + 4, saved.corners);
        saved.layers = face.layers;
        std::copy(face.color, face.color + 4, saved.color);
        if (face.normal) {
            saved.hasNormal = true;
            saved.normal = *face.normal;
        }
        if (face.area) {
            saved.hasArea = true;
            saved.area = *face.area;
        }
        journal.faces.push_back(std::move(saved));
        AddFaceEdges(face, edges);
    }
    // The count before is taken over exactly the edges of these faces.
    const EdgeDefects before = CountDefects(mesh, edges);

    {
        // journal_ points at the local journal only inside this block; the guard clears it on
        // every exit, including an early return or an exception.
        journal_ = &journal;
        struct Reset {
            Journal*& slot;
            ~Reset() { slot = nullptr; }
        } reset{journal_};
        // A face already gone, or whose id an earlier part in this pass retired, is no longer this
        // part's face.
        for (int f : part.faces) {
            if (!mesh.chk_F(f) || Retired(f)) continue;
            mesh.del_F(f);
            NoteDeleted(f);
        }
        const int status = Stitch(part);
        if (status != 0) return status;
    }

    // The edge set only grows: it keeps the edges of the deleted faces, now counted with their new
    // face lists, and adds the edges of faces at the core and of created faces.
    for (int v : core)
        if (mesh.chk_V(v))
            for (int f : mesh.V(v).faces) AddFaceEdges(mesh.F(f), edges);
    for (int f : journal.created)
        if (mesh.chk_F(f)) AddFaceEdges(mesh.F(f), edges);
    // Example: with 2 border, 0 crowded and 0 crossed before and 0, 0 and 1 after, the result is
    // worse because crossed rose, so every edit is taken back.
    if (!CountDefects(mesh, edges).worseThan(before)) {
        applied = true;
        return 0;
    }
    return Undo(journal);
}

// Drops created faces, brings back deleted vertices, restores each saved face that is missing or
// changed, then clears this part's retired marks.
int FoldBreaker::Undo(Journal& journal) {
    auto saved = [&](int f) {
        const auto it = std::lower_bound(journal.faces.begin(), journal.faces.end(), f,
                                         [](const SavedFace& s, int id) { return s.id < id; });
        return it != journal.faces.end() && it->id == f;
    };
    // A created face that reuses a saved id is not deleted here; the saved-face loop below handles
    // it.
    for (int f : journal.created)
        if (mesh.chk_F(f) && !saved(f)) mesh.del_F(f);
    for (int v : journal.removedVertices) {
        const int status = mesh.RestoreVertex(v);
        if (status == -10) return status;
    }
    for (const SavedFace& s : journal.faces) {
        if (mesh.chk_F(s.id)) {
            const PolyFace& f = mesh.F(s.id);
            // A saved face still present with the same corners, layers and colour is kept;
            // otherwise it is deleted and recreated.
            if (std::equal(s.corners, s.corners + 4, f.corners) && f.layers == s.layers &&
                std::equal(s.color, s.color + 4, f.color))
                continue;
            mesh.del_F(s.id);
        }
        const int status = mesh.RestoreFace(s.id, s.corners, s.layers, s.color);
        if (status == -10) return status;
        // When a restore fails other than by memory, that face's cached normal and area are not
        // set.
        if (status != 0) continue;
        PolyFace& f = mesh.F(s.id);
        if (s.hasNormal) f.normal.reset(new Point3(s.normal));
        if (s.hasArea) f.area.reset(new double(s.area));
    }
    for (int f : journal.retired) retired_[static_cast<std::size_t>(f)] = 0;
    return 0;
}

// Pass 0 uses the parts already found. Later passes refresh the caches and detect again. It stops
// when nothing is found, when a pass applies nothing, or after kMaxPasses passes.
int FoldBreaker::CorrectFoldedPart() {
    if (!(state & 1)) return -1;
    try {
        for (int pass = 0; pass < kMaxPasses; ++pass) {
            if (pass > 0) {
                int status = mesh.UpdateFaceNormals();
                if (status != 0) return status;
                status = mesh.UpdateFaceAreas();
                if (status != 0) return status;
                status = DetectFoldedPart();
                if (status != 0) return status;
                if (parts.empty()) return 0;
            }
            // A face id freed by this pass and handed out again is not the
            // face the detection saw: it must survive the later cuts.
            retired_.assign(static_cast<std::size_t>(mesh.faceTableSize()), 0);
            int applied = 0, undone = 0;
            for (FoldedPart& part : parts) {
                // Taken back once, it would only be taken back again.
                if (std::find(refused_.begin(), refused_.end(), part.faces) != refused_.end()) continue;
                bool done = false;
                const int status = CorrectPart(part, done);
                if (status != 0) return status;
                if (done) {
                    ++applied;
                    continue;
                }
                ++undone;
                refused_.push_back(part.faces);
                // Only pass 0's taken-back faces are counted, matching the count of the first
                // detection.
                if (pass == 0) undoneFirstPassFaces_ += static_cast<int>(part.faces.size());
            }
            if (undone > 0)
                std::cout << "FoldBreaker::CorrectFoldedPart " << undone << " part rejected.\n" << std::flush;
            // Nothing changed: another look would find the same parts.
            if (applied == 0 && !parts.empty()) break;
        }
        // Frees the retired table after the last pass.
        std::vector<unsigned char>().swap(retired_);
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("FoldBreaker::CorrectFoldedPart ", e);
        return -10;
    }
}

int CorrectFoldedPart(PolySoup& mesh, double angle, int& count) {
    try {
        FoldBreaker fb(mesh, angle);
        int status = DetectAndCountFolds(fb, mesh, count);
        if (status != 0) return status;
        status = fb.CorrectFoldedPart();
        // A positive status from the correction is not passed on. count becomes the first
        // detection's folded faces less those of the first-pass parts that were taken back.
        if (status < 0) return status;
        count -= fb.undoneFirstPassFaces();
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("CorrectFoldedPart ", e);
        return -10;
    }
}

}  // namespace Vornmesh
