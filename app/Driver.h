// The command-line walk: one operation per option on the current mesh.
#pragma once

namespace trelvix {

// Runs the whole program on the arguments; returns the status for exit().
int RunDriver(int argc, char** argv, char** envp);

}  // namespace trelvix
