// The numerical back end of the sparse-matrix layer: CSR products that take
// character descriptors and a handle-based direct solver with phase codes and
// error numbers in the style of the classic sparse libraries. The exported
// functions in mtxl.h translate their integer codes into these calls.
#pragma once

namespace Vornmesh::mtxl {

// y = alpha*op(A)*x + beta*y, one-based four-array CSR. transa "N" or "T";
// matdescra: kind G/S/H/T/A/D, triangle U/L, diagonal N/U. Returns 0, or -1
// when an argument or an index the row pointers describe is invalid (then
// nothing is written).
int SparseMultiply(const char* transa, const int* m, const int* k, const double* alpha,
                   const char* matdescra, const double* val, const int* indx, const int* pntrb,
                   const int* pntre, const double* x, const double* beta, double* y);

// y = A*x for the symmetric matrix whose uplo ("U" or "L") triangle is stored
// in one-based three-array CSR. Returns 0 or -1 as above.
int SymmetricMultiply(const char* uplo, const int* m, const double* a, const int* ia,
                      const int* ja, const double* x, double* y);

// Matrix types the direct solver implements.
bool SupportedMatrixType(int mtype);

// Direct solver phases 11, 12, 13, 22, 23, 33 and -1. *error: 0 success,
// -1 inconsistent input, -2 out of memory, -4 singular matrix or non-finite
// solution, -5 internal failure. The solver's state lives behind pt[0] and is
// released (pt zeroed) by phase -1; perm is never read.
void DirectSolve(void** pt, const int* maxfct, const int* mnum, const int* mtype, const int* phase,
                 const int* n, const double* a, const int* ia, const int* ja, int* perm,
                 const int* nrhs, int* iparm, const int* msglvl, double* b, double* x, int* error);

}  // namespace Vornmesh::mtxl
