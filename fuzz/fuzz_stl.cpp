// libFuzzer target: the STL reader (ascii and binary), then both writers.
#include <cstdint>
#include <memory>

#include "FuzzSupport.h"
#include "formats/StlFile.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzzsupport::SilenceStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const char* path = fuzzsupport::InputFile("stl", data, size);
    Vornmesh::PolySoup mesh;
    MeshFileInfo* raw = nullptr;
    const int status = ImportFromSTL(path, raw, mesh, 0.0);
    std::unique_ptr<MeshFileInfo> info(raw);
    if (status >= 0) {
        fuzzsupport::CheckTriangles(mesh);
        ExportToSTL("/dev/null", mesh, 1);
        ExportToSTL("/dev/null", mesh, 2);
    }
    return 0;
}
