// libFuzzer target: the bulk-data reader, then the writer on what it read.
#include <cstdint>

#include "FuzzSupport.h"
#include "formats/BulkFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzsupport::RunReader(
        "bdf", data, size,
        [](const char* path, MeshFileInfo*& info, Vornmesh::PolySoup& mesh) { return ImportFromBulk(path, info, mesh); },
        [](Vornmesh::PolySoup& mesh) {
            ExportToBulk(1, "/dev/null", mesh);
        });
}
