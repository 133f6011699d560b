// How many threads a parallel loop takes.
//
// A team pays only when every member gets enough work to outweigh its wake-up
// and the barriers, and only on processors nothing else is using: on a busy
// machine extra members take time slices from the threads doing the work.
// Each parallel loop states its work and the least work per member that its
// measurements showed to pay; small loops run on the calling thread without
// asking the system anything. Results never depend on the answer (static
// schedules, per-thread results merged in thread order).
#pragma once

namespace Vornmesh {

// Team size for a loop of `work` units when `perThread` units repay one more
// member: 1 below two members' worth, else the smallest of the runtime's
// thread limit, work / perThread and the processors free at the moment.
int TeamSize(long long work, long long perThread);

// Processors not busy with other threads right now (sampled at most every
// 10 ms; at least 1, at most the processors the runtime may use).
int FreeProcessors();

// Tests: every loop of two or more units takes the runtime's thread limit,
// whatever its size and the machine's load, so small fixtures run the
// parallel path with the team the test asked for.
void SetFullTeamsForTesting(bool on);

}  // namespace Vornmesh
