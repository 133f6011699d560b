/*
 * Turns a command line into a chain of mesh operations on two meshes, a_ and b_. Run sets them up
 * with Begin and hands the arguments to Walk. Walk tests each argument against the option table
 * and calls the first handler that matches. Handlers draw their extra arguments through Need and
 * Take and pass them to a reader, a writer or one of the Run helpers. Most handlers store their
 * result in status_, which Run returns. A subdivision ends the walk, and its own status is
 * returned instead. Kinds learned from read files (STL kind, PLY mode, bulk format) carry over to
 * later writes.
 */
#include "app/Driver.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <locale>
#include <new>
#include <optional>
#include <sstream>
#include <string>

#include "app/CheckNearestPoints.h"
#include "app/NumberText.h"
#include "formats/BulkFile.h"
#include "formats/ObjOffFile.h"
#include "formats/PlyFile.h"
#include "formats/StlFile.h"
#include "platform/JapaneseText.h"
#include "platform/Platform.h"
#include "processing/QEMdecimate.h"
#include "processing/NagataWrapper.h"
#include "processing/SmoothSettings.h"
#include "processing/TensorSmoother.h"
#include "repair/HoleFiller.h"
#include "repair/MeshCleaner.h"

namespace trelvix {

using Vornmesh::HalfEdgeLoops;
using Vornmesh::IdList;
using Vornmesh::PolySoup;

// A null path prints as empty quotes, so a report is written even when no name was given.
void ReportReadError(int status, const char* path) {
    std::cerr << "I/O error on reading \"" << (path ? path : "") << "\", status= " << status << std::endl;
}

void ReportWriteError(int status, const char* path) {
    std::cerr << "I/O error on writing \"" << (path ? path : "") << "\", status= " << status << std::endl;
}

namespace {

// ---------------------------------------------------------------------------
// Readers and writers, one entry per format; a null entry is a format whose
// file code is not linked in yet, and its options then do nothing.

using ReaderFn = int (*)(const char* path, MeshFileInfo*& info, PolySoup& mesh, double tolerance);
using WriterFn = int (*)(const char* path, PolySoup& mesh, int mode);

// STL is the only reader that uses the tolerance; the other readers take it only to fit the shared
// ReaderFn signature.
int ReadStl(const char* path, MeshFileInfo*& info, PolySoup& mesh, double tolerance) {
    return ImportFromSTL(path, info, mesh, tolerance);
}

int WriteStl(const char* path, PolySoup& mesh, int mode) { return ExportToSTL(path, mesh, mode); }

// These readers ignore the tolerance argument, so "-istol" would have no effect here; only STL is
// read through it.
int ReadPly(const char* path, MeshFileInfo*& info, PolySoup& mesh, double) { return ImportFromPLY(path, info, mesh); }
int ReadObj(const char* path, MeshFileInfo*& info, PolySoup& mesh, double) { return ImportFromOBJ(path, info, mesh); }
int ReadOff(const char* path, MeshFileInfo*& info, PolySoup& mesh, double) { return ImportFromOFF(path, info, mesh); }
int ReadBulk(const char* path, MeshFileInfo*& info, PolySoup& mesh, double) {
    return ImportFromBulk(path, info, mesh);
}
// OBJ and OFF writers have no mode, so the mode handed to every writer is dropped; PLY needs no
// wrapper because ExportToPLY already has the WriterFn signature.
int WriteObj(const char* path, PolySoup& mesh, int) { return ExportToOBJ(path, mesh); }
int WriteOff(const char* path, PolySoup& mesh, int) { return ExportToOFF(path, mesh); }
// The bulk exporter takes the mode first, so this wrapper only reorders the arguments.
int WriteBulk(const char* path, PolySoup& mesh, int mode) { return ExportToBulk(mode, path, mesh); }
int WriteBulkDeck(const char* path, PolySoup& mesh, int mode) { return ExportToBulkDeck(path, mesh, mode); }

// The bulk deck format and any other value give null. Read calls the result without checking it,
// so callers must check HasReader first.
ReaderFn ReaderOf(Driver::Format format) {
    switch (format) {
        case Driver::Format::kStl: return &ReadStl;
        case Driver::Format::kPly: return &ReadPly;
        case Driver::Format::kObj: return &ReadObj;
        case Driver::Format::kOff: return &ReadOff;
        case Driver::Format::kBulk: return &ReadBulk;
        default: return nullptr;
    }
}

// kBulkDeck has a writer but no reader, so a deck can be written and never read back through this
// table.
WriterFn WriterOf(Driver::Format format) {
    switch (format) {
        case Driver::Format::kStl: return &WriteStl;
        case Driver::Format::kPly: return &ExportToPLY;
        case Driver::Format::kObj: return &WriteObj;
        case Driver::Format::kOff: return &WriteOff;
        case Driver::Format::kBulk: return &WriteBulk;
        case Driver::Format::kBulkDeck: return &WriteBulkDeck;
        default: return nullptr;
    }
}

// ---------------------------------------------------------------------------
// The operations behind the non-file options. Each takes its arguments as
// read from the command line; one returning no value is not linked in yet and
// leaves the stored status alone.

struct SubdivisionArgs {
    // The file the subdivided mesh is written to.
    const char* output;
    int divisions;
    double angle;
    // The raw option text that picks the writer, compared whole in SubdivisionOutputOf.
    const char* format;
    // Copied from the driver when "-ngt" runs; only the one that matches the chosen format becomes
    // the writer's mode.
    int stlKind, plyMode, bulkFormat;
};

// "-ngt": the writer is chosen by the whole format text; anything that is not
// one of the four names writes a bulk-data deck.
struct SubdivisionOutput {
    Driver::Format format;
    int mode;
    // Printed before the writer's status in the result line.
    const char* label;
};

// Exact comparison: "-esb" or "-eplya" is not one of the four names, so either one writes a
// bulk-data deck in bulkFormat mode.
SubdivisionOutput SubdivisionOutputOf(const SubdivisionArgs& args) {
    const std::string f = args.format;
    if (f == "-es") return {Driver::Format::kStl, args.stlKind, jp::kJpLabelStl};
    if (f == "-eobj") return {Driver::Format::kObj, 0, jp::kJpLabelObj};
    if (f == "-eply") return {Driver::Format::kPly, args.plyMode, jp::kJpLabelPly};
    if (f == "-eoff") return {Driver::Format::kOff, 0, jp::kJpLabelOff};
    return {Driver::Format::kBulkDeck, args.bulkFormat, jp::kJpLabelBulk};
}

// The run's status: a failed subdivision writes nothing; a failed write is
// the run's failure, not the subdivision's success.
std::optional<int> RunSubdivision(PolySoup& mesh, const SubdivisionArgs& args) {
    const SubdivisionOutput out = SubdivisionOutputOf(args);
    WriterFn writer = WriterOf(out.format);
    // Returning no value makes OnSubdivide continue the walk, so a missing writer neither ends the
    // run nor changes its status.
    if (!writer) return std::nullopt;  // that format's writer is not linked in yet
    PolySoup fine;
    Vornmesh::NagataWrapper wrapper(mesh);
    const int status = wrapper.subdiv(args.divisions, args.angle, fine);
    // A negative subdivision status ends the run with that status, and nothing is written.
    if (status < 0) return status;
    std::cout << jp::kJpWriting << std::endl;
    const int written = writer(args.output, fine, out.mode);
    std::cout << out.label << written << jp::kJpPathLabel << args.output << std::endl;
    if (written != 0) ReportWriteError(written, args.output);
    std::cout << jp::kJpWritingDone << std::endl;
    // Example: subdiv returns 0 and the write returns 3, so the run ends with 3. If both return 0,
    // the run ends with 0.
    return written != 0 ? written : status;
}

// Returns nothing, so "-mGo" never changes the stored status.
void RunSmoother(PolySoup& mesh) {
    std::cout << "Process Trelvix Smooth" << std::endl;
    Vornmesh::TensorSmoother smoother(mesh);
    smoother.smooth();
}

// A smoother setting that would make the steps reverse (a negative bound or
// reduction, a negative damping) or grow (a reduction or damping above 1) is
// refused on standard error; the previous value stays. NaN fails every rule.
bool AcceptSetting(const char* option, const char* text, bool ok, const char* rule, double kept) {
    // Returns whether the caller may store the new value; on refusal it prints the value that
    // stays.
    if (ok) return true;
    std::cerr << option << " " << text << " refused: " << rule << "; it stays " << kept << std::endl;
    return false;
}

// "-chkNPnt" stores a status only when it could compare nothing.
std::optional<int> RunNearestPointCheck(PolySoup& a, PolySoup& b, double tolerance) {
    // Model 1 is the first mesh and model 2 the second. A nonzero status here is the -1 for an
    // empty model.
    const int status = CheckNearestPoints(NearestPointCheck{&a, &b, tolerance});
    if (status == 0) return std::nullopt;
    return status;
}

struct DecimationArgs {
    // Filled in this field order from the "-qem" arguments.
    double percentage, boundaryWeight, featureWeighting, exponent, ringCount, featureAngle;
    double accuracy, exact, flatness;
    // Parsed as 64 bits so a long limit is not cut to int.
    std::int64_t timeLimitSeconds;
};

// "-qem": the micro-edge pass only without an accuracy test; a set-up that ran
// out of memory is the option's status and nothing is decimated.
std::optional<int> RunDecimation(PolySoup& mesh, const DecimationArgs& args) {
    Vornmesh::QEMdecimate decimation(mesh);
    // Only an accuracy of exactly 0.0 runs the micro-triangle pass, and it runs before init.
    if (args.accuracy == 0.0) decimation.removeMicroTriangle(args.percentage, args.featureAngle);
    std::cout << jp::kJpQemProgress20 << std::endl;
    // The feature angle goes to init as the fifth entry and is also used by the micro-triangle
    // pass.
    const double prm[5] = {args.boundaryWeight, args.featureWeighting, args.exponent, args.ringCount,
                           args.featureAngle};
    const int status = decimation.init(prm, args.accuracy);
    std::cout << jp::kJpQemProgress80 << std::endl;
    // A non-negative init status is dropped; the option's status is then whatever decimate
    // returns.
    if (status < 0) return status;
    return decimation.decimate(args.percentage, args.accuracy, args.exact, args.flatness, args.timeLimitSeconds);
}

struct FillHoleArgs {
    int optionWord;
    // Example: flags 3 fills an open mesh and writes the new faces; flags 0 fills a closed mesh
    // and writes nothing.
    int flags;            // bit 0: open mesh; bit 1: write the new faces to patchFile
    const char* patchFile;  // null unless bit 1 is set
    int stlKind;
};

std::optional<int> RunFillHole(PolySoup& mesh, const FillHoleArgs& args) {
    // Bit 0 clear means the mesh is treated as closed.
    const bool solid = (args.flags & 1) == 0;
    Vornmesh::IdList faces;
    // HoleFiller gets a face list only when a patch file was given; otherwise it gets null.
    Vornmesh::IdList* patch = args.patchFile ? &faces : nullptr;
    const int status = Vornmesh::HoleFiller(mesh, solid, args.optionWord, nullptr, nullptr, true, patch);
    // A failure is printed and stored, and no patch file is written.
    if (status != 0) {
        std::cerr << "HoleFiller status= " << status << std::endl;
        return status;
    }
    if (!patch) return status;
    // Only faces still in the mesh belong to the patch.
    faces.erase(std::remove_if(faces.begin(), faces.end(), [&](int f) { return !mesh.chk_F(f); }), faces.end());
    // The export status becomes the option's status, so a failed patch write shows in the run's
    // result.
    return ExportFacesToSTL(args.patchFile, mesh, faces, args.stlKind);
}

struct CleanFillArgs {
    int optionWord;
    int flags;  // bit 0: open mesh
    double tolerance;
};

std::optional<int> RunCleanFill(PolySoup& mesh, const CleanFillArgs& args) {
    int filled = 0;
    // The tolerance is passed by address. Every status is returned, zero included, so a success
    // clears an earlier failure.
    const int status =
        Vornmesh::CleanHoleFiller(&args.tolerance, mesh, (args.flags & 1) == 0, args.optionWord, filled, true);
    if (status != 0) std::cerr << "CleanHoleFiller status= " << status << std::endl;
    return status;
}

// "-cvo": consistent orientation over the whole mesh, then every closed shell
// turned outward. Only the orientation step's status is the option's status.
std::optional<int> RunOrientation(PolySoup& mesh) {
    // The orientation status is taken first; the outward turn below goes on whatever it returned.
    const int status = mesh.ConsistentNormalOrientation(nullptr);
    IdList shells;
    // Each shell gets a layer, and the loop works on one layer at a time.
    mesh.SplitToShells(shells);
    for (int layer : shells) {
        HalfEdgeLoops loops;
        // A shell whose border could not be searched is left as it is.
        if (mesh.SearchOuterLoops(loops, layer) != 0 || !loops.empty()) continue;
        double volume = 0.0;
        mesh.SignedVolume(volume, layer);
        // A negative signed volume means the shell points inward, so it is reversed.
        if (volume < 0.0) mesh.ReverseLayer(layer);
    }
    // Each layer made by SplitToShells is passed to del_L only after every shell has been handled.
    for (int layer : shells) mesh.del_L(layer);
    return status;
}

struct CleanArgs {
    double tolerance, angle;
    // Only a fair value of exactly 1 passes true; only an open value of 0 passes true, so 1 and 2
    // both mark the mesh open.
    int fair, open, shellCount;
};

std::optional<int> RunCleaner(PolySoup& mesh, const CleanArgs& args) {
    // The cleaner's status is always stored, zero included.
    return Vornmesh::MeshCleaner(args.shellCount, mesh, args.tolerance, args.angle, args.fair == 1, args.open == 0);
}

struct CheckArgs {
    double tolerance, angle;
    // As for cleaning, only an open value of 0 passes true to the checker.
    int open, shellCount;
};

std::optional<int> RunChecker(PolySoup& mesh, const CheckArgs& args) {
    return Vornmesh::MeshChecker(args.shellCount, mesh, args.tolerance, args.angle, args.open == 0);
}

// A shell count keeps its sign but never reaches INT_MIN, whose negation
// (the face limit of a negative count) would overflow.
int ParseShellCount(const char* text) { return std::max(ParseInt(text), -INT_MAX); }

// Feature angles of "-mSInx", in degrees, by index.
constexpr double kSaliencyAngles[] = {88, 60, 45, 33, 20, 10, 2};

// std::endl flushes each line, so messages appear before any long step that follows.
void Line(const char* text) { std::cout << text << std::endl; }

}  // namespace

// ---------------------------------------------------------------------------
// The option table, in the order an argument is tested against it.

enum class MatchRule { kExact, kPrefix, kFirstFive };

// One row of the option table: the word to match, how to match it, and the handler to call.
struct Driver::Option {
    const char* word;
    MatchRule rule;
    // The handler gets the full argument and the length of the word. Prefix options use that
    // length to find a file name joined to the word.
    Flow (Driver::*handler)(const char* arg, std::size_t wordLength);
};

// First match wins, so longer words come before their prefixes: "-istol" and "-is2" before "-is",
// "-esa" and "-esb" before "-es", "-eplya" before "-eply", "-ebe" before "-eb". Example:
// "-is2m.stl" matches "-is2" and reads "m.stl" as the first file.
const Driver::Option Driver::kOptions[] = {
    {"-clear", MatchRule::kExact, &Driver::OnClear},
    {"-istol", MatchRule::kPrefix, &Driver::OnReadStlTolerance},
    {"-is2", MatchRule::kPrefix, &Driver::OnReadStlPair},
    {"-is", MatchRule::kPrefix, &Driver::OnReadStl},
    {"-ioff", MatchRule::kPrefix, &Driver::OnReadOff},
    {"-iply", MatchRule::kPrefix, &Driver::OnReadPly},
    {"-iobj", MatchRule::kPrefix, &Driver::OnReadObj},
    {"-ib", MatchRule::kPrefix, &Driver::OnReadBulk},
    {"-esa", MatchRule::kPrefix, &Driver::OnWriteStlAscii},
    {"-esb", MatchRule::kPrefix, &Driver::OnWriteStlBinary},
    {"-es", MatchRule::kPrefix, &Driver::OnWriteStl},
    {"-eoff", MatchRule::kPrefix, &Driver::OnWriteOff},
    {"-eplya", MatchRule::kPrefix, &Driver::OnWritePlyAscii},
    {"-eplyb", MatchRule::kPrefix, &Driver::OnWritePlyBinary},
    {"-eply", MatchRule::kPrefix, &Driver::OnWritePly},
    {"-eobj", MatchRule::kPrefix, &Driver::OnWriteObj},
    {"-ebe", MatchRule::kPrefix, &Driver::OnWriteBulkDeck},
    {"-eb", MatchRule::kPrefix, &Driver::OnWriteBulk},
    {"-ngt", MatchRule::kExact, &Driver::OnSubdivide},
    {"-mSal", MatchRule::kFirstFive, &Driver::OnSaliency},
    {"-mSInx", MatchRule::kFirstFive, &Driver::OnSaliencyIndex},
    {"-mDam", MatchRule::kExact, &Driver::OnDamping},
    {"-mRed", MatchRule::kExact, &Driver::OnReduction},
    {"-mCon", MatchRule::kExact, &Driver::OnConvergence},
    {"-mDiv", MatchRule::kExact, &Driver::OnDivision},
    {"-mMax", MatchRule::kExact, &Driver::OnMaxIterations},
    {"-mTsr", MatchRule::kExact, &Driver::OnTensorPasses},
    {"-mGo", MatchRule::kExact, &Driver::OnSmooth},
    {"-gc", MatchRule::kExact, &Driver::OnCollectGarbage},
    {"-chkNPnt", MatchRule::kExact, &Driver::OnCheckNearest},
    {"-qem", MatchRule::kExact, &Driver::OnDecimate},
    {"-fillhole", MatchRule::kExact, &Driver::OnFillHole},
    {"-cleanfill", MatchRule::kExact, &Driver::OnCleanFill},
    {"-cvo", MatchRule::kExact, &Driver::OnOrient},
    {"-clean", MatchRule::kExact, &Driver::OnClean},
    {"-check", MatchRule::kExact, &Driver::OnCheck},
};

namespace {

// The copy holds at most 31 characters, so only that much of a long argument is compared.
bool Matches(const char* copy, const char* word, MatchRule rule) {
    switch (rule) {
        case MatchRule::kExact: return std::strcmp(copy, word) == 0;
        // Example: "-is" also matches "-istol" and "-is2x", which is why the table order matters.
        case MatchRule::kPrefix: return std::strncmp(copy, word, std::strlen(word)) == 0;
        // The first five characters only: "-mSInx" is also matched by "-mSIn" or "-mSInq", and
        // "-mSal" acts as a prefix.
        case MatchRule::kFirstFive: return std::strncmp(copy, word, 5) == 0;
    }
    // Reached only for a rule value outside the enum.
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// Run, start and end.

int RunDriver(int argc, char** argv, char**) {
    // The environment argument is not used.
    Driver driver;
    return driver.Run(argc, argv);
}

int Driver::Run(int argc, char** argv) {
    platform::SetJapaneseLocale();
    std::cout << "Trelvix started. Date " << platform::DateMMDDYY() << ", Time " << platform::TimeHHMMSS()
              << std::endl;
    const double start = Vornmesh::CpuTime();
    // Both meshes must exist before any handler runs, since handlers use a_ and b_ without
    // checking.
    Begin();

    // A run ended by a handler returns endStatus_ and skips the finishing line and the timing.
    if (Walk(argc, argv)) {
        End();
        return endStatus_;
    }

    End();
    // CPU time, measured from just after the start line.
    const double elapsed = Vornmesh::CpuTime() - start;

    // Formatted apart, so no stream state set elsewhere can change the line.
    std::ostringstream line;
    line.imbue(std::locale::classic());
    line << "Trelvix finished. Date " << platform::DateMMDDYY() << ", Time " << platform::TimeHHMMSS() << ", "
         << std::setw(2) << elapsed << " seconds passed.\n\n";
    std::cout << line.str() << std::flush;
    // The last stored status, or 0 when no handler stored one.
    return status_;
}

// Releases the read records and both meshes; the two meshes are null afterwards.
void Driver::End() {
    files_.clear();
    b_.reset();
    a_.reset();
}

// Defaults for writes before any read: STL kind 2 is binary, and bulk format 0 is used until a
// file sets it.
void Driver::Begin() {
    a_ = std::make_unique<PolySoup>();
    b_ = std::make_unique<PolySoup>();
    stlKind_ = 2;
    plyMode_ = 3;
    bulkFormat_ = 0;
    files_.clear();
    status_ = 0;
}

bool Driver::Walk(int argc, char** argv) {
    argc_ = argc;
    argv_ = argv;
    next_ = 1;
    while (next_ < argc_) {
        // Both the C++ and the C stream are flushed, so output from the previous handler appears
        // before the next argument is handled.
        std::cout.flush();
        std::fflush(stdout);

        const char* arg = argv_[next_++];
        // The copy is only for matching; handlers get the full argument and can read file names
        // longer than 31 characters.
        char copy[32];
        std::strncpy(copy, arg, 31);
        copy[31] = '\0';

        // An argument that matches no option is skipped without a message.
        for (const Option& option : kOptions) {
            if (!Matches(copy, option.word, option.rule)) continue;
            try {
                // Only kEndRun stops the walk; each handler returns kGoOn even when it failed or
                // lacked arguments.
                if ((this->*option.handler)(arg, std::strlen(option.word)) == Flow::kEndRun) return true;
            } catch (const std::bad_alloc& e) {
                // The run goes on with the next argument; the failure shows in the status.
                Vornmesh::ReportOutOfMemory("main ERROR ", e);
                status_ = -10;
            }
            // Only the first matching option handles an argument.
            break;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Argument cursor.

bool Driver::TakeFileName(const char* arg, std::size_t wordLength, const char*& name) {
    // Example: with word "-is", "-ismesh.stl" gives "mesh.stl", while "-is" alone takes the next
    // argument. The scan stops at 1024 characters.
    if (strnlen(arg, 1024) > wordLength) {
        name = arg + wordLength;
        return true;
    }
    if (next_ < argc_) {
        name = Take();
        return true;
    }
    // No name joined to the word and no argument left, so the option does nothing.
    return false;
}

// On too few arguments the cursor jumps to the end: the rest is consumed without action and the
// walk stops. Example: "-qem" with three arguments left drops all three.
bool Driver::Need(int n) {
    if (argc_ - next_ >= n) return true;
    next_ = argc_;
    return false;
}

// ---------------------------------------------------------------------------
// Reads and writes.

bool Driver::HasReader(Format format) const { return ReaderOf(format) != nullptr; }
bool Driver::HasWriter(Format format) const { return WriterOf(format) != nullptr; }

// The format must have a reader; see HasReader.
int Driver::Read(Format format, const char* path, PolySoup& mesh, double tolerance) {
    MeshFileInfo* raw = nullptr;
    const int status = ReaderOf(format)(path, raw, mesh, tolerance);
    // Ownership is taken at once, so a record a failed reader returned is freed on the early
    // return.
    std::unique_ptr<MeshFileInfo> info(raw);  // a failed read's record is dropped here
    // Every read stores its status, so a good read clears an earlier failure.
    status_ = status;
    if (status != 0) {
        ReportReadError(status, path);
        return status;
    }
    if (!info) return status;
    // A record that carries a kind sets the default for later writes. Example: reading an STL file
    // of kind 1 makes a later "-es" write kind 1.
    if (info->Payload()) {
        const int kind = info->PayloadKind();
        switch (format) {
            case Format::kStl: stlKind_ = kind; break;
            case Format::kPly: plyMode_ = kind; break;
            case Format::kBulk: bulkFormat_ = kind; break;
            default: break;
        }
    }
    // Records are kept until End clears them.
    files_.push_back(std::move(info));
    return status;
}

// Always writes the first mesh.
void Driver::Write(Format format, const char* path, int mode, bool storeStatus, bool evalLine) {
    // A format with no writer prints nothing at all.
    if (!HasWriter(format)) return;
    if (evalLine) Line(jp::kJpEvalWriting);
    Line(jp::kJpWriting);
    const int status = WriterOf(format)(path, *a_, mode);
    if (storeStatus) status_ = status;
    if (status != 0) ReportWriteError(status, path);
}

// ---------------------------------------------------------------------------
// Handlers.

Driver::Flow Driver::OnClear(const char*, std::size_t) {
    // Only the first mesh is cleared; the second stays.
    a_->Clear();
    return Flow::kGoOn;
}

// Arguments: the path, joined or separate, then the tolerance.
Driver::Flow Driver::OnReadStlTolerance(const char* arg, std::size_t len) {
    const char* path;
    if (!TakeFileName(arg, len, path)) return Flow::kGoOn;
    if (!Need(1)) return Flow::kGoOn;
    const double tolerance = ParseDouble(Take());
    // Both arguments are consumed even when no STL reader is linked.
    if (!HasReader(Format::kStl)) return Flow::kGoOn;
    Line(jp::kJpReading);
    Read(Format::kStl, path, *a_, tolerance);
    return Flow::kGoOn;
}

Driver::Flow Driver::OnReadStlPair(const char* arg, std::size_t len) {
    const char* first;
    if (!TakeFileName(arg, len, first)) return Flow::kGoOn;
    // The second file is optional; without it only the first mesh is read.
    const char* second = next_ < argc_ ? Take() : nullptr;
    if (!HasReader(Format::kStl)) return Flow::kGoOn;
    Line(jp::kJpReading1);
    const int firstStatus = Read(Format::kStl, first, *a_, 0.0);
    if (second) {
        Line(jp::kJpReading2);
        Read(Format::kStl, second, *b_, 0.0);
        // A failed first read must not be hidden by the second one's success.
        if (firstStatus != 0) status_ = firstStatus;
    }
    return Flow::kGoOn;
}

Driver::Flow Driver::OnReadStl(const char* arg, std::size_t len) {
    const char* path;
    if (!TakeFileName(arg, len, path) || !HasReader(Format::kStl)) return Flow::kGoOn;
    // Prints the evaluation line as well as the reading line, unlike "-istol" and "-is2".
    Line(jp::kJpEvalReading);
    Line(jp::kJpReading);
    Read(Format::kStl, path, *a_, 0.0);
    return Flow::kGoOn;
}

// Shared by the OFF, PLY, OBJ and bulk read options, which all read into the first mesh with no
// tolerance.
Driver::Flow Driver::ReadOption(const char* arg, std::size_t len, Format format) {
    const char* path;
    if (!TakeFileName(arg, len, path) || !HasReader(format)) return Flow::kGoOn;
    Line(jp::kJpReading);
    Read(format, path, *a_, 0.0);
    return Flow::kGoOn;
}

Driver::Flow Driver::WriteOption(const char* arg, std::size_t len, Format format, int mode, bool storeStatus,
                                 bool evalLine) {
    const char* path;
    // Without a file name nothing is written and the status stays.
    if (TakeFileName(arg, len, path)) Write(format, path, mode, storeStatus, evalLine);
    return Flow::kGoOn;
}

Driver::Flow Driver::OnReadOff(const char* arg, std::size_t len) { return ReadOption(arg, len, Format::kOff); }
Driver::Flow Driver::OnReadPly(const char* arg, std::size_t len) { return ReadOption(arg, len, Format::kPly); }
Driver::Flow Driver::OnReadObj(const char* arg, std::size_t len) { return ReadOption(arg, len, Format::kObj); }
Driver::Flow Driver::OnReadBulk(const char* arg, std::size_t len) { return ReadOption(arg, len, Format::kBulk); }

// STL modes: 1 ascii, 2 binary. PLY modes: 2 ascii, 1 little-endian binary.
// "-es" alone keeps the stored status; its failure is still reported.
Driver::Flow Driver::OnWriteStlAscii(const char* arg, std::size_t len) {
    return WriteOption(arg, len, Format::kStl, 1, true, false);
}
Driver::Flow Driver::OnWriteStlBinary(const char* arg, std::size_t len) {
    return WriteOption(arg, len, Format::kStl, 2, true, false);
}
// Uses the kind from the last STL read, or the default 2 set in Begin.
Driver::Flow Driver::OnWriteStl(const char* arg, std::size_t len) {
    return WriteOption(arg, len, Format::kStl, stlKind_, false, true);
}
Driver::Flow Driver::OnWriteOff(const char* arg, std::size_t len) {
    return WriteOption(arg, len, Format::kOff, 0, true, false);
}
Driver::Flow Driver::OnWritePlyAscii(const char* arg, std::size_t len) {
    return WriteOption(arg, len, Format::kPly, 2, true, false);
}
Driver::Flow Driver::OnWritePlyBinary(const char* arg, std::size_t len) {
    return WriteOption(arg, len, Format::kPly, 1, true, false);
}
Driver::Flow Driver::OnWritePly(const char* arg, std::size_t len) {
    // Uses the mode from the last PLY read, or the one set in Begin.
    return WriteOption(arg, len, Format::kPly, plyMode_, true, false);
}
Driver::Flow Driver::OnWriteObj(const char* arg, std::size_t len) {
    return WriteOption(arg, len, Format::kObj, 0, true, false);
}
Driver::Flow Driver::OnWriteBulkDeck(const char* arg, std::size_t len) {
    return WriteOption(arg, len, Format::kBulkDeck, bulkFormat_, true, false);
}
Driver::Flow Driver::OnWriteBulk(const char* arg, std::size_t len) {
    return WriteOption(arg, len, Format::kBulk, bulkFormat_, true, false);
}

// Takes four arguments in order: output path, divisions, angle and format text.
Driver::Flow Driver::OnSubdivide(const char*, std::size_t) {
    if (!Need(4)) return Flow::kGoOn;
    SubdivisionArgs args;
    args.output = Take();
    args.divisions = ParseInt(Take());
    args.angle = ParseDouble(Take());
    args.format = Take();
    args.stlKind = stlKind_;
    args.plyMode = plyMode_;
    args.bulkFormat = bulkFormat_;
    // Any status ends the run, 0 included. Only a missing writer lets the walk go on.
    if (std::optional<int> status = RunSubdivision(*a_, args)) {
        endStatus_ = *status;
        return Flow::kEndRun;
    }
    return Flow::kGoOn;
}

Driver::Flow Driver::OnSaliency(const char*, std::size_t) {
    // Stored without any check.
    if (Need(1)) Vornmesh::TheSmoothSettings().saliencyWeight = ParseDouble(Take());
    return Flow::kGoOn;
}

Driver::Flow Driver::OnSaliencyIndex(const char*, std::size_t) {
    if (!Need(1)) return Flow::kGoOn;
    const int index = ParseInt(Take());
    std::cout << "phiID   : " << index << std::endl;
    // An index outside the table names no angle: the weight stays as it is.
    if (index >= 0 && index < static_cast<int>(sizeof kSaliencyAngles / sizeof kSaliencyAngles[0]))
        Vornmesh::TheSmoothSettings().saliencyWeight =
            Vornmesh::SmoothSettings::WeightForAngle(kSaliencyAngles[index]);
    return Flow::kGoOn;
}

Driver::Flow Driver::OnDamping(const char*, std::size_t) {
    if (!Need(1)) return Flow::kGoOn;
    const char* text = Take();
    const double value = ParseDouble(text);
    double& damping = Vornmesh::TheSmoothSettings().damping;
    // Example: 1.5 is refused as above 1, and -0.2 as negative. NaN is not above 1 and fails >= 0,
    // so it gets the negative message. 0 is accepted.
    const bool high = value > 1.0;
    if (AcceptSetting("-mDam", text, value >= 0.0 && !high,
                      high ? "the damping must not be above 1" : "the damping must not be negative", damping))
        damping = value;
    return Flow::kGoOn;
}

Driver::Flow Driver::OnReduction(const char*, std::size_t) {
    if (!Need(1)) return Flow::kGoOn;
    const char* text = Take();
    const double value = ParseDouble(text);
    double& reduction = Vornmesh::TheSmoothSettings().reduction;
    const bool high = value > 1.0;
    // Unlike damping, 0 is refused here: the reduction must be strictly positive.
    if (AcceptSetting("-mRed", text, value > 0.0 && !high,
                      high ? "the reduction must not be above 1" : "the reduction must be greater than 0", reduction))
        reduction = value;
    return Flow::kGoOn;
}

Driver::Flow Driver::OnConvergence(const char*, std::size_t) {
    if (Need(1)) Vornmesh::TheSmoothSettings().convergenceLimit = ParseDouble(Take());
    return Flow::kGoOn;
}

Driver::Flow Driver::OnDivision(const char*, std::size_t) {
    if (!Need(2)) return Flow::kGoOn;
    Vornmesh::SmoothSettings& s = Vornmesh::TheSmoothSettings();
    const char* text = Take();
    const double multiplier = ParseDouble(text);
    if (AcceptSetting("-mDiv", text, multiplier > 0.0, "the edge-length multiplier must be greater than 0",
                      s.edgeLengthMultiplier))
        s.edgeLengthMultiplier = multiplier;
    // The convergence limit is stored without a check, even when the multiplier was refused.
    s.convergenceLimit = ParseDouble(Take());
    return Flow::kGoOn;
}

Driver::Flow Driver::OnMaxIterations(const char*, std::size_t) {
    if (!Need(2)) return Flow::kGoOn;
    Vornmesh::SmoothSettings& s = Vornmesh::TheSmoothSettings();
    const char* text = Take();
    // The first argument is parsed as an int and, when positive, becomes the edge-length
    // multiplier.
    const int multiplier = ParseInt(text);
    if (AcceptSetting("-mMax", text, multiplier > 0, "the edge-length multiplier must be greater than 0",
                      s.edgeLengthMultiplier))
        s.edgeLengthMultiplier = static_cast<double>(multiplier);
    // Stored without a check.
    s.maxIterations = ParseInt(Take());
    return Flow::kGoOn;
}

Driver::Flow Driver::OnTensorPasses(const char*, std::size_t) {
    if (Need(1)) Vornmesh::TheSmoothSettings().tensorPasses = ParseInt(Take());
    return Flow::kGoOn;
}

Driver::Flow Driver::OnSmooth(const char*, std::size_t) {
    RunSmoother(*a_);
    return Flow::kGoOn;
}

Driver::Flow Driver::OnCollectGarbage(const char*, std::size_t) {
    a_->CollectGarbage();
    return Flow::kGoOn;
}

Driver::Flow Driver::OnCheckNearest(const char*, std::size_t) {
    if (!Need(1)) return Flow::kGoOn;
    // Model 1 is the first mesh and model 2 the second, as "-is2" reads them.
    if (std::optional<int> status = RunNearestPointCheck(*a_, *b_, ParseDouble(Take()))) status_ = *status;
    return Flow::kGoOn;
}

Driver::Flow Driver::OnDecimate(const char*, std::size_t) {
    // Ten arguments, taken in the field order of DecimationArgs.
    if (!Need(10)) return Flow::kGoOn;
    DecimationArgs args;
    args.percentage = ParseDouble(Take());
    args.boundaryWeight = ParseDouble(Take());
    args.featureWeighting = ParseDouble(Take());
    args.exponent = ParseDouble(Take());
    args.ringCount = ParseDouble(Take());
    args.featureAngle = ParseDouble(Take());
    args.accuracy = ParseDouble(Take());
    args.exact = ParseDouble(Take());
    args.flatness = ParseDouble(Take());
    args.timeLimitSeconds = ParseInt64(Take());
    if (std::optional<int> status = RunDecimation(*a_, args)) status_ = *status;
    return Flow::kGoOn;
}

Driver::Flow Driver::OnFillHole(const char*, std::size_t) {
    if (!Need(2)) return Flow::kGoOn;
    FillHoleArgs args;
    args.optionWord = ParseInt(Take());
    args.flags = ParseInt(Take());
    args.patchFile = nullptr;
    args.stlKind = stlKind_;
    // Bit 1 needs a third argument, the patch file. If it is missing, the walk ends.
    if (args.flags & 2) {
        if (!Need(1)) return Flow::kGoOn;
        args.patchFile = Take();
    }
    if (std::optional<int> status = RunFillHole(*a_, args)) status_ = *status;
    return Flow::kGoOn;
}

Driver::Flow Driver::OnCleanFill(const char*, std::size_t) {
    if (!Need(3)) return Flow::kGoOn;
    CleanFillArgs args;
    args.optionWord = ParseInt(Take());
    args.flags = ParseInt(Take());
    args.tolerance = ParseDouble(Take());
    if (std::optional<int> status = RunCleanFill(*a_, args)) status_ = *status;
    return Flow::kGoOn;
}

Driver::Flow Driver::OnOrient(const char*, std::size_t) {
    // The orientation step's status is always stored.
    if (std::optional<int> status = RunOrientation(*a_)) status_ = *status;
    return Flow::kGoOn;
}

Driver::Flow Driver::OnClean(const char*, std::size_t) {
    if (!Need(5)) return Flow::kGoOn;
    CleanArgs args;
    args.tolerance = ParseDouble(Take());
    args.angle = ParseDouble(Take());
    args.fair = ParseInt(Take());
    args.open = ParseInt(Take());
    // The shell count is capped below so that its negation cannot overflow.
    args.shellCount = ParseShellCount(Take());
    if (std::optional<int> status = RunCleaner(*a_, args)) status_ = *status;
    return Flow::kGoOn;
}

Driver::Flow Driver::OnCheck(const char*, std::size_t) {
    if (!Need(4)) return Flow::kGoOn;
    CheckArgs args;
    args.tolerance = ParseDouble(Take());
    args.angle = ParseDouble(Take());
    args.open = ParseInt(Take());
    args.shellCount = ParseShellCount(Take());
    if (std::optional<int> status = RunChecker(*a_, args)) status_ = *status;
    return Flow::kGoOn;
}

}  // namespace trelvix
