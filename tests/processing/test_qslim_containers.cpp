// The decimation's arrays, heap and quadric, checked against independent models.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <iterator>
#include <random>
#include <set>
#include <vector>

#include "processing/QslimContainers.h"
#include "processing/Quadric3.h"

using Vornmesh::Point3;
using Vornqslim::Heap;
using Vornqslim::Heapable;
using Vornqslim::kNotInHeap;
using Vornqslim::Mat3;
using Vornqslim::Quadric3;

namespace {

// Tokens name every slot and no child outranks its parent.
void ExpectHeapShape(const Heap& h) {
    // Each slot's token must equal its index, so the heap keeps every item's position current.
    // Slot i's parent is (i - 1) / 2; slot 4's parent is slot 1. The check is !(child > parent),
    // so equal keys and NaN keys pass.
    for (int i = 0; i < h.size(); ++i) {
        ASSERT_EQ(h.item(i)->token, i);
        if (i > 0) {
            ASSERT_FALSE(h.item(i)->key > h.item((i - 1) / 2)->key) << "slot " << i;
        }
    }
}

}  // namespace

// The largest key comes out first: keys 1, 3, 2 leave as items[1], items[2], items[0]. Each
// extracted item gets kNotInHeap, and an empty heap gives nullptr.
TEST(QslimHeap, ExtractsInKeyOrderAndClearsTokens) {
    Heap h;
    Heapable items[3];
    items[0].key = 1;
    items[1].key = 3;
    items[2].key = 2;
    for (Heapable& it : items) h.insert(&it);
    ExpectHeapShape(h);
    EXPECT_EQ(h.extract(), &items[1]);
    EXPECT_EQ(h.extract(), &items[2]);
    EXPECT_EQ(h.extract(), &items[0]);
    for (Heapable& it : items) EXPECT_EQ(it.token, kNotInHeap);
    EXPECT_EQ(h.extract(), nullptr);
}

// The second insert has a key that is not greater than the top's, so it does not sift past the
// first, and the first leaves first.
TEST(QslimHeap, EqualKeysLeaveInTheOrderTheyReachedTheTop) {
    Heap h;
    Heapable first, second;
    first.key = second.key = 5;
    h.insert(&first);
    h.insert(&second);
    EXPECT_EQ(h.extract(), &first);
    EXPECT_EQ(h.extract(), &second);
}

// A token of kNotInHeap makes remove return nullptr. b (key 2) was sifted above a (key 1) on
// insert and stays there.
TEST(QslimHeap, RemovingAnItemInNoHeapChangesNothing) {
    Heap h;
    Heapable a, b, stranger;
    a.key = 1;
    b.key = 2;
    h.insert(&a);
    h.insert(&b);
    EXPECT_EQ(h.remove(&stranger), nullptr);
    EXPECT_EQ(h.size(), 2);
    EXPECT_EQ(h.item(0), &b);
    EXPECT_EQ(h.item(1), &a);
}

// Keys 9, 7, 8, 1 fill slots 0 to 3, and 1 is not greater than its parent 7. Slot 3 therefore
// holds it[3], and removing it needs no sift.
TEST(QslimHeap, RemovingTheLastSlotMovesNoOther) {
    Heap h;
    Heapable it[4];
    const double keys[4] = {9, 7, 8, 1};
    for (int i = 0; i < 4; ++i) {
        it[i].key = keys[i];
        h.insert(&it[i]);
    }
    std::vector<Heapable*> before;
    for (int i = 0; i < 3; ++i) before.push_back(h.item(i));
    Heapable* last = h.item(3);
    EXPECT_EQ(h.remove(last), last);
    EXPECT_EQ(last->token, kNotInHeap);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(h.item(i), before[static_cast<std::size_t>(i)]);
}

// Every comparison with NaN is false, so b never rises above a.
TEST(QslimHeap, NaNKeyMovesNothing) {
    Heap h;
    Heapable a, b;
    a.key = 1;
    b.key = std::nan("");
    h.insert(&a);
    h.insert(&b);
    EXPECT_EQ(h.item(0), &a);
    EXPECT_EQ(h.item(1), &b);
}

// Random inserts, extractions, removals and key changes against a multiset of
// the keys held: after every step the shape holds, the sizes agree, and each
// extraction gives a largest key.
TEST(QslimHeap, RandomSequencesMatchASortedReference) {
    // Uses 20 seeds, 200 items and 3000 steps each. The multiset counts a key for every item the
    // heap should hold.
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::mt19937 rng(seed);
        std::vector<Heapable> pool(200);
        std::multiset<double> reference;
        Heap h;
        for (int step = 0; step < 3000; ++step) {
            const int op = static_cast<int>(rng() % 4);
            // The chosen item may already be held.
            Heapable& it = pool[rng() % pool.size()];
            // Few distinct keys, so ties are frequent.
            const double key = static_cast<double>(rng() % 7);
            // When op is 0 but the item is held, the chain falls through to the final else, so it
            // becomes a key change.
            if (op == 0 && it.token == kNotInHeap) {
                it.key = key;
                h.insert(&it);
                reference.insert(key);
            } else if (op == 1) {
                Heapable* top = h.extract();
                if (reference.empty()) {
                    ASSERT_EQ(top, nullptr);
                } else {
                    ASSERT_NE(top, nullptr);
                    ASSERT_EQ(top->key, *reference.rbegin());
                    ASSERT_EQ(top->token, kNotInHeap);
                    // Erases exactly one copy of the largest key; ties are frequent.
                    reference.erase(std::prev(reference.end()));
                }
            } else if (op == 2) {
                const bool held = it.token != kNotInHeap;
                // find then erase removes one copy, whereas erase(key) would drop every duplicate.
                if (held) reference.erase(reference.find(it.key));
                ASSERT_EQ(h.remove(&it), held ? &it : nullptr);
                ASSERT_EQ(it.token, kNotInHeap);
            } else {
                // The reference counts the key as held after this branch whether or not the item
                // was in the heap. The size check therefore requires update to insert an item that
                // was out.
                if (it.token != kNotInHeap) reference.erase(reference.find(it.key));
                it.key = key;
                h.update(&it);
                reference.insert(key);
            }
            ASSERT_EQ(static_cast<std::size_t>(h.size()), reference.size());
            ExpectHeapShape(h);
        }
    }
}

// Capacity starts at 8, and the ninth insert doubles it to 16.
TEST(QslimHeap, StartsWithRoomForEightAndDoubles) {
    Heap h;
    EXPECT_EQ(h.capacity(), 8);
    std::vector<Heapable> it(9);
    for (Heapable& x : it) h.insert(&x);
    EXPECT_EQ(h.capacity(), 16);
}

// The array starts with length 6 and fill 0. The seventh add doubles length to 12 and keeps the
// six earlier pointers.
TEST(QslimArrays, SizedDynArrayGrowsToTwelveAndKeepsItsEntries) {
    Vornmesh::SizedDynArray<int*, 6> list;
    int values[7];
    EXPECT_EQ(list.length, 6);
    EXPECT_EQ(list.fill, 0);
    for (int i = 0; i < 7; ++i) list.add(&values[i]);
    EXPECT_EQ(list.length, 12);
    EXPECT_EQ(list.fill, 7);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(list.data[i], &values[i]);
}

// Both element types come out default-constructed: quadrics all zero, and nested arrays at length
// 6 with fill 0.
TEST(QslimArrays, BlockDefaultConstructsItsElements) {
    Vornmesh::Block<Quadric3> quadrics(5);
    ASSERT_EQ(quadrics.length, 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(quadrics[i].a2, 0.0);
        EXPECT_EQ(quadrics[i].d2, 0.0);
        EXPECT_EQ(quadrics[i].area, 0.0);
    }
    // Block also runs the constructor of a non-trivial element type.
    Vornmesh::Block<Vornmesh::SizedDynArray<int*, 6>> lists(3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(lists[i].length, 6);
        EXPECT_EQ(lists[i].fill, 0);
    }
}

// Normal (0, 0, 1) with offset -2 is the plane z = 2. The point z = 5 lies 3 away, so evaluate
// gives 9.
TEST(Quadric3, PlaneQuadricGivesTheSquaredDistance) {
    Quadric3 q;
    q.init(Point3{0, 0, 1}, -2, 7);
    EXPECT_EQ(q.evaluate(0, 0, 5), 9.0);
    EXPECT_EQ(q.area, 7.0);
    // Scaling multiplies evaluate by 3, giving 27, but leaves area at 7.
    q *= 3;
    EXPECT_EQ(q.evaluate(0, 0, 5), 27.0);
    EXPECT_EQ(q.area, 7.0);
}

// Sums of random planes: evaluate equals the sum of squared distances, and the
// optimum solves the normal equations (compared with Cramer's rule).
TEST(Quadric3, SumsOfPlanesEvaluateAndOptimizeLikeTheirPlanes) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // Runs 50 rounds of five random unit-normal planes, each with area 1, so the sum's area is 5.
    for (int round = 0; round < 50; ++round) {
        Quadric3 sum;
        std::vector<std::pair<Point3, double>> planes;
        for (int k = 0; k < 5; ++k) {
            Point3 n{u(rng), u(rng), u(rng)};
            const double len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
            n = Point3{n.x / len, n.y / len, n.z / len};
            const double d = u(rng) * 3;
            Quadric3 q;
            q.init(n, d, 1);
            sum += q;
            planes.push_back({n, d});
        }
        EXPECT_EQ(sum.area, 5.0);
        const Point3 x{u(rng), u(rng), u(rng)};
        double expected = 0;
        for (const auto& pl : planes) {
            const double s = pl.first.x * x.x + pl.first.y * x.y + pl.first.z * x.z + pl.second;
            expected += s * s;
        }
        // The tolerance is relative, because the expected sum grows with distance.
        EXPECT_NEAR(sum.evaluate(x.x, x.y, x.z), expected, 1e-12 * (1 + expected));

        // Normal equations A v = -b.
        double A[3][3] = {{0}}, b[3] = {0};
        // The minimiser of the sum of (n·x + d)^2 solves A v = -b, with A the sum of n n^T and b
        // the sum of n d.
        for (const auto& pl : planes) {
            const double n[3] = {pl.first.x, pl.first.y, pl.first.z};
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) A[i][j] += n[i] * n[j];
                b[i] += n[i] * pl.second;
            }
        }
        auto det3 = [](double m[3][3]) {
            return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                   m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        };
        const double D = det3(A);
        Point3 v;
        // Five random planes are expected to give a nonsingular A, so optimize must succeed in
        // every round.
        ASSERT_TRUE(sum.optimize(v));
        double sol[3];
        for (int c = 0; c < 3; ++c) {
            double M[3][3];
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) M[i][j] = j == c ? -b[i] : A[i][j];
            sol[c] = det3(M) / D;
        }
        EXPECT_NEAR(v.x, sol[0], 1e-9);
        EXPECT_NEAR(v.y, sol[1], 1e-9);
        EXPECT_NEAR(v.z, sol[2], 1e-9);
    }
}

TEST(Quadric3, ThreeAxisPlanesOptimizeToTheirCorner) {
    Quadric3 q, p;
    p.init(Point3{1, 0, 0}, -1, 1);
    q += p;
    Point3 v{42, 42, 42};
    // One plane gives a rank-1 A. optimize returns false and leaves v at 42.
    EXPECT_FALSE(q.optimize(v));  // one plane: determinant 0
    EXPECT_EQ(v.x, 42.0);
    p.init(Point3{0, 1, 0}, -2, 1);
    q += p;
    p.init(Point3{0, 0, 1}, -3, 1);
    q += p;
    // The planes x = 1, y = 2 and z = 3 meet at (1, 2, 3), where the error is exactly 0.
    ASSERT_TRUE(q.optimize(v));
    EXPECT_EQ(v.x, 1.0);
    EXPECT_EQ(v.y, 2.0);
    EXPECT_EQ(v.z, 3.0);
    EXPECT_EQ(q.evaluate(v.x, v.y, v.z), 0.0);
}

TEST(Quadric3, SmallDeterminantInvertsButDoesNotOptimize) {
    const Mat3 m(Point3{1e-7, 0, 0}, Point3{0, 1, 0}, Point3{0, 0, 1});
    Mat3 inv;
    // inverse returns the determinant 1e-7 and still writes the inverse, so row[0].x is 1e7.
    EXPECT_EQ(Mat3::inverse(inv, m), 1e-7);
    EXPECT_DOUBLE_EQ(inv.row[0].x, 1e7);
    Quadric3 q;
    q.a2 = 1e-7;
    q.b2 = 1;
    q.c2 = 1;
    Point3 v{5, 5, 5};
    // With a2 at 1e-7, optimize returns false and leaves v at 5 even though inverse would succeed.
    EXPECT_FALSE(q.optimize(v));
    EXPECT_EQ(v.x, 5.0);
}

TEST(Quadric3, InverseTimesMatrixIsTheIdentity) {
    const Mat3 m(Point3{2, -1, 0.5}, Point3{0.3, 4, 1}, Point3{-2, 0.7, 3});
    Mat3 inv;
    const double det = Mat3::inverse(inv, m);
    EXPECT_NE(det, 0.0);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const double r[3] = {m.row[i].x, m.row[i].y, m.row[i].z};
            // The ternaries select column j of inv, so s is row i of m dotted with column j of
            // inv.
            const double s = r[0] * (j == 0 ? inv.row[0].x : j == 1 ? inv.row[0].y : inv.row[0].z) +
                             r[1] * (j == 0 ? inv.row[1].x : j == 1 ? inv.row[1].y : inv.row[1].z) +
                             r[2] * (j == 0 ? inv.row[2].x : j == 1 ? inv.row[2].y : inv.row[2].z);
            EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12);
        }
    Mat3 untouched(Point3{7, 7, 7}, Point3{7, 7, 7}, Point3{7, 7, 7});
    // The zero matrix has determinant 0, and inverse leaves its output untouched, still 7.
    EXPECT_EQ(Mat3::inverse(untouched, Mat3()), 0.0);
    EXPECT_EQ(untouched.row[1].y, 7.0);
}
