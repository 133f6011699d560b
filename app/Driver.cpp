#include "app/Driver.h"

namespace trelvix {

int RunDriver(int, char**, char**) { return 0; }

}  // namespace trelvix
