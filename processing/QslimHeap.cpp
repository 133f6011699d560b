// The decimation's max-heap: sifting moves item pointers and their tokens only.
#include "processing/QslimContainers.h"

namespace Vornqslim {

void Heap::insert(Heapable* item) {
    add(item);
    item->token = fill - 1;
    upheap(fill - 1);
}

void Heap::upheap(int i) {
    if (i < 0 || i >= fill) return;
    Heapable* item = data[i];
    bool moved = false;
    while (i > 0) {
        const int parent = (i - 1) / 2;
        if (!(data[parent]->key < item->key)) break;
        data[i] = data[parent];
        data[i]->token = i;
        i = parent;
        moved = true;
    }
    if (moved) {
        data[i] = item;
        item->token = i;
    }
}

void Heap::downheap(int i) {
    if (i < 0 || i >= fill) return;
    Heapable* item = data[i];
    bool moved = false;
    while (2 * i + 1 < fill) {
        int child = 2 * i + 1;
        if (child + 1 < fill && data[child + 1]->key > data[child]->key) ++child;
        if (!(data[child]->key > item->key)) break;
        data[i] = data[child];
        data[i]->token = i;
        i = child;
        moved = true;
    }
    if (moved) {
        data[i] = item;
        item->token = i;
    }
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
    Heapable* last = data[fill - 1];
    data[t] = last;
    last->token = t;
    data[fill - 1] = item;
    --fill;
    item->token = kNotInHeap;
    if (item->key > data[t]->key)
        downheap(t);
    else
        upheap(t);
    return item;
}

Heapable* Heap::extract() {
    if (fill == 0) return nullptr;
    Heapable* top = data[0];
    Heapable* last = data[fill - 1];
    data[0] = last;
    last->token = 0;
    data[fill - 1] = top;
    --fill;
    downheap(0);
    top->token = kNotInHeap;
    return top;
}

void Heap::update(Heapable* item) {
    const int t = item->token;
    if (t == kNotInHeap) {
        insert(item);
        return;
    }
    if (t == 0 || !(item->key > data[(t - 1) / 2]->key))
        downheap(t);
    else
        upheap(t);
}

}  // namespace Vornqslim
