/*
 * Trelvix sparse-matrix layer: CSR matrix-vector products and the phases of a
 * sparse direct solver, callable from C and C++.
 *
 * The trelvix executable exports these seven functions in its dynamic symbol
 * table, and libtrelvix_mtxl.so provides the same layer to other programs
 * (a position-independent executable cannot be loaded as a library).
 *
 * All CSR arrays are one-based: the first row's first entry is at position 1,
 * the first column is column 1. Every integer is 32 bits.
 *
 * Products
 *   mtxlcsrmv    y = alpha*op(A)*x + beta*y, A is m x k in four-array CSR form:
 *                the entries of row i (counted from 0) are at positions
 *                pntrb[i] ... pntre[i]-1 of val and indx (counted from 1).
 *                trans 0: op(A) = A, x has k entries, y has m.
 *                trans 1: op(A) = A^T, x has m entries, y has k.
 *                descr[0] is the matrix kind: 0 general, 1 symmetric,
 *                2 Hermitian (real: as symmetric), 3 triangular,
 *                4 antisymmetric, 5 diagonal. descr[1] picks the triangle that
 *                is used (0 upper, 1 lower; read for kinds 1-4) and descr[2]
 *                the diagonal (0 as stored, 1 unit; read for kinds 1, 2, 3, 5).
 *                Kinds other than general need a square matrix (m == k).
 *                With beta 0, y is not read.
 *   mtxlcsrsymv  y = A*x for the symmetric m x m matrix of which a, ia, ja
 *                (three-array CSR, ia has m+1 entries) hold the upper (uplo 0)
 *                or lower (uplo 1) triangle; entries of the other triangle are
 *                ignored.
 *   Both return 0, or -1 for an invalid argument. Neither is told the length of
 *   val/indx or a/ja, so the checks cover what the row pointers describe: row
 *   pointers at least 1, a row's end not before its start, every column index
 *   inside the matrix. The caller must make val/indx hold every position the
 *   row pointers name. Nothing is computed when a check fails.
 *
 * Direct solver phases (handle-based; the caller owns the handle)
 *   mtxlprds11  analysis (symbolic factorisation)
 *   mtxlprds22  numerical factorisation; on success *out = iparm[22]
 *               (symmetric indefinite: the number of negative pivots;
 *               iparm[21] then holds the number of positive ones)
 *   mtxlprds33  solve with the stored factor and iterative refinement; may be
 *               called any number of times after mtxlprds22
 *   mtxlprds13  analysis, factorisation and solve in one call
 *   mtxlprdsM1  release all solver memory of the handle and zero its pt
 *
 *   Matrix types: 1 real structurally symmetric (LU in a fill-reducing
 *   symmetric order, with row interchanges only where a pivot demands
 *   them), 11 real unsymmetric (LU with partial pivoting), 2 real symmetric
 *   positive definite (Cholesky), -2 real symmetric indefinite (LDL^T).
 *
 *   Status: 0 success; -1 invalid argument (null handle, null out for
 *   mtxlprds22, null b or x for mtxlprds33, or an mtype not listed above);
 *   -2 out of memory; -9 any other solver failure: invalid matrix data
 *   (n < 1, row pointers not starting at 1 or decreasing, column indices out
 *   of range, unsorted or repeated, a lower-triangle entry for the symmetric
 *   types 2 and -2, nrhs < 1, null a, ia or ja, null b or x in mtxlprds13,
 *   iparm[4] not 0, maxfct/mnum out of range, a factorisation or solve
 *   without an analysis, a pattern or mtype differing from the analysed
 *   one), a singular or non-positive-definite matrix, or a solution with a
 *   non-finite value.
 *   After a -2 or -9 the handle's solver memory has already been released.
 *
 *   pt must be all zero before the first phase of a new problem. Phases
 *   use maxfct, mnum, mtype, n, a, ia, ja and, for solves, nrhs; the
 *   right-hand sides are stored one after another (n doubles each), as are
 *   the solutions. Inputs read: iparm[4] (must be 0), iparm[5] (1: the
 *   solution is also written into b), iparm[7] (maximal number of iterative
 *   refinement steps; its absolute value is used). Outputs: iparm[6] (the
 *   refinement steps done by the last solve), iparm[21] and iparm[22]
 *   (inertia, symmetric indefinite only). Other entries and msglvl are kept
 *   but not used. The layer keeps no state outside the handle: different
 *   handles may be used from different threads.
 *
 * Handle layout: the same fields in the same order as on 32-bit platforms
 * (548 bytes there); with 8-byte pointers (LP64 Linux) the offsets are
 *   pt 0 (64 pointers), maxfct 512, mnum 516, mtype 520, n 524, a 528,
 *   ia 536, ja 544, nrhs 552, iparm 556 (64 ints), msglvl 812; size 816.
 */
#ifndef TRELVIX_MTXL_H
#define TRELVIX_MTXL_H

#include <stddef.h>

#if defined(__GNUC__)
#define MTXL_API __attribute__((visibility("default")))
#else
#define MTXL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct mtxlprdsHandle {
    void *pt[64];      /* solver memory: all zero before the first phase */
    int maxfct;        /* maximal number of factors kept */
    int mnum;          /* which factor to use, 1 ... maxfct */
    int mtype;         /* 1, 11 real (structurally) unsymmetric; 2 SPD; -2 symmetric indefinite */
    int n;             /* number of equations */
    const double *a;   /* values, CSR */
    const int *ia;     /* row pointers, n + 1 entries, one-based */
    const int *ja;     /* column indices, one-based */
    int nrhs;          /* number of right-hand sides */
    int iparm[64];     /* solver parameters */
    int msglvl;        /* message level (the solver prints nothing) */
} mtxlprdsHandle;

#if defined(__cplusplus)
#define MTXL_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define MTXL_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

#if defined(MTXL_STATIC_ASSERT) && defined(__LP64__)
MTXL_STATIC_ASSERT(sizeof(int) == 4, "mtxl needs 32-bit int");
MTXL_STATIC_ASSERT(offsetof(mtxlprdsHandle, maxfct) == 512, "mtxlprdsHandle layout");
MTXL_STATIC_ASSERT(offsetof(mtxlprdsHandle, mnum) == 516, "mtxlprdsHandle layout");
MTXL_STATIC_ASSERT(offsetof(mtxlprdsHandle, mtype) == 520, "mtxlprdsHandle layout");
MTXL_STATIC_ASSERT(offsetof(mtxlprdsHandle, n) == 524, "mtxlprdsHandle layout");
MTXL_STATIC_ASSERT(offsetof(mtxlprdsHandle, a) == 528, "mtxlprdsHandle layout");
MTXL_STATIC_ASSERT(offsetof(mtxlprdsHandle, ia) == 536, "mtxlprdsHandle layout");
MTXL_STATIC_ASSERT(offsetof(mtxlprdsHandle, ja) == 544, "mtxlprdsHandle layout");
MTXL_STATIC_ASSERT(offsetof(mtxlprdsHandle, nrhs) == 552, "mtxlprdsHandle layout");
MTXL_STATIC_ASSERT(offsetof(mtxlprdsHandle, iparm) == 556, "mtxlprdsHandle layout");
MTXL_STATIC_ASSERT(offsetof(mtxlprdsHandle, msglvl) == 812, "mtxlprdsHandle layout");
MTXL_STATIC_ASSERT(sizeof(mtxlprdsHandle) == 816, "mtxlprdsHandle layout");
#endif

MTXL_API int mtxlcsrmv(int trans, int m, int k, double alpha, const int descr[3],
                       const double *val, const int *indx, const int *pntrb,
                       const int *pntre, const double *x, double beta, double *y);

MTXL_API int mtxlcsrsymv(int uplo, int m, const double *a, const int *ia,
                         const int *ja, const double *x, double *y);

MTXL_API int mtxlprds11(mtxlprdsHandle *handle);
MTXL_API int mtxlprds13(mtxlprdsHandle *handle, double *b, double *x);
MTXL_API int mtxlprds22(mtxlprdsHandle *handle, int *out);
MTXL_API int mtxlprds33(mtxlprdsHandle *handle, double *b, double *x);
MTXL_API int mtxlprdsM1(mtxlprdsHandle *handle);

#ifdef __cplusplus
}
#endif

#endif /* TRELVIX_MTXL_H */
