// libFuzzer target: the PLY reader, then the writer on what it read (the
// input's size picks the storage mode).
#include <cstdint>

#include "FuzzSupport.h"
#include "formats/PlyFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzsupport::RunReader(
        "ply", data, size,
        [](const char* path, MeshFileInfo*& info, Vornmesh::PolySoup& mesh) { return ImportFromPLY(path, info, mesh); },
        [size](Vornmesh::PolySoup& mesh) { ExportToPLY("/dev/null", mesh, static_cast<int>(size % 4)); });
}
