// One mesh kept for many reads and emptied between them, as the fuzz targets
// keep theirs: every read and write answers as on a new mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "FormatFiles.h"
#include "formats/BulkFile.h"
#include "formats/ObjOffFile.h"
#include "formats/PlyFile.h"
#include "formats/StlFile.h"

using formattest::AfterSeconds;
using formattest::BeforeElapsed;
using formattest::ReadBytes;
using formattest::ReadWith;
using formattest::TempPath;
using Vornmesh::PolySoup;

namespace {

int ReadStl(const char* path, MeshFileInfo*& info, PolySoup& mesh) { return ImportFromSTL(path, info, mesh, 0.0); }

struct Format {
    const char* seeds;  // folder under fuzz/seeds
    int (*read)(const char*, MeshFileInfo*&, PolySoup&);
    int (*write)(const char*, PolySoup&);
};

const Format kFormats[] = {
    {"stl", &ReadStl, [](const char* p, PolySoup& m) { return ExportToSTL(p, m, 1); }},
    {"obj", &ImportFromOBJ, &ExportToOBJ},
    {"off", &ImportFromOFF, &ExportToOFF},
    {"ply", &ImportFromPLY, [](const char* p, PolySoup& m) { return ExportToPLY(p, m, 2); }},
    {"bulk", &ImportFromBulk, [](const char* p, PolySoup& m) { return ExportToBulk(1, p, m); }},
};

// Status, summary line (its time aside) and written bytes of one read.
std::string ReadAndWrite(const Format& format, const std::string& path, PolySoup& mesh) {
    formattest::ReadResult r = ReadWith(format.read, path, mesh);
    std::string what = std::to_string(r.status) + "|" + BeforeElapsed(r.out) + "|" + AfterSeconds(r.out) + "|";
    if (r.status >= 0) {
        const std::string out = TempPath(std::string("kept.") + format.seeds);
        ::testing::internal::CaptureStdout();
        what += std::to_string(format.write(out.c_str(), mesh)) + "|";
        ::testing::internal::GetCapturedStdout();
        what += ReadBytes(out);
        std::remove(out.c_str());
    }
    return what;
}

}  // namespace

TEST(KeptMesh, EverySeedReadsAfterAnEmptyingAsOnANewMesh) {
    const std::filesystem::path root = std::filesystem::path(TRELVIX_SOURCE_DIR) / "fuzz" / "seeds";
    for (const Format& format : kFormats) {
        std::vector<std::string> seeds;
        for (const auto& entry : std::filesystem::directory_iterator(root / format.seeds))
            seeds.push_back(entry.path().string());
        std::sort(seeds.begin(), seeds.end());
        ASSERT_GE(seeds.size(), 2u) << format.seeds;
        PolySoup kept;
        // Each seed follows another read into the same mesh, so whatever that
        // read left (points to merge with, layers, colours) would show.
        for (std::size_t i = 0; i < seeds.size(); ++i) {
            PolySoup fresh;
            const std::string expected = ReadAndWrite(format, seeds[i], fresh);
            ReadAndWrite(format, seeds[(i + 1) % seeds.size()], kept);
            kept.ClearKeepingBlocks();
            EXPECT_EQ(ReadAndWrite(format, seeds[i], kept), expected) << seeds[i];
            kept.ClearKeepingBlocks();
        }
    }
}
