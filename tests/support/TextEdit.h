// Text edits for building test files from one another.
#pragma once

#include <string>

namespace testsupport {

// s with every from replaced by to, left to right.
inline std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

}  // namespace testsupport
