// The decimation's max-heap: sifting moves item pointers, their key copies and
// their tokens only.
#include "processing/QslimContainers.h"

namespace Vornqslim {

void Heap::insert(Heapable* item) {
    add(item);
    // Extract and remove lower only fill, so keys_.fill can lag behind it; resetting it first
    // makes the key copy land at the same index as the pointer just added.
    keys_.fill = fill - 1;
    keys_.add(item->key);
    item->token = fill - 1;
    upheap(fill - 1);
}

void Heap::upheap(int i) {
    if (i < 0 || i >= fill) return;
    Heapable* item = data[i];
    const double key = keys_.data[i];
    double* keys = keys_.data;
    bool moved = false;
    // The item is held aside while smaller parents shift down into its slot, so each step writes
    // one pointer, key and token.
    while (i > 0) {
        const int parent = (i - 1) / 2;
        if (!(keys[parent] < key)) break;
        place(i, data[parent], keys[parent]);
        i = parent;
        moved = true;
    }
    // The item is written back only when it moved; otherwise its slot and token are already right.
    if (moved) place(i, item, key);
}

void Heap::downheap(int i) {
    if (i < 0 || i >= fill) return;
    Heapable* item = data[i];
    const double key = keys_.data[i];
    const double* keys = keys_.data;
    bool moved = false;
    while (2 * i + 1 < fill) {
        int child = 2 * i + 1;
        // The right child wins only when strictly larger, so equal children send the item left.
        if (child + 1 < fill && keys[child + 1] > keys[child]) ++child;
        if (!(keys[child] > key)) break;
        place(i, data[child], keys[child]);
        i = child;
        moved = true;
    }
    if (moved) place(i, item, key);
}

Heapable* Heap::remove(Heapable* item) {
    const int t = item->token;
    // A token that does not point back at the item names no slot of this heap.
    if (t == kNotInHeap || t < 0 || t >= fill || data[t] != item) return nullptr;
    if (t == fill - 1) {
        --fill;
        item->token = kNotInHeap;
        return item;
    }
    const double removedKey = keys_.data[t];
    // The last item fills the hole and the removed one is parked just past the new end, outside
    // the heap.
    place(t, data[fill - 1], keys_.data[fill - 1]);
    data[fill - 1] = item;
    keys_.data[fill - 1] = removedKey;
    --fill;
    item->token = kNotInHeap;
    // The direction depends on the moved item's key: removing key 9 with last key 3 sifts 3 down,
    // while removing 3 with last key 9 may lift 9 up.
    if (item->key > keys_.data[t])
        downheap(t);
    else
        upheap(t);
    return item;
}

Heapable* Heap::extract() {
    if (fill == 0) return nullptr;
    Heapable* top = data[0];
    const double topKey = keys_.data[0];
    place(0, data[fill - 1], keys_.data[fill - 1]);
    data[fill - 1] = top;
    keys_.data[fill - 1] = topKey;
    --fill;
    downheap(0);
    // The top's token still reads 0, since only the moved item was placed, so it is cleared here.
    top->token = kNotInHeap;
    return top;
}

void Heap::update(Heapable* item) {
    const int t = item->token;
    if (t == kNotInHeap) {
        insert(item);
        return;
    }
    if (t < 0 || t >= fill || data[t] != item) return;
    keys_.data[t] = item->key;
    // For an item in slot 5 the parent is slot 2; the item rises only when strictly above that
    // parent's key, and otherwise it is tried downward.
    if (t == 0 || !(item->key > keys_.data[(t - 1) / 2]))
        downheap(t);
    else
        upheap(t);
}

}  // namespace Vornqslim
