// The record every reader hands back: where the mesh came from and what the
// file said beyond the mesh itself. The caller owns it.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

// Common base of the payloads, so the driver can read the file's kind
// without knowing the format.
struct MeshSideData {
    virtual ~MeshSideData() = default;
    // The payload's first int (STL kind, PLY storage mode, bulk field format).
    virtual int FirstInt() const = 0;
};

// STL and bulk data.
struct HeaderSideData : MeshSideData {
    int kind = 0;            // STL: 1 ascii, 2 binary; bulk: 1 large fields, else 0
    char header[256] = {};   // STL ascii: last "solid" line; binary: the 80 header bytes

    int FirstInt() const override { return kind; }
};

struct PlyPropertyInfo {
    std::string name;
    int type = -1;        // the PLY library's type codes; -1 is its "none"
    int lengthType = -1;  // scalar properties: -1
    int valueType = -1;   // scalar properties: -1
};

struct PlyElementInfo {
    std::string name;
    std::vector<PlyPropertyInfo> properties;  // header order
};

struct PlySideData : MeshSideData {
    int storageMode = 0;  // 0 big-endian, 1 little-endian, 2 ascii
    std::vector<PlyElementInfo> elements;  // header order

    int FirstInt() const override { return storageMode; }
};

struct ObjFaceNumbers {
    std::vector<int> texture;  // per corner
    std::vector<int> normal;   // per corner
};

struct ObjUsemtl {
    int layer = 0;
    std::string material;
    int lastG = -1;
    int lastO = -1;
};

// OBJ numbers are 1-based: each numbered list starts with a dummy entry 0.
struct ObjSideData : MeshSideData {
    std::vector<std::array<float, 2>> textureCoords;
    std::vector<std::array<float, 3>> normals;
    std::vector<ObjFaceNumbers> faceNumbers;
    std::vector<std::string> mtllibNames;
    std::vector<std::string> oNames;
    std::vector<std::string> gNames;
    std::vector<ObjUsemtl> usemtls;

    ObjSideData();
    // OBJ carries no kind.
    int FirstInt() const override { return -1; }
};

class MeshFileInfo {
public:
    // path may be null; the extension's ASCII capitals are lowered and pick the payload.
    MeshFileInfo(const char* path, const char* extension);

    const char* Path() const { return hasPath_ ? path_.c_str() : nullptr; }
    const std::string& Extension() const { return extension_; }

    MeshSideData* Payload() const { return payload_.get(); }
    // First int of the payload, or -1 when there is none.
    int PayloadKind() const { return payload_ ? payload_->FirstInt() : -1; }

    // The payload as its concrete type, or null when it is another one.
    HeaderSideData* Header() const { return dynamic_cast<HeaderSideData*>(payload_.get()); }
    PlySideData* Ply() const { return dynamic_cast<PlySideData*>(payload_.get()); }
    ObjSideData* Obj() const { return dynamic_cast<ObjSideData*>(payload_.get()); }

private:
    std::string path_;
    bool hasPath_ = false;
    std::string extension_;
    std::unique_ptr<MeshSideData> payload_;
};

// The text after the last '.' of path, or null when there is no '.'.
const char* FileExtension(const char* path);
// ASCII-only case-insensitive equality (never the locale's idea of case).
bool EqualsIgnoreCaseAscii(const char* a, const char* b);
