// libFuzzer target: the OBJ reader, then the writer on what it read.
#include <cstdint>

#include "FuzzSupport.h"
#include "formats/ObjOffFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzsupport::RunReader(
        "obj", data, size,
        [](const char* path, MeshFileInfo*& info, Vornmesh::PolySoup& mesh) { return ImportFromOBJ(path, info, mesh); },
        [](Vornmesh::PolySoup& mesh) {
            ExportToOBJ("/dev/null", mesh);
        });
}
