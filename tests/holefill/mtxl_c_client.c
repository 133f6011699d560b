/* A plain C program that links the shared sparse-matrix library and calls all
 * seven functions on a small system with a hand-computed solution. */
#include <math.h>
#include <stdio.h>
#include <string.h>

#include "holefill/mtxl.h"

static int failures = 0;
static int checks = 0;

/* Counts every check and reports each failed one on stderr without stopping, so a single run lists
   all failures and the exit status comes from failures. */
static void check(int ok, const char *what) {
    ++checks;
    if (!ok) {
        ++failures;
        fprintf(stderr, "FAILED: %s\n", what);
    }
}

/* Relative tolerance 1e-12 scaled by 1 + |b|: for b = 19 a gap up to 2e-11 passes, and near b = 0
   it falls back to an absolute 1e-12. */
static int near(double a, double b) { return fabs(a - b) <= 1e-12 * (1.0 + fabs(b)); }

int main(void) {
    /* A = [4 1 0; 1 3 1; 0 1 2], symmetric positive definite. */
    const double full[] = {4, 1, 1, 3, 1, 1, 2};
    /* One-based CSR: row r holds entries fullRows[r] to fullRows[r+1] - 1, so the rows have 2, 3
       and 2 of the 7 values, and fullRows + 1 serves as the row ends. */
    const int fullCols[] = {1, 2, 1, 2, 3, 2, 3};
    const int fullRows[] = {1, 3, 6, 8};
    const double upper[] = {4, 1, 3, 1, 2};
    const int upperCols[] = {1, 2, 2, 3, 3};
    const int upperRows[] = {1, 3, 5, 6};
    const int general[3] = {0, 0, 0};
    /* x = (1, 2, 3) gives A*x = (6, 10, 8). */
    const double x[] = {1, 2, 3};
    /* Starts at ones so the beta = -1 term shows: 2 * (6, 10, 8) - (1, 1, 1) = (11, 19, 15). */
    double y[3] = {1, 1, 1};
    double b[3];
    double sol[3];
    /* Preset to -1 so the later check proves mtxlprds22 wrote 0 into it. */
    int out = -1;
    int i;
    mtxlprdsHandle h;

    /* y = 2*A*x - y */
    check(mtxlcsrmv(0, 3, 3, 2.0, general, full, fullCols, fullRows, fullRows + 1, x, -1.0, y) == 0,
          "mtxlcsrmv status");
    check(near(y[0], 11) && near(y[1], 19) && near(y[2], 15), "mtxlcsrmv values");
    check(mtxlcsrmv(2, 3, 3, 1.0, general, full, fullCols, fullRows, fullRows + 1, x, 0.0, y) == -1,
          "mtxlcsrmv refuses trans 2");

    /* The symmetric product must overwrite y, which still holds (11, 19, 15), with A*x = (6, 10,
       8). */
    check(mtxlcsrsymv(0, 3, upper, upperRows, upperCols, x, y) == 0, "mtxlcsrsymv status");
    check(near(y[0], 6) && near(y[1], 10) && near(y[2], 8), "mtxlcsrsymv values");

    /* Zeroing clears pt, which is checked for NULL after release, and every field not set below. */
    memset(&h, 0, sizeof h);
    h.maxfct = 1;
    h.mnum = 1;
    h.mtype = 2;
    h.n = 3;
    h.a = upper;
    h.ia = upperRows;
    h.ja = upperCols;
    h.nrhs = 1;
    h.iparm[0] = 1;
    h.iparm[7] = 2;
    b[0] = 6;
    b[1] = 10;
    b[2] = 8;

    check(mtxlprds11(&h) == 0, "mtxlprds11");
    check(mtxlprds22(&h, &out) == 0 && out == 0, "mtxlprds22");
    check(mtxlprds33(&h, b, sol) == 0, "mtxlprds33");
    for (i = 0; i < 3; ++i) check(near(sol[i], x[i]), "mtxlprds33 solution");
    check(mtxlprdsM1(&h) == 0 && h.pt[0] == NULL, "mtxlprdsM1");

    /* The same system in full storage, unsymmetric solver, one call. */
    h.mtype = 11;
    h.a = full;
    h.ia = fullRows;
    h.ja = fullCols;
    /* Clears the first solve's answer so the checks can only pass on what mtxlprds13 writes. */
    memset(sol, 0, sizeof sol);
    check(mtxlprds13(&h, b, sol) == 0, "mtxlprds13");
    for (i = 0; i < 3; ++i) check(near(sol[i], x[i]), "mtxlprds13 solution");
    check(mtxlprdsM1(&h) == 0, "mtxlprdsM1 after 13");

    check(mtxlprds11(NULL) == -1 && mtxlprdsM1(NULL) == -1, "null handle");

    printf("%d passed, %d failed\n", checks - failures, failures);
    return failures == 0 ? 0 : 1;
}
