// The record pool: records built when handed out, and the recycling that
// keeps the first block for the next fill.
#include <gtest/gtest.h>

#include <vector>

#include "AllocFail.h"
#include "mesh/RecordPool.h"

namespace {

struct Counted {
    static int live;
    int value = 7;
    Counted() { ++live; }
    ~Counted() { --live; }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;
};
int Counted::live = 0;

using Pool = Vornmesh::RecordPool<Counted, 4>;

}  // namespace

TEST(RecordPool, RecycleKeepsTheFirstBlockAsANewPoolWouldHandItOut) {
    std::vector<Counted*> first;
    {
        Pool pool;
        for (int i = 0; i < 6; ++i) first.push_back(pool.take());
        EXPECT_EQ(pool.blockCount(), 2);
        EXPECT_EQ(Counted::live, 6);
        for (Counted* r : first) r->value = -1;
        // A record given back from the second block must not outlive it.
        pool.giveBack(first[5]);

        pool.recycle();
        EXPECT_EQ(Counted::live, 0);  // every record built so far is destroyed
        EXPECT_EQ(pool.blockCount(), 1);
        {
            testsupport::ScopedAllocFailure none(0);
            for (int i = 0; i < 4; ++i) {
                Counted* r = pool.take();
                ASSERT_EQ(r, first[static_cast<std::size_t>(i)]) << i;  // the kept block, from its start
                EXPECT_EQ(r->value, 7) << i;                          // built anew
            }
        }
        EXPECT_EQ(Counted::live, 4);
        ASSERT_NE(pool.take(), nullptr);  // past the kept block a new one comes
        EXPECT_EQ(pool.blockCount(), 2);
        EXPECT_EQ(Counted::live, 5);
    }
    EXPECT_EQ(Counted::live, 0);
}

TEST(RecordPool, RecycleOfAnEmptyPoolAllocatesNothing) {
    Pool pool;
    pool.recycle();
    EXPECT_EQ(pool.blockCount(), 0);
    Counted* r = pool.take();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(pool.blockCount(), 1);
    pool.recycle();
    pool.recycle();  // twice in a row: still one unbuilt block
    EXPECT_EQ(Counted::live, 0);
    EXPECT_EQ(pool.take(), r);
    pool.release();
    EXPECT_EQ(pool.blockCount(), 0);
    EXPECT_EQ(Counted::live, 0);
}
