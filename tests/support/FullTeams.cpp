// Test fixtures are small: without this every parallel loop would run on the
// calling thread, and the tests that compare team sizes would compare nothing.
// Tests of the size rule itself switch it back on.
#include "mesh/ThreadTeam.h"

namespace {

struct FullTeams {
    FullTeams() { Vornmesh::SetFullTeamsForTesting(true); }
} fullTeams;

}  // namespace
