// Block pool of mesh records.
//
// Records come from large blocks so that reading a big file allocates a handful
// of arrays, and they never move, so tables and the point map may point into
// them. A block's records are constructed only when first handed out: a block
// reserved ahead of a read costs no work for the records it never gives.
#pragma once

#include <deque>
#include <new>
#include <vector>

#include "platform/Platform.h"

namespace Vornmesh {

void ReportOutOfMemory(const char* prefix, const std::exception& e);

template <typename Rec, int N>
class RecordPool {
public:
    RecordPool() { blocks_.reserve(64); }
    ~RecordPool() { release(); }
    RecordPool(const RecordPool&) = delete;
    RecordPool& operator=(const RecordPool&) = delete;

    // Appends one block as a free run, at the front or the back of the free
    // list. False, after "allocateBlock ERROR " on standard error, when no
    // block can be had.
    bool addBlock(bool atFront) {
        Rec* base = nullptr;
        try {
            base = static_cast<Rec*>(::operator new(kBytes, kAlign));
            platform::AdviseHugePages(base, kBytes);
            blocks_.push_back(Block{base, 0});
            const Run run{base, N, static_cast<int>(blocks_.size()) - 1};
            if (atFront)
                free_.push_front(run);
            else
                free_.push_back(run);
            return true;
        } catch (const std::bad_alloc& e) {
            if (base && !blocks_.empty() && blocks_.back().base == base) blocks_.pop_back();
            if (base) ::operator delete(base, kAlign);
            ReportOutOfMemory("allocateBlock ERROR ", e);
            return false;
        }
    }

    // The first record of the first free run (a new block when the list is
    // empty); null when no block can be had. The caller resets the record.
    Rec* take() {
        if (free_.empty() && !addBlock(true)) return nullptr;
        Run& run = free_.front();
        Rec* r = run.first;
        if (run.block >= 0) {
            new (r) Rec();
            ++blocks_[static_cast<std::size_t>(run.block)].built;
        }
        if (run.count < 2) {
            free_.pop_front();
        } else {
            ++run.first;
            --run.count;
        }
        return r;
    }

    // Returns a record that was handed out, as a run of one at the front.
    void giveBack(Rec* r) { free_.push_front(Run{r, 1, -1}); }

    int blockCount() const { return static_cast<int>(blocks_.size()); }

    void release() {
        for (Block& b : blocks_) {
            destroyBuilt(b);
            ::operator delete(b.base, kAlign);
        }
        blocks_.clear();
        free_.clear();
    }

    // Like release, but the first block stays as one unbuilt free run: the
    // pool then hands out records as a new one would, without a block to
    // allocate again.
    void recycle() {
        if (blocks_.empty()) return;
        destroyBuilt(blocks_.front());
        for (std::size_t i = 1; i < blocks_.size(); ++i) {
            destroyBuilt(blocks_[i]);
            ::operator delete(blocks_[i].base, kAlign);
        }
        blocks_.resize(1);
        free_.clear();
        free_.push_back(Run{blocks_.front().base, N, 0});
    }

private:
    static constexpr std::size_t kBytes = sizeof(Rec) * static_cast<std::size_t>(N);
    static constexpr std::align_val_t kAlign{platform::kHugePageSize};

    struct Block {
        Rec* base;
        int built;  // records [0, built) have been constructed
    };
    struct Run {
        Rec* first;
        int count;
        int block;  // for a block's unbuilt tail its index, else -1
    };
    static void destroyBuilt(Block& b) {
        for (int i = 0; i < b.built; ++i) b.base[i].~Rec();
        b.built = 0;
    }

    std::vector<Block> blocks_;
    std::deque<Run> free_;
};

}  // namespace Vornmesh
