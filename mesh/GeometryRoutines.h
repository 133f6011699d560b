// Numerical geometry routines of the face queries, in a procedural style:
// every argument by pointer (points and vectors as three doubles), results
// through out-parameters, an int status back.
//
// The five traced routines (zbev01, zhpi00, zhpi01, zhpl00, zlpa00) push
// their entry on the calling thread's walkback stack on entry and pop it on
// exit; a failing one writes "Error walkback called. status=<n>" to standard
// error and returns n (-9).
//
// Statuses: 0 success. 1 success with a remark: a point on the plane within
// the tolerance (zhpi00, zhpi01), 1000 rotations without convergence (zbev01),
// degenerate input (UnitCross, UnitDirection, SignedAngle). -1 a dimension
// below 1 (VecDiff, VecDot, VecNorm); -2 a zero vector (VecAngle); -9 failure.
#pragma once

namespace Vornmesh {

// Routine ids of the walkback entries.
constexpr int kIdZbev01 = 64664;
constexpr int kIdZhpi00 = 64765;
constexpr int kIdZhpi01 = 64766;
constexpr int kIdZhpl00 = 60255;
constexpr int kIdZlpa00 = 64769;

// Eigen analysis of a symmetric 3x3 matrix packed a11, a22, a33, a12, a13, a23
// by classical Jacobi rotations (at most 1000); eigenvalues largest first up
// to eps, unit eigenvectors forming a right-handed triple.
int zbev01(const double* sym_mtx, double eps, double* ei_value, double* ei_vec1, double* ei_vec2, double* ei_vec3);
// Foot point on a plane; hdst_p the signed distance (zhpi01) or its magnitude (zhpi00).
int zhpi01(const double* pnt, const double* plpnt, const double* plnrm, double told, double* hpnt, double* hdst_p);
int zhpi00(const double* pnt, const double* plpnt, const double* plnrm, double told, double* hpnt, double* hdst_p);
// Foot point on a line (parameter not clamped).
int zhpl00(const double* pnt, const double* pntln, const double* dirln, double told, double* hpnt, double* hprm_p,
           double* hdst_p);
// Point on a line at the projected parameter of pnt1 plus dist.
int zlpa00(const double* lin_pnt, const double* lin_dir, const double* pnt1, double dist, double* pnt2,
           double* prm2_p);

// n-dimensional vector operations (untraced).
int VecDiff(int n, const double* a, const double* b, double* out);
int VecDot(int n, const double* a, const double* b, double* out);
int VecNorm(int n, const double* v, double* out);
int VecAngle(int n, const double* a, const double* b, double* out);

// Three-dimensional helpers (untraced).
int UnitCross(const double* u, const double* v, double* unit, double* length);
int UnitDirection(const double* from, const double* to, double* unit, double* distance);
int SignedAngle(const double* a, const double* b, const double* axis, double* angle);
// Each of n rows (3 doubles) of in becomes row * R (R row-major 3x3) in out.
int RotateRows(int n, const double* in, const double* R, double* out);
// One rotation of zbev01 on packed element k (3 a12, 4 a13, 5 a23); V = V * R.
int JacobiRotate(double* V, double* packed, int k);

// The calling thread's walkback stack, for tests: its depth and top entry id (0 when empty).
int WalkbackDepth();
int WalkbackTopId();

}  // namespace Vornmesh
