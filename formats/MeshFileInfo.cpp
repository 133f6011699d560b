/*
 * Builds the record a reader returns. The constructor keeps the path when one is given and lowers
 * the extension, so "OBJ" and "obj" both get ObjSideData. An unknown extension gets no payload.
 */
#include "formats/MeshFileInfo.h"

#include <cstring>

namespace {

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Each list starts with one dummy entry, so OBJ's 1-based numbers index it directly.
ObjSideData::ObjSideData()
    : textureCoords(1, std::array<float, 2>{0.0f, 0.0f}),
      normals(1, std::array<float, 3>{0.0f, 0.0f, 0.0f}),
      faceNumbers(1) {}

MeshFileInfo::MeshFileInfo(const char* path, const char* extension) {
    if (path) {
        path_ = path;
        hasPath_ = true;
    }
    if (extension) {
        extension_ = extension;
        for (char& c : extension_) c = LowerAscii(c);
    }
    if (extension_ == "obj") {
        payload_ = std::make_unique<ObjSideData>();
    } else if (extension_ == "ply") {
        payload_ = std::make_unique<PlySideData>();
    } else if (extension_ == "stl" || extension_ == "nas" || extension_ == "bdf" || extension_ == "blk") {
        payload_ = std::make_unique<HeaderSideData>();
    }
}

const char* FileExtension(const char* path) {
    if (!path) return nullptr;
    const char* dot = std::strrchr(path, '.');
    return dot ? dot + 1 : nullptr;
}

bool EqualsIgnoreCaseAscii(const char* a, const char* b) {
    if (!a || !b) return false;
    for (; *a && *b; ++a, ++b) {
        if (LowerAscii(*a) != LowerAscii(*b)) return false;
    }
    // "ab" against "abc" stops at the shorter end and compares the terminator with 'c', so they
    // are unequal.
    return *a == *b;
}
