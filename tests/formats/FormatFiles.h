// Small file and mesh helpers shared by the format tests.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "AllocFail.h"
#include "formats/MeshFileInfo.h"
#include "mesh/PolySoup.h"

namespace formattest {

inline std::string TempPath(const std::string& name) {
    return ::testing::TempDir() + "trelvix_fmt_" + std::to_string(::getpid()) + "_" + name;
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a reader returned and printed, and the file record it made.
struct ReadResult {
    int status = 0;
    std::string out;
    std::unique_ptr<MeshFileInfo> info;
};

inline ReadResult ReadWith(int (*read)(const char*, MeshFileInfo*&, Vornmesh::PolySoup&), const std::string& path,
                           Vornmesh::PolySoup& mesh) {
    ReadResult r;
    MeshFileInfo* info = nullptr;
    ::testing::internal::CaptureStdout();
    r.status = read(path.c_str(), info, mesh);
    r.out = ::testing::internal::GetCapturedStdout();
    r.info.reset(info);
    return r;
}

// A call run with its n-th allocation failing: its status and what it wrote.
struct FailedCall {
    int status = 0;
    std::string out, err;
};

template <class Fn>
FailedCall FailingAt(long n, Fn&& call) {
    FailedCall r;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    {
        testsupport::ScopedAllocFailure fail(n);
        r.status = call();
    }
    r.out = ::testing::internal::GetCapturedStdout();
    r.err = ::testing::internal::GetCapturedStderr();
    return r;
}

// A summary line up to its elapsed time, which varies.
inline std::string BeforeElapsed(const std::string& line) {
    const std::string key = "elapsed_time= ";
    std::size_t at = line.find(key);
    return at == std::string::npos ? line : line.substr(0, at + key.size());
}
// ... and the part after the seconds.
inline std::string AfterSeconds(const std::string& line) {
    std::size_t at = line.find(" sec.");
    return at == std::string::npos ? line : line.substr(at);
}

// Live faces as corner coordinates, each face rotated to start at its
// smallest corner, as a set: the surface independent of numbering.
using Corner = std::array<double, 3>;
inline std::multiset<std::vector<Corner>> FaceSet(const Vornmesh::PolySoup& m) {
    std::multiset<std::vector<Corner>> set;
    for (int f = 0; m.next_F(f) == 0;) {
        const Vornmesh::PolyFace& face = m.F(f);
        std::vector<Corner> c;
        for (int i = 0; i < face.cornerCount(); ++i) {
            const Vornmesh::PolyVertex& v = m.V(face.corners[i]);
            c.push_back({v.x, v.y, v.z});
        }
        std::size_t first = 0;
        for (std::size_t i = 1; i < c.size(); ++i)
            if (c[i] < c[first]) first = i;
        std::vector<Corner> r(c.begin() + static_cast<std::ptrdiff_t>(first), c.end());
        r.insert(r.end(), c.begin(), c.begin() + static_cast<std::ptrdiff_t>(first));
        set.insert(r);
    }
    return set;
}

inline int CountTriangles(const Vornmesh::PolySoup& m) {
    int n = 0;
    for (int f = 0; m.next_F(f) == 0;) n += m.F(f).isTriangle() ? 1 : 0;
    return n;
}

}  // namespace formattest
