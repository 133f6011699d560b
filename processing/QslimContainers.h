// Small containers of the quadric decimation: fixed and growable arrays, the
// max-heap of candidate contractions with item tokens, and the candidate record.
//
// Nothing here writes output or reports a status. Growth that cannot get
// memory throws std::bad_alloc, which the decimation's entry points report as
// out of memory. None of these types is thread-safe.
#pragma once

#include <cstdlib>
#include <new>
#include <type_traits>

#include "mesh/Point3.h"

namespace Vornmesh {

// Fixed-length array on raw heap storage, so that DynArray can grow it in
// place by reallocation. Elements are default-constructed and destroyed here.
template <typename T>
class Block {
public:
    explicit Block(int n) : length(n > 0 ? n : 0), data(nullptr) {
        if (length > 0) {
            data = static_cast<T*>(std::malloc(sizeof(T) * static_cast<std::size_t>(length)));
            if (!data) throw std::bad_alloc();
            int i = 0;
            try {
                for (; i < length; ++i) new (data + i) T();
            } catch (...) {
                while (i > 0) data[--i].~T();
                std::free(data);
                throw;
            }
        }
    }
    virtual ~Block() {
        if (!data) return;
        if (!std::is_trivially_destructible<T>::value)
            for (int i = 0; i < length; ++i) data[i].~T();
        std::free(data);
    }
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;

    T& operator[](int i) { return data[i]; }
    const T& operator[](int i) const { return data[i]; }

    int length;
    T* data;
};

// Block with a fill count; grows by doubling and never shrinks. Only arrays of
// trivially copyable elements (pointers) grow, so reallocation moves them safely.
template <typename T>
class DynArray : public Block<T> {
public:
    explicit DynArray(int n) : Block<T>(n), fill(0) {}

    void add(T value) {
        static_assert(std::is_trivially_copyable<T>::value, "DynArray grows by reallocation");
        if (fill == this->length) {
            const int grown = this->length > 0 ? this->length * 2 : 1;
            void* p = std::realloc(this->data, sizeof(T) * static_cast<std::size_t>(grown));
            if (!p) throw std::bad_alloc();
            this->data = static_cast<T*>(p);
            this->length = grown;
        }
        this->data[fill++] = value;
    }

    int fill;
};

// The edge list of one vertex: starts with room for N entries.
template <typename T, int N>
class SizedDynArray : public DynArray<T> {
public:
    SizedDynArray() : DynArray<T>(N) {}
};

}  // namespace Vornmesh

namespace Vornqslim {

constexpr int kNotInHeap = -47;

struct Heapable {
    double key = 0.0;         // largest on top
    int token = kNotInHeap;   // index in the heap's array, or kNotInHeap
};

// Binary max-heap of item pointers. Keys are compared strictly, so an item
// never passes one of equal key and a NaN key never moves an item; every move
// writes the item's new index into its token, which makes removal and update
// logarithmic without a search. The heap never owns its items.
//
// A copy of each item's key sits beside its pointer, so sifting compares keys
// without following pointers; insert and update take the key from the item,
// which is why a key may change only just before one of them.
class Heap : private Vornmesh::DynArray<Heapable*> {
public:
    Heap() : DynArray<Heapable*>(8), keys_(8) {}

    void insert(Heapable* item);
    void upheap(int i);
    void downheap(int i);
    // The item, or null when it is in no heap (nothing changes then).
    Heapable* remove(Heapable* item);
    // The top item, or null when the heap is empty.
    Heapable* extract();
    // Re-positions an item whose key just changed; inserts one in no heap.
    void update(Heapable* item);

    int size() const { return fill; }
    Heapable* item(int i) const { return data[i]; }
    int capacity() const { return length; }

private:
    void place(int i, Heapable* item, double key) {
        data[i] = item;
        keys_.data[i] = key;
        item->token = i;
    }
    Vornmesh::DynArray<double> keys_;  // keys_.data[i] is data[i]->key
};

// One candidate edge contraction: vertexA is kept, vertexB removed.
struct QSlimEdge : Heapable {
    int vertexA = 0;
    int vertexB = 0;
    double flatThreshold = 0.02;
    Vornmesh::Point3 target;
};

}  // namespace Vornqslim
