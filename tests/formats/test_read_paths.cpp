// Paths that name no readable file: every reader fails as for a file that
// cannot be opened, and nothing a reader meets escapes it as an exception.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "FormatFiles.h"
#include "TestMeshes.h"
#include "formats/BulkFile.h"
#include "formats/MeshFileInfo.h"
#include "formats/ObjOffFile.h"
#include "formats/PlyFile.h"
#include "formats/StlFile.h"
#include "formats/TextIo.h"

using formattest::TempPath;
using formattest::WriteBytes;
using Vornmesh::PolySoup;

namespace {

int ReadStl(const char* path, MeshFileInfo*& info, PolySoup& mesh) { return ImportFromSTL(path, info, mesh, 0.0); }

// A file of that name that its owner cannot read; empty when the tests run
// with rights that read it anyway.
std::string UnreadableFile(const std::string& name, const std::string& content) {
    const std::string path = TempPath(name);
    WriteBytes(path, content);
    ::chmod(path.c_str(), 0);
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fclose(f);
        return "";
    }
    return path;
}

}  // namespace

TEST(ReadPaths, NoReadableFileIsMinus1WithoutRecord) {
    struct Reader {
        const char* ext;
        int (*read)(const char*, MeshFileInfo*&, PolySoup&);
        const char* err;  // what the reader itself writes on standard error
        std::string content;  // a file of this kind that reads
    } readers[] = {
        {"stl", &ReadStl, "", "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
                              "endloop\nendfacet\nendsolid\n"},
        {"obj", &ImportFromOBJ, "", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n"},
        {"off", &ImportFromOFF, "", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"},
        {"ply", &ImportFromPLY, "RPly: Unable to open file\n",
         "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
         "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n"},
        {"bdf", &ImportFromBulk, "", "BEGIN BULK\nGRID           1              0.      0.      0.\nENDDATA\n"},
    };
    for (const Reader& r : readers) {
        const std::string dir = TempPath(std::string("dir.") + r.ext);
        ::mkdir(dir.c_str(), 0755);
        std::vector<std::string> paths = {dir, TempPath(std::string("missing.") + r.ext)};
        const std::string unreadable = UnreadableFile(std::string("locked.") + r.ext, r.content);
        if (!unreadable.empty()) paths.push_back(unreadable);
        for (const std::string& path : paths) {
            PolySoup mesh;
            testsupport::MakeTetrahedron(mesh);
            const int vertices = mesh.liveVertexCount(), faces = mesh.liveFaceCount();
            MeshFileInfo* info = nullptr;
            ::testing::internal::CaptureStdout();
            ::testing::internal::CaptureStderr();
            const int status = r.read(path.c_str(), info, mesh);
            const std::string err = ::testing::internal::GetCapturedStderr();
            const std::string out = ::testing::internal::GetCapturedStdout();
            EXPECT_EQ(status, -1) << path;
            EXPECT_EQ(info, nullptr) << path;
            delete info;
            EXPECT_EQ(out, "") << path;
            EXPECT_EQ(err, r.err) << path;
            EXPECT_EQ(mesh.liveVertexCount(), vertices) << path;
            EXPECT_EQ(mesh.liveFaceCount(), faces) << path;
        }
        ::rmdir(dir.c_str());
    }
}

// A directory opened past the check: its seek to the end answers with a
// huge length, which must not size the buffer.
TEST(ReadPaths, WholeFileReadOfADirectoryIsAReadError) {
    const std::string dir = TempPath("stream_dir");
    ::mkdir(dir.c_str(), 0755);
    std::FILE* f = std::fopen(dir.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::string text = "left over";
    EXPECT_EQ(formatio::ReadAll(f, text), -1);
    EXPECT_LT(text.capacity(), std::size_t{1} << 20);
    std::fclose(f);
    ::rmdir(dir.c_str());
}

// A size no container can hold is an allocation failure like any other.
TEST(ReadPaths, SizeBeyondAnyContainerIsMinus10) {
    ::testing::internal::CaptureStderr();
    const int status = formatio::CatchOutOfMemory("ImportFromOBJ ERROR ", [] {
        std::vector<double> v;
        v.reserve(v.max_size() + 1);
        return 0;
    });
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, -10);
    EXPECT_EQ(err.rfind("ImportFromOBJ ERROR ", 0), 0u) << err;
}

// Text as other tools write it: a byte-order mark and every kind of line end
// read as plain "\n" text; other bytes pass unchanged.
TEST(ReadPaths, TextReadsWithoutByteOrderMarkAndWithOneKindOfLineEnd) {
    const struct {
        const char* name;
        std::string in;
        std::string out;
    } cases[] = {
        {"lf", "v 0 0 0\nf 1 2 3\n", "v 0 0 0\nf 1 2 3\n"},
        {"crlf", "v 0 0 0\r\nf 1 2 3\r\n", "v 0 0 0\nf 1 2 3\n"},
        {"cr", "v 0 0 0\rf 1 2 3\r", "v 0 0 0\nf 1 2 3\n"},
        {"mixed", "a\r\r\nb\n\rc", "a\n\nb\n\nc"},
        {"bom", "\xEF\xBB\xBFv 0 0 0\r\n", "v 0 0 0\n"},
        {"bom alone", "\xEF\xBB\xBF", ""},
        {"bom not at the start", "v\xEF\xBB\xBF\n", "v\xEF\xBB\xBF\n"},
        {"part of a bom", "\xEF\xBBv", "\xEF\xBBv"},
        {"empty", "", ""},
        {"nul kept", std::string("a\0b\r", 4), std::string("a\0b\n", 4)},
    };
    for (const auto& c : cases) {
        const std::string path = TempPath("normalize.txt");
        WriteBytes(path, c.in);
        std::string text = "left over";
        EXPECT_EQ(formatio::ReadFileText(path.c_str(), text), 0) << c.name;
        EXPECT_EQ(text, c.out) << c.name;
        std::string bytes;
        std::FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(formatio::ReadAllBytes(f, bytes), 0) << c.name;
        std::fclose(f);
        EXPECT_EQ(bytes, c.in) << c.name;
    }
}
