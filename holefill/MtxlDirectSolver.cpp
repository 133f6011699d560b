// Handle-based sparse direct solver behind the layer's phase functions:
// LU for (structurally) unsymmetric matrices, Cholesky for symmetric positive
// definite ones and LDL^T for symmetric indefinite ones.
//
// Eigen runs single-threaded here: the factorisation is then identical for
// any OpenMP team size, and callers may run several handles side by side.
#define EIGEN_DONT_PARALLELIZE
#define EIGEN_NO_DEBUG
#include <Eigen/Dense>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>
#include <Eigen/SparseLU>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <vector>

#include "holefill/MtxlBackend.h"

namespace Vornmesh::mtxl {
namespace {

using SpMat = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;
using RowMat = Eigen::SparseMatrix<double, Eigen::RowMajor, int>;
// Sparse matrices are built by assignment into an existing object: a
// constructor that runs out of memory half-way would leak what it had.

enum : int {
    kOk = 0,
    kInconsistent = -1,
    kNoMemory = -2,
    kNumerical = -4,
    kInternal = -5,
};

// pt[1] holds the state pointer mixed with this value, so a handle whose pt
// was never zeroed is refused instead of being dereferenced.
constexpr std::uintptr_t kCookie = 0x6d74786c70726473ull;

bool IsSymmetricType(int mtype) { return mtype == 2 || mtype == -2; }

class Factorization {
public:
    virtual ~Factorization() = default;
    virtual void Analyze(const SpMat& a) = 0;
    virtual bool Factorize(const SpMat& a) = 0;
    virtual void Solve(const Eigen::MatrixXd& b, Eigen::MatrixXd& x) = 0;
    // Counts of positive and negative pivots; only LDL^T knows them.
    virtual bool Inertia(int&, int&) const { return false; }
    bool factorized = false;
};

template <class Solver>
class EigenFactorization : public Factorization {
public:
    void Analyze(const SpMat& a) override {
        solver.analyzePattern(a);
        factorized = false;
    }
    bool Factorize(const SpMat& a) override {
        solver.factorize(a);
        factorized = solver.info() == Eigen::Success;
        return factorized;
    }
    void Solve(const Eigen::MatrixXd& b, Eigen::MatrixXd& x) override { x = solver.solve(b); }
    Solver solver;
};

class LdltFactorization
    : public EigenFactorization<Eigen::SimplicialLDLT<SpMat, Eigen::Upper, Eigen::AMDOrdering<int>>> {
public:
    bool Inertia(int& positive, int& negative) const override {
        positive = negative = 0;
        const Eigen::VectorXd d = solver.vectorD();
        for (Eigen::Index i = 0; i < d.size(); ++i) {
            if (d[i] > 0.0) ++positive;
            else if (d[i] < 0.0) ++negative;
        }
        return true;
    }
};

std::unique_ptr<Factorization> MakeFactorization(int mtype) {
    if (mtype == 2)
        return std::make_unique<
            EigenFactorization<Eigen::SimplicialLLT<SpMat, Eigen::Upper, Eigen::AMDOrdering<int>>>>();
    if (mtype == -2) return std::make_unique<LdltFactorization>();
    return std::make_unique<EigenFactorization<Eigen::SparseLU<SpMat, Eigen::COLAMDOrdering<int>>>>();
}

struct SolverState {
    int mtype = 0;
    bool analyzed = false;
    // The pattern the analysis was made for, one-based as given.
    int n = 0;
    std::vector<int> ia, ja;
    std::map<int, std::unique_ptr<Factorization>> factors;  // by mnum
};

// Row pointers start at 1 and never decrease; column indices lie in 1..n and
// increase strictly within a row; symmetric types store the upper triangle.
bool ValidMatrix(int n, const int* ia, const int* ja, bool upperOnly) {
    if (ia[0] != 1) return false;
    for (int i = 0; i < n; ++i) {
        if (ia[i + 1] < ia[i]) return false;
        int previous = 0;
        for (std::ptrdiff_t p = std::ptrdiff_t(ia[i]) - 1; p < std::ptrdiff_t(ia[i + 1]) - 1; ++p) {
            const int c = ja[p];
            if (c < 1 || c > n || c <= previous) return false;
            if (upperOnly && c < i + 1) return false;
            previous = c;
        }
    }
    return true;
}

bool SamePattern(const SolverState& s, int n, const int* ia, const int* ja) {
    if (s.n != n) return false;
    if (std::memcmp(s.ia.data(), ia, sizeof(int) * (std::size_t(n) + 1)) != 0) return false;
    const std::size_t nnz = std::size_t(ia[n] - 1);
    return nnz == s.ja.size() && (nnz == 0 || std::memcmp(s.ja.data(), ja, sizeof(int) * nnz) == 0);
}

SpMat BuildMatrix(int n, const double* a, const int* ia, const int* ja) {
    const int nnz = ia[n] - 1;
    std::vector<int> outer(std::size_t(n) + 1), inner(static_cast<std::size_t>(nnz));
    for (int i = 0; i <= n; ++i) outer[i] = ia[i] - 1;
    for (int p = 0; p < nnz; ++p) inner[p] = ja[p] - 1;
    Eigen::Map<const RowMat> rows(n, n, nnz, outer.data(), inner.data(), a);
    SpMat m;
    m = rows;
    m.makeCompressed();
    return m;
}

// A*x with the full matrix; symmetric types store only the upper triangle.
Eigen::MatrixXd Multiply(const SpMat& a, bool symmetric, const Eigen::MatrixXd& x) {
    if (symmetric) return a.selfadjointView<Eigen::Upper>() * x;
    return a * x;
}

double InfinityNorm(const SpMat& a, bool symmetric) {
    Eigen::VectorXd sums = Eigen::VectorXd::Zero(a.rows());
    for (int c = 0; c < a.outerSize(); ++c)
        for (SpMat::InnerIterator it(a, c); it; ++it) {
            sums[it.row()] += std::fabs(it.value());
            if (symmetric && it.row() != it.col()) sums[it.col()] += std::fabs(it.value());
        }
    return a.rows() ? sums.maxCoeff() : 0.0;
}

// Largest normwise backward error over the right-hand sides.
double BackwardError(const Eigen::MatrixXd& r, const Eigen::MatrixXd& x, const Eigen::MatrixXd& b,
                     double anorm) {
    double worst = 0.0;
    for (Eigen::Index j = 0; j < r.cols(); ++j) {
        const double num = r.col(j).lpNorm<Eigen::Infinity>();
        const double den = anorm * x.col(j).lpNorm<Eigen::Infinity>() + b.col(j).lpNorm<Eigen::Infinity>();
        const double e = den > 0.0 ? num / den : (num > 0.0 ? std::numeric_limits<double>::infinity() : 0.0);
        if (!(e <= worst)) worst = e;  // NaN propagates as the worst
    }
    return worst;
}

// Solve with the stored factor, then refine while the backward error still
// halves, at most maxSteps times. Returns the number of refinement steps.
int SolveAndRefine(Factorization& f, const SpMat& a, bool symmetric, const Eigen::MatrixXd& b,
                   Eigen::MatrixXd& x, long maxSteps) {
    f.Solve(b, x);
    if (maxSteps <= 0 || !x.allFinite()) return 0;
    const double anorm = InfinityNorm(a, symmetric);
    const double eps = std::numeric_limits<double>::epsilon();
    Eigen::MatrixXd r = b - Multiply(a, symmetric, x);
    double err = BackwardError(r, x, b, anorm);
    int steps = 0;
    Eigen::MatrixXd dx, next;
    while (steps < maxSteps && err > eps) {
        f.Solve(r, dx);
        next = x + dx;
        ++steps;
        if (!next.allFinite()) break;
        Eigen::MatrixXd nextR = b - Multiply(a, symmetric, next);
        const double nextErr = BackwardError(nextR, next, b, anorm);
        if (!(nextErr < err)) break;
        x.swap(next);
        r.swap(nextR);
        const bool slow = nextErr > 0.5 * err;
        err = nextErr;
        if (slow) break;
    }
    return steps;
}

SolverState* StateOf(void** pt, bool& valid) {
    valid = true;
    if (!pt[0]) return nullptr;
    const auto p = reinterpret_cast<std::uintptr_t>(pt[0]);
    if (reinterpret_cast<std::uintptr_t>(pt[1]) != (p ^ kCookie)) {
        valid = false;
        return nullptr;
    }
    return static_cast<SolverState*>(pt[0]);
}

void Release(void** pt) {
    bool valid = true;
    delete StateOf(pt, valid);
    for (int i = 0; i < 64; ++i) pt[i] = nullptr;
}

int Run(void** pt, int maxfct, int mnum, int mtype, int phase, int n, const double* a, const int* ia,
        const int* ja, int nrhs, int* iparm, double* b, double* x) {
    bool valid = true;
    SolverState* state = StateOf(pt, valid);
    if (!valid) return kInconsistent;
    if (phase == -1) {
        Release(pt);
        return kOk;
    }
    const bool analyze = phase == 11 || phase == 12 || phase == 13;
    const bool factorize = phase == 12 || phase == 13 || phase == 22 || phase == 23;
    const bool solve = phase == 13 || phase == 23 || phase == 33;
    if (!analyze && !factorize && !solve) return kInconsistent;

    if (!iparm || maxfct < 1 || mnum < 1 || mnum > maxfct || !SupportedMatrixType(mtype) || n < 1 ||
        !a || !ia || !ja)
        return kInconsistent;
    // No user permutation is ever passed in or returned.
    if (iparm[4] != 0) return kInconsistent;
    if (solve && (nrhs < 1 || !b || !x)) return kInconsistent;
    const bool symmetric = IsSymmetricType(mtype);
    if (!ValidMatrix(n, ia, ja, symmetric)) return kInconsistent;

    if (analyze) {
        if (!state) {
            auto fresh = std::make_unique<SolverState>();
            pt[0] = fresh.get();
            pt[1] = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(fresh.get()) ^ kCookie);
            state = fresh.release();
        }
        // A new analysis makes every stored factor stale.
        state->factors.clear();
        state->analyzed = false;
        state->mtype = mtype;
        state->n = n;
        state->ia.assign(ia, ia + n + 1);
        state->ja.assign(ja, ja + (ia[n] - 1));
        state->analyzed = true;
    }
    if (!state || !state->analyzed || state->mtype != mtype || !SamePattern(*state, n, ia, ja))
        return kInconsistent;

    // A solve needs the factor that an earlier factorisation stored.
    if (!analyze && !factorize && state->factors.find(mnum) == state->factors.end()) return kInconsistent;

    const SpMat matrix = BuildMatrix(n, a, ia, ja);
    std::unique_ptr<Factorization>& slot = state->factors[mnum];
    if (!slot) {
        // Every factor of a handle shares the analysed pattern.
        slot = MakeFactorization(mtype);
        slot->Analyze(matrix);
    }
    Factorization& f = *slot;

    if (factorize) {
        iparm[21] = iparm[22] = 0;
        if (!f.Factorize(matrix)) return kNumerical;
        int positive = 0, negative = 0;
        if (f.Inertia(positive, negative)) {
            iparm[21] = positive;
            iparm[22] = negative;
        }
    }
    if (solve) {
        if (!f.factorized) return kInconsistent;
        // Copies first: b and x may overlap, and x is written only on success.
        const Eigen::MatrixXd rhs = Eigen::Map<const Eigen::MatrixXd>(b, n, nrhs);
        Eigen::MatrixXd sol;
        const long maxSteps = iparm[7] < 0 ? -static_cast<long>(iparm[7]) : iparm[7];
        iparm[6] = SolveAndRefine(f, matrix, symmetric, rhs, sol, maxSteps);
        if (!sol.allFinite()) return kNumerical;
        Eigen::Map<Eigen::MatrixXd>(x, n, nrhs) = sol;
        if (iparm[5] != 0) Eigen::Map<Eigen::MatrixXd>(b, n, nrhs) = sol;
    }
    return kOk;
}

}  // namespace

bool SupportedMatrixType(int mtype) { return mtype == 1 || mtype == 11 || mtype == 2 || mtype == -2; }

void DirectSolve(void** pt, const int* maxfct, const int* mnum, const int* mtype, const int* phase,
                 const int* n, const double* a, const int* ia, const int* ja, int* /*perm*/,
                 const int* nrhs, int* iparm, const int* /*msglvl*/, double* b, double* x, int* error) {
    int status = kInconsistent;
    try {
        if (pt && maxfct && mnum && mtype && phase && n && nrhs)
            status = Run(pt, *maxfct, *mnum, *mtype, *phase, *n, a, ia, ja, *nrhs, iparm, b, x);
    } catch (const std::bad_alloc&) {
        status = kNoMemory;
    } catch (...) {
        status = kInternal;
    }
    if (error) *error = status;
}

}  // namespace Vornmesh::mtxl
