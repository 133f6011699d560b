// libFuzzer target: the STL (ascii and binary) reader, then the writers on what it read.
// Each input is read twice, with the reader's own buffer and with one of a few
// dozen bytes that refills within every few words: unless a word is longer
// than the small buffer, both reads give the same status and mesh.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FuzzSupport.h"
#include "formats/StlFile.h"
#include "formats/TextIo.h"

namespace {

constexpr std::size_t kSmallBuffer = 48;

struct ReadOutcome {
    int status = 0;
    std::vector<double> points;  // live vertices in index order
    std::vector<int> corners;    // live faces' corners in index order
    bool operator==(const ReadOutcome& o) const {
        return status == o.status && points == o.points && corners == o.corners;
    }
};

ReadOutcome Outcome(int status, const Vornmesh::PolySoup& mesh) {
    ReadOutcome r;
    r.status = status;
    for (int v = 0; mesh.next_V(v) == 0;) r.points.insert(r.points.end(), {mesh.V(v).x, mesh.V(v).y, mesh.V(v).z});
    for (int f = 0; mesh.next_F(f) == 0;) {
        const Vornmesh::PolyFace& face = mesh.F(f);
        r.corners.insert(r.corners.end(), face.corners, face.corners + face.cornerCount());
    }
    return r;
}

// A run of bytes between the reader's white space longer than n.
bool HasWordLongerThan(const std::uint8_t* data, std::size_t size, std::size_t n) {
    std::size_t run = 0;
    for (std::size_t k = 0; k < size; ++k) {
        run = formatio::IsSpace(static_cast<char>(data[k])) ? 0 : run + 1;
        if (run > n) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzsupport::RunReader(
        "stl", data, size,
        [data, size](const char* path, MeshFileInfo*& info, Vornmesh::PolySoup& mesh) {
            const ReadOutcome whole = Outcome(ImportFromSTL(path, info, mesh, 0.0), mesh);
            delete info;
            info = nullptr;
            mesh.ClearKeepingBlocks();
            const int status = ImportFromSTL(path, info, mesh, 0.0, kSmallBuffer);
            if (!(Outcome(status, mesh) == whole) && !HasWordLongerThan(data, size, kSmallBuffer)) std::abort();
            return status;
        },
        [](Vornmesh::PolySoup& mesh) {
            ExportToSTL("/dev/null", mesh, 1);
            ExportToSTL("/dev/null", mesh, 2);
        });
}
