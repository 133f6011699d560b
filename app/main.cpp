#include <cstdlib>

#include "app/Driver.h"

namespace {

// Idle members of the OpenMP team sleep instead of spinning. The runtime reads
// its wait policy once, while it loads, so the default is placed before any
// library initialiser runs; a policy the user set is left as it is. Spinning
// members take time slices from every other program on a busy machine (eight
// runs side by side took forty times as long), while a sleeping member costs
// one wake-up per parallel loop, and only loops of milliseconds get a team.
void PreferPassiveWait(int, char**, char**) { setenv("OMP_WAIT_POLICY", "passive", 0); }

__attribute__((section(".preinit_array"), used)) void (*const kPreferPassiveWait)(int, char**, char**) =
    PreferPassiveWait;

}  // namespace

int main(int argc, char** argv, char** envp) { return trelvix::RunDriver(argc, argv, envp); }
