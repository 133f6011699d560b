// libFuzzer target: the PLY reader, then the writer on what it read (the
// input's size picks the storage mode).
#include <cstdint>
#include <memory>

#include "FuzzSupport.h"
#include "formats/PlyFile.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::SilenceStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* path = fuzzsupport::InputFile("ply", data, size);
    Vornmesh::PolySoup mesh;
    MeshFileInfo* raw = nullptr;
    const int status = ImportFromPLY(path, raw, mesh);
    std::unique_ptr<MeshFileInfo> info(raw);
    if (status == 0) {
        fuzzsupport::CheckTriangles(mesh);
        ExportToPLY("/dev/null", mesh, static_cast<int>(size % 4));
    }
    return 0;
}
