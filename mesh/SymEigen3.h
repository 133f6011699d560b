// Eigen decomposition of a symmetric 3x3 matrix by cyclic Jacobi rotations.
//
// One object serves one matrix: the constructors solve at once. Eigenvalues
// come largest first; column k of `eigenvectors` (eigenvectors[r][k]) is the
// unit eigenvector of eigenvalues[k]. No sign or handedness convention.
#pragma once

#include <vector>

namespace Vornmesh {

class SymEigen3 {
public:
    // Packed upper triangle, row by row: a11, a12, a13, a22, a23, a33.
    explicit SymEigen3(const std::vector<double>& packed);
    explicit SymEigen3(const double packed[6]);

    int n;
    std::vector<double> values;
    std::vector<double> eigenvalues;
    std::vector<std::vector<double>> eigenvectors;
    double tolerance;
    static constexpr double kTolerance = 1e-12;  // the start value of tolerance

    void solve();
    void sortDescending();
    // Column k of the eigenvector matrix as a new vector.
    std::vector<double> eigenVector(int k) const;

    // The same solve without allocation, for callers that solve millions of
    // tensors: eigenvalues into d (descending), eigenvectors into the columns
    // of v unless v is null (the eigenvalues do not depend on them).
    static void Solve(const double packed[6], double tolerance, double d[3], double (*v)[3]);
    static void SortDescending(double d[3], double (*v)[3]);

private:
    void init();
};

}  // namespace Vornmesh
