// libFuzzer target: the STL (ascii and binary) reader, then the writers on what it read.
#include <cstdint>

#include "FuzzSupport.h"
#include "formats/StlFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzsupport::RunReader(
        "stl", data, size,
        [](const char* path, MeshFileInfo*& info, Vornmesh::PolySoup& mesh) { return ImportFromSTL(path, info, mesh, 0.0); },
        [](Vornmesh::PolySoup& mesh) {
            ExportToSTL("/dev/null", mesh, 1);
            ExportToSTL("/dev/null", mesh, 2);
        });
}
