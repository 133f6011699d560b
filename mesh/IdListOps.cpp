/*
 * Helpers for integer id lists. Ascending lists get insert, erase, intersection and bounded
 * counting by binary search or a single merge walk. Unordered lists get intersection and set
 * comparison by linear search. A face's corners can be stepped forward or back, where a
 * three-corner face repeats its third corner in the fourth slot.
 */
#include <algorithm>

#include "mesh/IdList.h"
#include "mesh/PolySoup.h"

namespace Vornmesh {

void InsertSortedId(IdList& list, int id) {
    auto it = std::lower_bound(list.begin(), list.end(), id);
    // Inserting an id already present does nothing, so the list stays ascending without
    // duplicates.
    if (it == list.end() || *it != id) list.insert(it, id);
}

void EraseSortedId(IdList& list, int id) {
    auto it = std::lower_bound(list.begin(), list.end(), id);
    if (it != list.end() && *it == id) list.erase(it);
}

// Example: a = {1, 3, 5}, b = {3, 5, 7} and limit 1 give 1, with first[0] = 3 and first[1] left
// untouched.
int CountCommonSortedIds(const IdList& a, const IdList& b, int first[2], int limit) {
    std::size_t i = 0, j = 0;
    int n = 0;
    while (n < limit && i < a.size() && j < b.size()) {
        if (a[i] < b[j]) {
            ++i;
        } else if (b[j] < a[i]) {
            ++j;
        } else {
            if (n < 2) first[n] = a[i];
            ++n;
            ++i;
            ++j;
        }
    }
    return n;
}

IdList IntersectSortedIds(const IdList& a, const IdList& b) {
    IdList out;
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i] < b[j]) {
            ++i;
        } else if (b[j] < a[i]) {
            ++j;
        } else {
            out.push_back(a[i]);
            ++i;
            ++j;
        }
    }
    return out;
}

IdList IntersectIdLists(const IdList& first, const IdList& second) {
    IdList out;
    if (first.empty() || second.empty()) return out;
    // The result follows the order of second, and each id costs a scan of first.
    for (int id : second)
        if (std::find(first.begin(), first.end(), id) != first.end()) out.push_back(id);
    return out;
}

bool SameIdSet(const IdList& a, const IdList& b) {
    if (a.empty() && b.empty()) return true;
    if (a.size() != b.size()) return false;
    for (int id : a)
        if (std::find(b.begin(), b.end(), id) == b.end()) return false;
    return true;
}

int NextVertexOfFace(const PolyFace& f, int v) {
    const int* c = f.corners;
    if (c[0] == v) return c[1];
    if (c[1] == v) return c[2];
    // For a three-corner face (c[2] == c[3]) the third corner wraps to c[0]; 0 comes back when v
    // is no corner.
    if (c[2] == v) return c[2] == c[3] ? c[0] : c[3];
    if (c[3] == v) return c[0];
    return 0;
}

int PrevVertexOfFace(const PolyFace& f, int v) {
    const int* c = f.corners;
    if (c[0] == v) return c[2] == c[3] ? c[2] : c[3];
    if (c[1] == v) return c[0];
    if (c[2] == v) return c[1];
    if (c[3] == v) return c[2];
    return 0;
}

}  // namespace Vornmesh
