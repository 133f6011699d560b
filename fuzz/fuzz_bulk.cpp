// libFuzzer target: the bulk-data reader, then the writer on what it read.
#include <cstdint>
#include <memory>

#include "FuzzSupport.h"
#include "formats/BulkFile.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::SilenceStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* path = fuzzsupport::InputFile("bdf", data, size);
    Vornmesh::PolySoup mesh;
    MeshFileInfo* raw = nullptr;
    const int status = ImportFromBulk(path, raw, mesh);
    std::unique_ptr<MeshFileInfo> info(raw);
    if (status >= 0) {
        fuzzsupport::CheckTriangles(mesh);
        ExportToBulk(1, "/dev/null", mesh);
    }
    return 0;
}
