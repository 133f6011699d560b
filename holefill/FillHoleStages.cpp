// Refinement, remeshing and fairing of a filled hole. Not built yet: every
// stage leaves the patch as the triangulation made it.
#include "holefill/FillHole.h"

namespace Vornmesh {

int FillHole::Remesh(const std::set<Edge>&) { return 0; }

bool FillHole::RelaxEdge(int, int) { return false; }

void FillHole::Circumsphere(int, double& radius, Point3& centre) const {
    radius = 0.0;
    centre = Point3{};
}

void FillHole::IsotropicRemesh() {}

int FillHole::SplitLongEdges(double) { return 0; }

int FillHole::CollapseShortEdges(double, double) { return 0; }

int FillHole::SplitLongEdgesAdaptive() { return 0; }

int FillHole::CollapseShortEdgesAdaptive() { return 0; }

int FillHole::equalize_valences() { return 0; }

int FillHole::TargetValence(int) { return 0; }

void FillHole::PrepareFairing(const IdSet&) {}

void FillHole::Fair() {}

double FillHole::UmbrellaEntry(int, int) const { return 0.0; }

void TangentialRelaxation(FillHole&) {}

}  // namespace Vornmesh
