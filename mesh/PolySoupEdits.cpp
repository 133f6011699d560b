// Local edits: corner replacement, edge split, edge flip and edge collapse.
//
// None of these touches the cached normals or areas; callers refresh them.
// Every edit checks all of its arguments before it changes anything, and the
// few allocations an edit needs are made before its first change, so a refused
// call leaves the mesh exactly as it was.
#include <new>

#include "mesh/PolySoup.h"

namespace Vornmesh {

namespace {

inline int FirstSlot(const PolyFace& f, int v) {
    for (int k = 0; k < 4; ++k)
        if (f.corners[k] == v) return k;
    return -1;
}

// Writes newV into one corner slot and keeps both face lists right. The insert
// comes first: when it throws nothing has changed, and a caller that reserved
// room in newV's list makes the whole step non-throwing.
void ReplaceCornerSlot(PolySoup& m, int face, int slot, int newV) {
    m.discardKdTree();
    PolyFace& f = m.F(face);
    const int oldV = f.corners[slot];
    InsertSortedId(m.V(newV).faces, face);
    const bool triangle = f.isTriangle();
    f.corners[slot] = newV;
    if (triangle && slot == 2) f.corners[3] = newV;
    // A face that still has oldV in another slot stays in its list.
    if (FirstSlot(f, oldV) < 0) EraseSortedId(m.V(oldV).faces, face);
}

inline void ReserveOneMore(IdList& list, std::size_t more) { list.reserve(list.size() + more); }

// Flip of the diagonal shared by f1 and f2. X is the triangle in which b
// follows a, Y the other; both must run the edge in opposite directions.
int FlipPair(PolySoup& m, int f1, int f2, int a, int b, int& X, int& Y) {
    if (!m.F(f1).isTriangle() || !m.F(f2).isTriangle()) return -4;
    if (NextVertexOfFace(m.F(f1), a) == b) {
        X = f1;
        Y = f2;
    } else if (NextVertexOfFace(m.F(f2), a) == b) {
        X = f2;
        Y = f1;
    } else {
        return -99;
    }
    // A pair that runs a-b the same way would be turned inside out.
    if (NextVertexOfFace(m.F(Y), b) != a) return -99;
    const int x = NextVertexOfFace(m.F(X), b);
    const int y = NextVertexOfFace(m.F(Y), a);
    // Equal far corners (a doubled triangle) or a degenerate face have no
    // diagonal to flip to.
    if (x == 0 || y == 0 || x == y || x == a || x == b || y == a || y == b) return -99;
    if (!SameIdSet(m.F(X).layers, m.F(Y).layers)) return -5;

    ReserveOneMore(m.V(y).faces, 1);
    ReserveOneMore(m.V(x).faces, 1);
    ReplaceCornerSlot(m, X, FirstSlot(m.F(X), b), y);
    ReplaceCornerSlot(m, Y, FirstSlot(m.F(Y), a), x);
    return 0;
}

}  // namespace

int PolySoup::ReplaceVertexOfFace(int face, int oldV, int newV) {
    try {
        if (!chk_F(face)) return -1;
        if (!chk_V(oldV)) return -2;
        if (!chk_V(newV)) return -4;
        const int slot = FirstSlot(F(face), oldV);
        if (slot < 0) return -3;
        ReplaceCornerSlot(*this, face, slot, newV);
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("Vornmesh::PolySoup::ReplaceVertexOfFace ERROR ", e);
        return -10;
    }
}

// Splitting at one of the edge's own ends would leave a degenerate face, so
// coincident arguments are refused as invalid: c equal to a gives -2, b equal
// to a or c gives -3.
int PolySoup::DivideTriangleEdge(int a, int c, int b, IdList& changed, IdList& created) {
    try {
        if (!chk_V(a)) return -1;
        if (!chk_V(c) || c == a) return -2;
        if (!chk_V(b) || b == a || b == c) return -3;
        changed.clear();
        created.clear();

        const IdList faces = FacesOfEdge(a, c);
        if (faces.empty()) return 1;
        for (int f : faces)
            if (!F(f).isTriangle()) return -4;
        changed.reserve(faces.size());
        created.reserve(faces.size());

        for (int f : faces) {
            PolyFace& old = F(f);
            int ids[3] = {old.corners[0], old.corners[1], old.corners[2]};
            for (int& id : ids)
                if (id == a) {
                    id = b;
                    break;
                }
            const int slotC = FirstSlot(old, c);
            // Room for the new face and for f in b's list, so the rewrite of f cannot throw.
            ReserveOneMore(V(b).faces, 2);

            // The new triangle exists before the old one shrinks: a failure here leaves no hole.
            const int nf = createFace(3, ids, 0);
            if (nf == 0) return -10;
            ReplaceCornerSlot(*this, f, slotC, b);
            changed.push_back(f);
            created.push_back(nf);

            // The cut-off triangle stays in the same colour and material groups.
            PolyFace& cut = F(nf);
            for (int k = 0; k < 4; ++k) cut.color[k] = old.color[k];
            for (int layer : old.layers) add_F_L(nf, layer);
        }
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("Vornmesh::PolySoup::DivideTriangleEdge ERROR ", e);
        return -10;
    }
}

// a equal to b is refused with -2 (b invalid for this edge).
int PolySoup::FlipTriangleEdge(int a, int b, IdList& faces) {
    try {
        if (!chk_V(a)) return -1;
        if (!chk_V(b) || b == a) return -2;
        faces.clear();

        const IdList both = FacesOfEdge(a, b);
        if (both.empty()) return 1;
        if (both.size() != 2) return -3;
        faces.reserve(2);
        int X = 0, Y = 0;
        const int status = FlipPair(*this, both[0], both[1], a, b, X, Y);
        if (status != 0) return status;
        faces.push_back(X);
        faces.push_back(Y);
        return 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("Vornmesh::PolySoup::FlipTriangleEdge ERROR ", e);
        return -10;
    }
}

// One face given twice, or a equal to b, is refused with -2.
int PolySoup::FlipFacePair(int f1, int f2, int a, int b) {
    if (!chk_F(f1)) return -1;
    if (!chk_F(f2) || f2 == f1) return -2;
    if (!chk_V(a)) return -1;
    if (!chk_V(b) || b == a) return -2;

    bool anyHoldsBoth = false;
    for (int f : V(a).faces)
        if (FirstSlot(F(f), b) >= 0) {
            anyHoldsBoth = true;
            break;
        }
    if (!anyHoldsBoth) return 1;
    for (int f : {f1, f2})
        if (FirstSlot(F(f), a) < 0 || FirstSlot(F(f), b) < 0) return -3;
    int X = 0, Y = 0;
    return FlipPair(*this, f1, f2, a, b, X, Y);
}

// Collapsing a vertex into itself is refused with -2.
int PolySoup::CollapseTriangleEdge(int a, int b, IdList& changed, IdList& deleted) {
    try {
        if (!chk_V(a)) return -1;
        if (!chk_V(b) || b == a) return -2;
        changed.clear();
        deleted.clear();

        const IdList both = FacesOfEdge(a, b);
        deleted.reserve(both.size());
        changed.reserve(V(b).faces.size());
        // a's list loses the deleted faces and gains at most b's others: no growth below.
        ReserveOneMore(V(a).faces, V(b).faces.size());

        for (int f : both) {
            PolyFace& face = F(f);
            discardKdTree();  // corners are rewritten in place below
            if (face.isTriangle()) {
                del_F(f);
                deleted.push_back(f);
                continue;
            }
            const int sa = FirstSlot(face, a);
            const int sb = FirstSlot(face, b);
            if ((sb - sa + 4) % 4 == 2) {
                // Opposite corners merged: nothing of the face is left but two edges.
                del_F(f);
                deleted.push_back(f);
                continue;
            }
            int kept[2];
            int n = 0;
            for (int i = 1; i < 4 && n < 2; ++i) {
                const int slot = (sa + i) % 4;
                if (slot != sb) kept[n++] = face.corners[slot];
            }
            face.corners[0] = kept[0];
            face.corners[1] = kept[1];
            face.corners[2] = a;
            face.corners[3] = a;
            if (FirstSlot(face, b) < 0) EraseSortedId(V(b).faces, f);
        }

        // Every face b still has moves to a, in ascending order.
        IdList& bFaces = V(b).faces;
        while (!bFaces.empty()) {
            const int f = bFaces.front();
            PolyFace& face = F(f);
            for (int& corner : face.corners)
                if (corner == b) corner = a;
            InsertSortedId(V(a).faces, f);
            bFaces.erase(bFaces.begin());
            changed.push_back(f);
        }

        // Only b's own point-map entry goes; a neighbour within the merge tolerance keeps its entry.
        markVertexDeleted(b);
        return both.empty() ? 1 : 0;
    } catch (const std::bad_alloc& e) {
        ReportOutOfMemory("Vornmesh::PolySoup::CollapseTriangleEdge ERROR ", e);
        return -10;
    }
}

}  // namespace Vornmesh
