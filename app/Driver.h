// The command-line walk: one operation per option on the current mesh.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "formats/MeshFileInfo.h"
#include "mesh/PolySoup.h"

namespace trelvix {

// Runs the whole program on the arguments; returns the status for exit().
int RunDriver(int argc, char** argv, char** envp);

// "I/O error on reading \"<path>\", status= <status>" on standard error.
void ReportReadError(int status, const char* path);
// The same for a write.
void ReportWriteError(int status, const char* path);

// The state that lives across options, and one handler per option.
class Driver {
public:
    // Start line, walk, finish line; returns the exit status.
    int Run(int argc, char** argv);

    // Builds meshes A and B and resets the remembered modes, the kept file
    // records and the status. Run calls it; tests may call it before Walk.
    void Begin();
    // Handles argv[1 .. argc-1]. Returns true when an option ended the run
    // (then the finish line is not written).
    bool Walk(int argc, char** argv);

    Vornmesh::PolySoup& MeshA() { return *a_; }
    Vornmesh::PolySoup& MeshB() { return *b_; }
    int StlKind() const { return stlKind_; }
    int PlyMode() const { return plyMode_; }
    int BulkFormat() const { return bulkFormat_; }
    int Status() const { return status_; }
    const std::vector<std::unique_ptr<MeshFileInfo>>& FileRecords() const { return files_; }

    // Formats the reader and writer tables know.
    enum class Format { kStl, kOff, kPly, kObj, kBulk, kBulkDeck };

    // What an option handler tells the walk.
    enum class Flow { kGoOn, kEndRun };

private:
    struct Option;

    // Drops the file records, then mesh B, then mesh A.
    void End();

    // Argument cursor helpers. TakeFileName: the rest of the argument after
    // the option word, else the next argument; false when there is neither.
    bool TakeFileName(const char* arg, std::size_t wordLength, const char*& name);
    // True when n more arguments are left; otherwise the walk is ended.
    bool Need(int n);
    const char* Take() { return argv_[next_++]; }

    // Stores the read's status and returns it.
    int Read(Format format, const char* path, Vornmesh::PolySoup& mesh, double tolerance);
    // Nothing is written, not even a progress line, for a format with no writer.
    void Write(Format format, const char* path, int mode, bool storeStatus, bool evalLine);
    bool HasReader(Format format) const;
    bool HasWriter(Format format) const;
    Flow ReadOption(const char* arg, std::size_t len, Format format);
    Flow WriteOption(const char* arg, std::size_t len, Format format, int mode, bool storeStatus, bool evalLine);

    // One handler per option (arg: the whole argument; len: the option word's length).
    Flow OnClear(const char* arg, std::size_t len);
    Flow OnReadStlTolerance(const char* arg, std::size_t len);
    Flow OnReadStlPair(const char* arg, std::size_t len);
    Flow OnReadStl(const char* arg, std::size_t len);
    Flow OnReadOff(const char* arg, std::size_t len);
    Flow OnReadPly(const char* arg, std::size_t len);
    Flow OnReadObj(const char* arg, std::size_t len);
    Flow OnReadBulk(const char* arg, std::size_t len);
    Flow OnWriteStlAscii(const char* arg, std::size_t len);
    Flow OnWriteStlBinary(const char* arg, std::size_t len);
    Flow OnWriteStl(const char* arg, std::size_t len);
    Flow OnWriteOff(const char* arg, std::size_t len);
    Flow OnWritePlyAscii(const char* arg, std::size_t len);
    Flow OnWritePlyBinary(const char* arg, std::size_t len);
    Flow OnWritePly(const char* arg, std::size_t len);
    Flow OnWriteObj(const char* arg, std::size_t len);
    Flow OnWriteBulkDeck(const char* arg, std::size_t len);
    Flow OnWriteBulk(const char* arg, std::size_t len);
    Flow OnSubdivide(const char* arg, std::size_t len);
    Flow OnSaliency(const char* arg, std::size_t len);
    Flow OnSaliencyIndex(const char* arg, std::size_t len);
    Flow OnDamping(const char* arg, std::size_t len);
    Flow OnReduction(const char* arg, std::size_t len);
    Flow OnConvergence(const char* arg, std::size_t len);
    Flow OnDivision(const char* arg, std::size_t len);
    Flow OnMaxIterations(const char* arg, std::size_t len);
    Flow OnTensorPasses(const char* arg, std::size_t len);
    Flow OnSmooth(const char* arg, std::size_t len);
    Flow OnCollectGarbage(const char* arg, std::size_t len);
    Flow OnCheckNearest(const char* arg, std::size_t len);
    Flow OnDecimate(const char* arg, std::size_t len);
    Flow OnFillHole(const char* arg, std::size_t len);
    Flow OnCleanFill(const char* arg, std::size_t len);
    Flow OnOrient(const char* arg, std::size_t len);
    Flow OnClean(const char* arg, std::size_t len);
    Flow OnCheck(const char* arg, std::size_t len);

    static const Option kOptions[];

    std::unique_ptr<Vornmesh::PolySoup> a_;
    std::unique_ptr<Vornmesh::PolySoup> b_;
    int stlKind_ = 2;     // 1 ascii, 2 binary
    int plyMode_ = 3;     // 0 big-endian, 1 little-endian, 2 ascii, 3 the library's default
    int bulkFormat_ = 0;  // 1 large fields, 0 small
    std::vector<std::unique_ptr<MeshFileInfo>> files_;
    int status_ = 0;      // exit status when no option stores one

    int argc_ = 0;
    char** argv_ = nullptr;
    int next_ = 1;  // the first argument not yet handled or consumed
    int endStatus_ = 0;  // exit status of a run that an option ended
};

}  // namespace trelvix
