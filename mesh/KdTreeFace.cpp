/*
 * Builds and walks the face kd-tree of a mesh. Build gathers the live face ids and each face's
 * corner extent, then grows the tree on an explicit stack of frames. Each frame either becomes a
 * leaf or finds a split, builds its below, above and straddling children in turn, and appends its
 * node after theirs. Walk replays the cells top-down, narrowing boxes by the stored splits, while
 * the visitor accepts, descends into or prunes each box. GetFaceKdTree caches one tree per mesh.
 */
#include "mesh/KdTreeFace.h"

#include <cmath>
#include <limits>
#include <new>
#include <utility>

#include "mesh/PolySoup.h"

namespace Vornmesh {

namespace {

// Start values for min and max scans: any finite coordinate replaces them, and a box over no
// coordinates stays inverted.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Extent of one face along each axis over all its corners (four for a
// four-corner face). A coordinate that is not a number makes the face
// straddle every split on that axis and is left out of the boxes.
struct FaceBounds {
    double lo[3];
    double hi[3];
    unsigned char nan[3];
};

// An axis on which every corner is not a number keeps lo = +inf and hi = -inf, so it widens no box
// in BoxOf, while its nan flag still makes Classify answer straddle.
FaceBounds BoundsOf(const PolySoup& mesh, const PolyFace& f) {
    FaceBounds b{{kInf, kInf, kInf}, {-kInf, -kInf, -kInf}, {0, 0, 0}};
    const int n = f.cornerCount();
    for (int k = 0; k < n; ++k) {
        const PolyVertex& v = mesh.V(f.corners[k]);
        const double c[3] = {v.x, v.y, v.z};
        for (int a = 0; a < 3; ++a) {
            if (std::isnan(c[a])) {
                b.nan[a] = 1;
                continue;
            }
            if (c[a] < b.lo[a]) b.lo[a] = c[a];
            if (c[a] > b.hi[a]) b.hi[a] = c[a];
        }
    }
    return b;
}

enum Side { kBelow, kAbove, kStraddle };

// Example with s = 2: a face spanning [1, 2] is below, [2.5, 3] is above, and [2, 3] straddles
// because its low end equals s.
inline Side Classify(const FaceBounds& b, int axis, double s) {
    if (b.nan[axis]) return kStraddle;
    if (b.hi[axis] <= s) return kBelow;  // a coordinate equal to s counts as below
    if (b.lo[axis] > s) return kAbove;
    return kStraddle;
}

// Unions the extents of the faces at pos[0 .. count) into box; with count 0 the box stays
// inverted.
void BoxOf(const std::vector<FaceBounds>& bounds, const int* pos, int count, double* box) {
    for (int a = 0; a < 3; ++a) {
        box[a] = kInf;
        box[a + 3] = -kInf;
    }
    for (int i = 0; i < count; ++i) {
        const FaceBounds& b = bounds[static_cast<std::size_t>(pos[i])];
        for (int a = 0; a < 3; ++a) {
            if (b.lo[a] < box[a]) box[a] = b.lo[a];
            if (b.hi[a] > box[a + 3]) box[a + 3] = b.hi[a];
        }
    }
}

// A node under construction: built after its children, so the build runs on
// an explicit stack (degenerate inputs can make trees thousands of levels deep).
struct Frame {
    int begin, end;  // range of the position array
    double box[6];
    int axis;
    // Axes found unusable for this cell; expand skips them.
    unsigned char tried[3];
    bool expanded = false;
    int next = 0;  // next child to build
    double split = 0.0;
    int splitAxis = 0;
    int lo = 0, hi = 0;  // below [begin, lo), straddling [lo, hi], above (hi, end)
    // Kind and index handed back by each child, in slots below, above, straddling; an empty child
    // keeps kind 1 with index -1.
    unsigned char kinds[3] = {1, 1, 1};
    int index[3] = {-1, -1, -1};
};

}  // namespace

KdTreeFace::KdTreeFace(PolySoup* mesh) : mesh_(mesh) {}

KdTreeFace::~KdTreeFace() = default;

// State is reset first. rootIndex_ stays -1 until the last frame delivers, and also afterwards
// when the mesh has no live face, because the empty root becomes an empty leaf.
int KdTreeFace::Build(const double* pair) {
    pair_[0] = pair[0];
    pair_[1] = pair[1];
    leafCapacity_ = kLeafCapacity;
    rootKind_ = 1;
    rootIndex_ = -1;
    nodes_.clear();
    leaves_.clear();
    leafFaces_.clear();
    for (double& b : box_) b = 0.0;

    std::vector<int> ids;
    std::vector<FaceBounds> bounds;
    std::vector<int> pos;
    try {
        ids.reserve(static_cast<std::size_t>(mesh_->liveFaceCount()));
        // Collects the ids that next_F yields until it returns non-zero; partitioning later
        // permutes only pos, which indexes ids and bounds.
        for (int f = 0; mesh_->next_F(f) == 0;) ids.push_back(f);
        bounds.reserve(ids.size());
        pos.reserve(ids.size());
    } catch (const std::bad_alloc&) {
        // -10 covers only these reservations; an allocation failure during the build itself gives
        // -9.
        return -10;
    }
    try {
        for (std::size_t i = 0; i < ids.size(); ++i) {
            bounds.push_back(BoundsOf(*mesh_, mesh_->F(ids[i])));
            pos.push_back(static_cast<int>(i));
        }
        const int n = static_cast<int>(ids.size());
        if (n > 0) BoxOf(bounds, pos.data(), n, box_);
        // An axis whose cell extent is not above this value is never split.
        const double minExtent = pair_[0];

        // An empty range yields no leaf. Otherwise the faces are appended as one contiguous run of
        // leafFaces_, and the leaf gets the tight box of just those faces, which may be smaller
        // than the cell.
        auto makeLeaf = [&](int begin, int end, unsigned char& kind, int& index) {
            kind = 1;
            index = -1;
            if (end <= begin) return;
            KdTreeFaceLeaf leaf;
            BoxOf(bounds, pos.data() + begin, end - begin, leaf.box);
            leaf.first = static_cast<int>(leafFaces_.size());
            leaf.count = end - begin;
            for (int i = begin; i < end; ++i) leafFaces_.push_back(ids[static_cast<std::size_t>(pos[static_cast<std::size_t>(i)])]);
            leaves_.push_back(leaf);
            index = static_cast<int>(leaves_.size()) - 1;
        };

        // Looks for a split of the frame's group; partitions it when found.
        auto expand = [&](Frame& fr) {
            const int count = fr.end - fr.begin;
            // At most leafCapacity_ faces always make a leaf without any axis being tried.
            if (count <= leafCapacity_) return false;
            for (int i = 0; i < 3; ++i) {
                // The search starts at the frame's axis, one past the parent's split axis, so
                // successful levels cycle x, y, z.
                const int a = (fr.axis + i) % 3;
                if (fr.tried[a]) continue;
                const double mn = fr.box[a], mx = fr.box[a + 3];
                const double extent = mx - mn;
                double s = mn + 0.5 * extent;
                // Example: mn = -1e308 and mx = 1e308 overflow the extent to infinity and give s =
                // inf, so s is recomputed from the halves as 0.
                if (!std::isfinite(s)) s = 0.5 * mn + 0.5 * mx;  // the extent overflowed
                // Only a middle strictly inside the cell shrinks it; anything else
                // would hand the same cell to a child again.
                if (!(minExtent < extent) || !(mn < s && s < mx)) {
                    fr.tried[a] = 1;
                    continue;
                }
                int lo = fr.begin, hi = fr.end - 1;
                for (int j = fr.begin; j < hi; ++j) {
                    int& pj = pos[static_cast<std::size_t>(j)];
                    const Side side = Classify(bounds[static_cast<std::size_t>(pj)], a, s);
                    if (side == kBelow) {
                        if (j != lo) std::swap(pj, pos[static_cast<std::size_t>(lo)]);
                        ++lo;
                    } else if (side == kAbove) {
                        std::swap(pj, pos[static_cast<std::size_t>(hi)]);
                        --hi;
                    }
                }
                // The split counts only if lo or hi moved; otherwise this axis is marked tried and
                // the next one is examined.
                if (lo > fr.begin || hi < fr.end - 1) {
                    fr.split = s;
                    fr.splitAxis = a;
                    fr.lo = lo;
                    fr.hi = hi;
                    return true;
                }
                fr.tried[a] = 1;
            }
            // No axis worked, so the frame becomes one leaf even above capacity, as with many
            // faces at the same spot, whose zero extent fails the test.
            return false;
        };

        std::vector<Frame> stack;
        Frame root{};
        root.begin = 0;
        root.end = n;
        for (int i = 0; i < 6; ++i) root.box[i] = box_[i];
        root.axis = 0;
        // The root covers every face over box_, starts on x and has no axis tried.
        root.tried[0] = root.tried[1] = root.tried[2] = 0;
        stack.push_back(root);

        // A finished frame is already popped, so the top frame is its parent. The parent advanced
        // next when it pushed the child, so slot next - 1 is that child. An empty stack means the
        // root finished.
        auto deliver = [&](unsigned char kind, int index) {
            if (stack.empty()) {
                rootKind_ = kind;
                rootIndex_ = index;
                return;
            }
            Frame& parent = stack.back();
            parent.kinds[parent.next - 1] = kind;
            parent.index[parent.next - 1] = index;
        };

        while (!stack.empty()) {
            Frame& fr = stack.back();
            if (!fr.expanded) {
                // A frame that cannot split becomes a leaf and is popped without ever being
                // expanded.
                if (!expand(fr)) {
                    unsigned char kind;
                    int index;
                    makeLeaf(fr.begin, fr.end, kind, index);
                    stack.pop_back();
                    deliver(kind, index);
                    continue;
                }
                fr.expanded = true;
            }
            if (fr.next < 3) {
                const int c = fr.next++;
                Frame child{};
                // Children are built in slot order, each completely before the next is pushed.
                // Example with begin 0, end 10, lo 3, hi 6: below [0, 3), above [7, 10),
                // straddling [3, 7).
                child.begin = c == 0 ? fr.begin : (c == 1 ? fr.hi + 1 : fr.lo);
                child.end = c == 0 ? fr.lo : (c == 1 ? fr.end : fr.hi + 1);
                // An empty range is recorded as no child and pushes no frame.
                if (child.end <= child.begin) {
                    fr.kinds[c] = 1;
                    fr.index[c] = -1;
                    continue;
                }
                for (int i = 0; i < 6; ++i) child.box[i] = fr.box[i];
                // The below child's maximum and the above child's minimum on the split axis become
                // the split value; the straddling child keeps the parent's whole cell.
                if (c == 0) child.box[fr.splitAxis + 3] = fr.split;
                if (c == 1) child.box[fr.splitAxis] = fr.split;
                child.axis = (fr.splitAxis + 1) % 3;
                for (int i = 0; i < 3; ++i) child.tried[i] = fr.tried[i];
                // The straddling child's cell equals the parent's, so the same middle, which its
                // faces straddle, would come back; it gives that axis up. Every child inherits the
                // axes the parent gave up.
                if (c == 2) child.tried[fr.splitAxis] = 1;
                // Pushing can reallocate the stack and leave fr dangling, hence the continue
                // straight after.
                stack.push_back(child);  // fr is not used after this
                continue;
            }
            // All three children are done. The node goes after every node beneath it, so the root
            // ends up last in nodes_ and is delivered as kind 0.
            KdTreeFaceNode node;
            node.split = fr.split;
            node.axis = static_cast<unsigned char>(fr.splitAxis);
            for (int i = 0; i < 3; ++i) {
                node.childKind[i] = fr.kinds[i];
                node.child[i] = fr.index[i];
            }
            nodes_.push_back(node);
            stack.pop_back();
            deliver(0, static_cast<int>(nodes_.size()) - 1);
        }
        return 0;
    } catch (const std::bad_alloc&) {
        rootIndex_ = -1;
        nodes_.clear();
        leaves_.clear();
        leafFaces_.clear();
        return -9;
    }
}

// Items carry each subtree's cell box, derived from box_ and the splits as in Build. Inner nodes
// are tested on that cell box, leaves on their tight box. A 0 hands the subtree to AcceptFaces, 1
// descends (a leaf's faces go to VisitFaces in one call), and anything else prunes.
int KdTreeFace::Walk(KdTreeFaceProcesser& visitor) const {
    if (rootIndex_ < 0) return -9;
    struct Item {
        unsigned char kind;
        int index;
        double box[6];
    };
    std::vector<Item> stack;
    Item root{rootKind_, rootIndex_, {}};
    for (int i = 0; i < 6; ++i) root.box[i] = box_[i];
    stack.push_back(root);

    // Hands every leaf under a node to AcceptFaces in child order, up to the
    // first non-zero status (which is not passed on).
    auto acceptAll = [&](int nodeIndex) {
        // Needs no boxes, since nothing below is tested any more; children are pushed in reverse
        // so they are accepted below, above, straddling.
        std::vector<std::pair<unsigned char, int>> todo{{0, nodeIndex}};
        while (!todo.empty()) {
            const auto [kind, index] = todo.back();
            todo.pop_back();
            if (kind == 1) {
                const KdTreeFaceLeaf& leaf = leaves_[static_cast<std::size_t>(index)];
                // A non-zero AcceptFaces ends only this subtree; the outer walk continues with its
                // remaining items.
                if (visitor.AcceptFaces(leafFaces_.data() + leaf.first, leaf.count) != 0) return 0;
                continue;
            }
            if (kind != 0) return -9;
            const KdTreeFaceNode& node = nodes_[static_cast<std::size_t>(index)];
            for (int c = 2; c >= 0; --c)
                if (node.child[c] >= 0) todo.emplace_back(node.childKind[c], node.child[c]);
        }
        return 0;
    };

    while (!stack.empty()) {
        const Item item = stack.back();
        stack.pop_back();
        const double* b = item.box;
        if (item.kind == 1) {
            const KdTreeFaceLeaf& leaf = leaves_[static_cast<std::size_t>(item.index)];
            const double* lb = leaf.box;
            const int test = visitor.TestBox(lb[0], lb[3], lb[1], lb[4], lb[2], lb[5]);
            if (test == 0)
                visitor.AcceptFaces(leafFaces_.data() + leaf.first, leaf.count);
            else if (test == 1)
                visitor.VisitFaces(leafFaces_.data() + leaf.first, leaf.count);
            continue;
        }
        // Any kind other than 0 or 1 aborts the whole walk with -9.
        if (item.kind != 0) return -9;
        const KdTreeFaceNode& node = nodes_[static_cast<std::size_t>(item.index)];
        const int test = visitor.TestBox(b[0], b[3], b[1], b[4], b[2], b[5]);
        if (test == 0) {
            if (acceptAll(item.index) != 0) return -9;
            continue;
        }
        if (test != 1) continue;
        // Pushed in reverse so that below, above, straddling come off in that order.
        for (int c = 2; c >= 0; --c) {
            if (node.child[c] < 0) continue;
            Item child{node.childKind[c], node.child[c], {}};
            for (int i = 0; i < 6; ++i) child.box[i] = b[i];
            // The same narrowing as in Build, so each child's box is the cell it was built on.
            if (c == 0) child.box[node.axis + 3] = node.split;
            if (c == 1) child.box[node.axis] = node.split;
            stack.push_back(child);
        }
    }
    return 0;
}

// A cached tree is reused only if it has a root and its capacity and pair match exactly; otherwise
// a new one is built. A tree whose build failed stays cached with rootIndex -1, so the next call
// rebuilds it, and a mesh without faces is rebuilt on every call.
int PolySoup::GetFaceKdTree(KdTreeFace*& tree, const double* pair) {
    tree = nullptr;
    if (kdTree_ && (kdTree_->rootIndex() == -1 || kdTree_->leafCapacity() != KdTreeFace::kLeafCapacity ||
                    kdTree_->pair()[0] != pair[0] || kdTree_->pair()[1] != pair[1]))
        discardKdTree();
    if (!kdTree_) {
        try {
            kdTree_ = new KdTreeFace(this);
        } catch (...) {
            return -10;
        }
        // Both Build failures, -9 and -10, come back as -9, and tree stays null.
        if (kdTree_->Build(pair) != 0) return -9;
    }
    tree = kdTree_;
    return 0;
}

}  // namespace Vornmesh
