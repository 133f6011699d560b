// The seven exported functions of the sparse-matrix layer: argument checks,
// translation of integer codes into descriptors, and error mapping.
#include "holefill/mtxl.h"

#include "holefill/MtxlBackend.h"

namespace {

using Vornmesh::mtxl::DirectSolve;

// Solver errors: out of memory (in core or out of core) is -2, anything else -9.
int MapSolverError(int error) { return (error == -2 || error == -9) ? -2 : -9; }

int CallSolver(mtxlprdsHandle* h, int phase, const double* a, double* b, double* x) {
    int perm = 0;  // no user permutation; iparm[4] stays 0
    int error = 0;
    DirectSolve(h->pt, &h->maxfct, &h->mnum, &h->mtype, &phase, &h->n, a, h->ia, h->ja, &perm, &h->nrhs,
                h->iparm, &h->msglvl, b, x, &error);
    return error;
}

// One phase; after a failure the handle's solver memory is released so the
// caller never has to clean up a half-built factor. b and x go to the solver
// as given; phases without right-hand sides point them at a dummy.
int RunPhase(mtxlprdsHandle* h, int phase, double* b, double* x) {
    double dummy = 0.0;
    const double* a = phase == -1 ? &dummy : h->a;
    const int error = CallSolver(h, phase, a, b, x);
    if (error == 0) return 0;
    const int status = MapSolverError(error);
    if (phase != -1) CallSolver(h, -1, &dummy, &dummy, &dummy);
    return status;
}

int RunPhaseWithoutRhs(mtxlprdsHandle* h, int phase) {
    double dummy = 0.0;
    return RunPhase(h, phase, &dummy, &dummy);
}

// Matrix types this solver does not implement are refused like any invalid
// argument, before the solver sees the handle.
bool UsableHandle(const mtxlprdsHandle* h) {
    return h != nullptr && Vornmesh::mtxl::SupportedMatrixType(h->mtype);
}

}  // namespace

extern "C" {

int mtxlcsrmv(int trans, int m, int k, double alpha, const int descr[3], const double* val,
              const int* indx, const int* pntrb, const int* pntre, const double* x, double beta,
              double* y) {
    if (trans != 0 && trans != 1) return -1;
    if (m < 1 || k < 1) return -1;
    if (!val || !descr || !indx || !pntrb || !pntre || !x || !y) return -1;
    char matdescra[7] = "      ";
    static const char kKinds[] = "GSHTAD";
    if (descr[0] < 0 || descr[0] > 5) return -1;
    const int kind = descr[0];
    matdescra[0] = kKinds[kind];
    const bool readsTriangle = kind >= 1 && kind <= 4;
    const bool readsDiagonal = (kind >= 1 && kind <= 3) || kind == 5;
    if (readsTriangle) {
        if (descr[1] != 0 && descr[1] != 1) return -1;
        matdescra[1] = descr[1] == 0 ? 'U' : 'L';
    }
    if (readsDiagonal) {
        if (descr[2] != 0 && descr[2] != 1) return -1;
        matdescra[2] = descr[2] == 0 ? 'N' : 'U';
    }
    const char* transa = trans == 0 ? "N" : "T";
    return Vornmesh::mtxl::SparseMultiply(transa, &m, &k, &alpha, matdescra, val, indx, pntrb, pntre, x,
                                          &beta, y) == 0
               ? 0
               : -1;
}

int mtxlcsrsymv(int uplo, int m, const double* a, const int* ia, const int* ja, const double* x,
                double* y) {
    if (uplo != 0 && uplo != 1) return -1;
    if (m < 1) return -1;
    if (!a || !ia || !ja || !x || !y) return -1;
    const char* u = uplo == 0 ? "U" : "L";
    return Vornmesh::mtxl::SymmetricMultiply(u, &m, a, ia, ja, x, y) == 0 ? 0 : -1;
}

int mtxlprds11(mtxlprdsHandle* handle) {
    if (!UsableHandle(handle)) return -1;
    return RunPhaseWithoutRhs(handle, 11);
}

int mtxlprds13(mtxlprdsHandle* handle, double* b, double* x) {
    // b and x are the solver's to check: a null one fails inside it.
    if (!UsableHandle(handle)) return -1;
    return RunPhase(handle, 13, b, x);
}

int mtxlprds22(mtxlprdsHandle* handle, int* out) {
    if (!UsableHandle(handle) || !out) return -1;
    handle->iparm[21] = 0;
    handle->iparm[22] = 0;
    const int status = RunPhaseWithoutRhs(handle, 22);
    if (status == 0) *out = handle->iparm[22];
    return status;
}

int mtxlprds33(mtxlprdsHandle* handle, double* b, double* x) {
    if (!UsableHandle(handle) || !b || !x) return -1;
    return RunPhase(handle, 33, b, x);
}

int mtxlprdsM1(mtxlprdsHandle* handle) {
    if (!handle) return -1;
    return RunPhaseWithoutRhs(handle, -1);
}

}  // extern "C"
