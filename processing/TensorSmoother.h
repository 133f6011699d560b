// Feature-preserving smoothing under per-vertex normal tensors.
//
// Each iteration diffuses the tensors between neighbours (crease tensors are
// held), then moves every vertex along a step its one-ring's tensors shape,
// with per-vertex step sizes that shrink where the motion oscillates and a
// bound sigma on the step length, until the mean step is tiny and has stopped
// changing or the iteration limit is reached. Parameters come from
// SmoothSettings. smooth() returns the number of iterations whose steps were
// applied; there is no status. The topology never changes, so the neighbour
// lists are taken once and the per-vertex state lives in dense arrays indexed
// by vertex id; the passes over vertices run in parallel, each vertex reading
// the previous state and writing only its own, so any team size gives the
// same bytes.
//
// Mended on purpose: a tensor increment that could not be computed (failed
// or empty neighbour query, or not finite) is left out rather than adding a
// stale or identity matrix; a step that is not finite is no step; the
// tangential part of an edge, negative only by rounding, counts as 0; after
// the vertices moved the mesh's point map is rebuilt.
#pragma once

#include <vector>

#include "mesh/Point3.h"
#include "mesh/PolySoup.h"
#include "processing/VertexTensor.h"

namespace Vornmesh {

class TensorSmoother {
public:
    // Copies the settings, refreshes the normals, builds the per-vertex state.
    explicit TensorSmoother(PolySoup& mesh);
    TensorSmoother(const TensorSmoother&) = delete;
    TensorSmoother& operator=(const TensorSmoother&) = delete;

    int smooth();

    // The steps, each on one vertex v unless said otherwise.
    void refreshNormals();
    void averageTensor(int v);
    double edgeWeight(int v, int w) const;
    double tensorForm(int v, int w) const;
    void computeDisplacement(int v);
    void controlSteps(double& maxLength, double& meanLength, int& oscillating, int& clamped);

    // State as the steps left it (for callers and tests).
    double sigma() const { return sigma_; }
    int typeOf(int v) const;
    VertexTensor tensorOf(int v) const;  // classified again, with eigenvectors
    Point3 displacementOf(int v) const;
    double stepSizeOf(int v) const;

private:
    struct Sym {  // upper triangle of a symmetric 3x3 matrix
        double xx, xy, xz, yy, yz, zz;
    };

    bool tracked(int v) const { return v > 0 && v < n_ && live_[static_cast<std::size_t>(v)]; }
    // dᵀ S d for S = T(v) + T(w), and g = S d.
    double form(int v, int w, const Point3& d, Point3* g) const;
    double weightOf(int v, const Point3& d, double q) const;
    void refreshFast();
    void takeNormals();
    void diffuse();
    void move();

    PolySoup& mesh_;
    double saliencyWeight_, damping_, reduction_;
    double sigma_;
    double convergenceLimit_;

    int n_ = 0;  // vertex table size at construction
    long long liveCount_ = 0;
    std::vector<unsigned char> live_;
    std::vector<signed char> type_;
    std::vector<Sym> tensor_;
    std::vector<Sym> increment_;
    std::vector<unsigned char> incrementSet_;  // this pass computed a usable increment
    std::vector<Point3> displacement_;
    std::vector<double> stepSize_;
    std::vector<double> previousMove_;
    std::vector<Point3> position_;  // copies of the records, refreshed after each move
    std::vector<Point3> normal_;
    std::vector<double> length_;
    // Neighbours of v as adj_V_V lists them: nbr_[first_[v] .. first_[v] + count_[v]).
    std::vector<long long> first_;
    std::vector<int> count_;
    std::vector<int> nbr_;
};

}  // namespace Vornmesh
