// meshio (Debian python3-meshio) for the interop tests: whether it is
// installed, and a python script run in a folder.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "RunProgram.h"

namespace clitest {

inline const char* MeshioPython() { return "/usr/bin/python3"; }

inline bool HaveMeshio() {
    const std::string cmd = std::string(MeshioPython()) + " -c 'import meshio' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Runs a python script in dir and returns what it printed.
inline std::string Python(const std::string& dir, const std::string& script) {
    WriteFile(dir + "/script.py", script);
    const std::string cmd = "cd '" + dir + "' && " + MeshioPython() + " script.py 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return "popen failed";
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
    return out;
}

}  // namespace clitest
