// Tiny STL files built in the tests, so each case shows its own bytes.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace clitest {

using Tri = std::array<std::array<float, 3>, 3>;

// A binary STL file: 80-byte header, count, 50-byte records with attribute 0.
inline std::string BinaryStl(const std::vector<Tri>& tris, const std::string& header = "test") {
    std::string bytes(80, '\0');
    std::memcpy(&bytes[0], header.data(), header.size() < 80 ? header.size() : 80);
    auto put32 = [&bytes](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    auto putFloat = [&put32](float f) {
        std::uint32_t u;
        std::memcpy(&u, &f, 4);
        put32(u);
    };
    put32(static_cast<std::uint32_t>(tris.size()));
    for (const Tri& t : tris) {
        for (int i = 0; i < 3; ++i) putFloat(0.0f);
        for (const auto& c : t)
            for (float f : c) putFloat(f);
        bytes.push_back('\0');
        bytes.push_back('\0');
    }
    return bytes;
}

// An ascii STL file of the same triangles.
inline std::string AsciiStl(const std::vector<Tri>& tris) {
    std::string s = "solid t\n";
    for (const Tri& t : tris) {
        s += "facet normal 0 0 0\nouter loop\n";
        for (const auto& c : t)
            s += "vertex " + std::to_string(c[0]) + " " + std::to_string(c[1]) + " " + std::to_string(c[2]) + "\n";
        s += "endloop\nendfacet\n";
    }
    return s + "endsolid t\n";
}

// The four faces of the unit tetrahedron (4 vertices once merged).
inline std::vector<Tri> Tetra() {
    return {Tri{{{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}}, Tri{{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}}},
            Tri{{{0, 0, 0}, {0, 0, 1}, {0, 1, 0}}}, Tri{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}};
}

}  // namespace clitest
