// What every reader target shares: the input goes to a file with the
// reader's extension (the readers take paths), standard output is silenced,
// and a successful read must leave a mesh of proper triangles.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

#include "formats/MeshFileInfo.h"
#include "mesh/PolySoup.h"

namespace fuzzsupport {

inline void SilenceStdout() {
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
}

// Writes the input to this process's scratch file and returns its path. The
// file lives in memory (/dev/shm) unless TMPDIR names a place: on a disk file
// system each rewrite of the truncated file starts a write-back.
inline const char* InputFile(const char* extension, const std::uint8_t* data, std::size_t size) {
    static std::string path;
    if (path.empty()) {
        const char* dir = std::getenv("TMPDIR");
        if (!dir || !*dir) dir = ::access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp";
        path = std::string(dir) + "/trelvix_fuzz_" + std::to_string(::getpid()) + "." + extension;
        std::atexit([] { ::unlink(path.c_str()); });
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    if (std::fclose(f) != 0) std::abort();
    return path.c_str();
}

// Every live face is a triangle on three distinct live vertices that list it.
inline void CheckTriangles(const Vornmesh::PolySoup& mesh) {
    for (int f = 0; mesh.next_F(f) == 0;) {
        const Vornmesh::PolyFace& face = mesh.F(f);
        if (face.cornerCount() != 3) std::abort();
        const int* c = face.corners;
        if (c[0] == c[1] || c[1] == c[2] || c[0] == c[2]) std::abort();
        for (int k = 0; k < 3; ++k) {
            if (!mesh.chk_V(c[k])) std::abort();
            bool listed = false;
            for (int g : mesh.V(c[k]).faces) listed = listed || g == f;
            if (!listed) std::abort();
        }
    }
}

// One run: the input as a file with the extension, read into an empty mesh by
// read(path, info, mesh); on success the mesh is checked and handed to write.
// The mesh is kept across runs and emptied after each: a new mesh would
// allocate and free its record blocks and tables, tens of megabytes that the
// sanitizer poisons every time, for inputs of a few kilobytes. Emptied, it
// holds no point, face or layer, so each input is read as on a new mesh, and
// everything a run allocated is freed within it.
template <class Read, class Write>
int RunReader(const char* extension, const std::uint8_t* data, std::size_t size, Read read, Write write) {
    static Vornmesh::PolySoup mesh;
    const char* path = InputFile(extension, data, size);
    MeshFileInfo* raw = nullptr;
    const int status = read(path, raw, mesh);
    std::unique_ptr<MeshFileInfo> info(raw);
    if (status >= 0) {
        CheckTriangles(mesh);
        write(mesh);
    }
    info.reset();
    mesh.ClearKeepingBlocks();
    return 0;
}

}  // namespace fuzzsupport

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::SilenceStdout();
    return 0;
}
