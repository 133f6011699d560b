// PLY files: the library layer's header, callback protocol, storage modes and
// errors, and the mesh reader and writer with their colours and summaries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "AllocFail.h"
#include "FormatFiles.h"
#include "TestMeshes.h"
#include "formats/MeshFileInfo.h"
#include "formats/PlyFile.h"
#include "formats/PlyLibrary.h"

using Vornmesh::PolyFace;
using Vornmesh::PolySoup;
using Vornmesh::PolyVertex;

namespace {

using formattest::ReadBytes;
using formattest::ReadResult;
using formattest::TempPath;
using formattest::WriteBytes;

// Raw bytes of a value in the given order, independent of the library.
template <typename T>
void Put(std::string& s, T v, bool bigEndian) {
    // The value's bytes are copied out in memory order and pushed either first to last or, when
    // bigEndian is set, last to first. For example, an int16 of 300 stored on a little-endian host
    // as 2C 01 is appended as 2C 01, or as 01 2C when reversed. The expected bytes are therefore
    // built without going through the library that is being checked.
    unsigned char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    for (std::size_t i = 0; i < sizeof(T); ++i) s.push_back(static_cast<char>(b[bigEndian ? sizeof(T) - 1 - i : i]));
}

// Messages the library reports, collected instead of printed.
std::vector<std::string> g_messages;
// This has the signature of the library's error callback; the handle is ignored. Each message is
// appended, so a test must clear g_messages before a read whose messages it counts or whose last
// entry it inspects.
void CollectError(p_ply, const char* message) { g_messages.push_back(message); }

// Holds one entry per read callback. instance is the element's instance number; length and index
// come from the property query, and index is -1 on the call that delivers a list's length. idata
// is the integer user data that was bound with ply_set_read_cb.
struct Call {
    std::string property;
    long instance, length, index;
    double value;
    long idata;
};
// Entries are in callback order, and the tests index them by that order. ReadAllWithRecord clears
// the vector, and so does the abort test.
std::vector<Call> g_calls;

// Queries the element, the property, the user data and the value of the current callback, passing
// nullptr for each output it does not need. Returning 1 tells ply_read to go on, so every value of
// the file is recorded.
int Record(p_ply_argument arg) {
    p_ply_element e = nullptr;
    p_ply_property p = nullptr;
    // Value-initialised, so any field that no query fills stays zero instead of garbage.
    Call c{};
    ply_get_argument_element(arg, &e, &c.instance);
    ply_get_argument_property(arg, &p, &c.length, &c.index);
    ply_get_argument_user_data(arg, nullptr, &c.idata);
    const char* name = nullptr;
    // The property's name is looked up from the handle just obtained, so entries can later be
    // checked by name, as with "l".
    ply_get_property_info(p, &name, nullptr, nullptr, nullptr);
    c.property = name;
    c.value = ply_get_argument_value(arg);
    g_calls.push_back(c);
    return 1;
}

// Appends an empty entry on each call, then returns the comparison after the comma. On the first
// call the size is 1, the result is true and reading goes on; on the second call the size is 2,
// the result is false and ply_read stops. Exactly two entries are therefore left.
int AbortAtSecond(p_ply_argument) { return g_calls.emplace_back().value = 0, g_calls.size() < 2; }

// Reads path with Record bound to every property; returns ply_read's result
// (or -1 / -2 when the open or the header fails).
int ReadAllWithRecord(const std::string& path) {
    // Both globals are reset so that counts and the last message belong to this read alone.
    g_messages.clear();
    g_calls.clear();
    p_ply ply = ply_open(path.c_str(), CollectError, 0, nullptr);
    // The open failing is reported as -1, kept apart from the header's -2 and ply_read's 0.
    if (!ply) return -1;
    // The handle is closed before returning -2, so a failing header does not leave the file open.
    if (!ply_read_header(ply)) {
        ply_close(ply);
        return -2;
    }
    // Walks every element. For each property, Record is bound by element name and property name,
    // with k as its user data. Because k is declared inside the element loop, it restarts at 0 for
    // each element, so idata equals the property's position within its element.
    for (p_ply_element e = ply_get_next_element(ply, nullptr); e; e = ply_get_next_element(ply, e)) {
        const char* en = nullptr;
        ply_get_element_info(e, &en, nullptr);
        long k = 0;
        for (p_ply_property p = ply_get_next_property(e, nullptr); p; p = ply_get_next_property(e, p)) {
            const char* pn = nullptr;
            ply_get_property_info(p, &pn, nullptr, nullptr, nullptr);
            ply_set_read_cb(ply, en, pn, Record, nullptr, k++);
        }
    }
    // In these tests ply_read gives 1 on success and 0 on a data error or a stop from a callback.
    int r = ply_read(ply);
    ply_close(ply);
    return r;
}

// Runs ImportFromPLY while capturing standard output, so the summary line can be compared. info is
// preset to a non-null marker: if the reader never assigns it, it is turned into nullptr before
// r.info takes ownership, so the marker is never deleted. A test can then check whether a record
// was handed out.
ReadResult Import(const std::string& path, PolySoup& mesh) {
    ReadResult r;
    MeshFileInfo* info = reinterpret_cast<MeshFileInfo*>(1);  // must be reset by the reader
    ::testing::internal::CaptureStdout();
    r.status = ImportFromPLY(path.c_str(), info, mesh);
    r.out = ::testing::internal::GetCapturedStdout();
    // Leaving the marker in place would give the unique owner a pointer that is not a real object.
    if (info == reinterpret_cast<MeshFileInfo*>(1)) info = nullptr;
    r.info.reset(info);
    return r;
}

ReadResult ImportText(const std::string& name, const std::string& text, PolySoup& mesh) {
    const std::string path = TempPath(name);
    WriteBytes(path, text);
    return Import(path, mesh);
}

// Mode numbers follow the names used in RoundTripInEveryMode: 0 big_endian, 1 little_endian, 2
// ascii, 3 default. Standard output is captured every time, so the summary never reaches the
// console, and it is handed back only when out is given.
int Export(const std::string& path, PolySoup& mesh, int mode, std::string* out = nullptr) {
    ::testing::internal::CaptureStdout();
    int st = ExportToPLY(path.c_str(), mesh, mode);
    std::string o = ::testing::internal::GetCapturedStdout();
    if (out) *out = o;
    return st;
}

// Cuts the summary before the elapsed time, which differs from run to run, so the rest can be
// compared exactly. A line without the marker, such as the empty output of a failed read, is
// returned whole.
std::string BeforeElapsed(const std::string& line) {
    std::size_t at = line.find("elapsed_time= ");
    return at == std::string::npos ? line : line.substr(0, at);
}
// Returns what follows " sec." (5 characters), that is, the remark about split polygons or just
// the newline. For example, "... 0.01 sec. 1 quads are splitted.\n" gives " 1 quads are
// splitted.\n".
std::string AfterSeconds(const std::string& line) {
    std::size_t at = line.find(" sec.");
    return at == std::string::npos ? line : line.substr(at + 5);
}

// Formats the four bytes as decimal "r,g,b,a", so a failing comparison prints readable numbers.
std::string Color(const unsigned char* c) {
    return std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + "," + std::to_string(c[3]);
}

// Corner lists of the live faces, as vertex numbers in live-vertex order.
std::vector<std::vector<int>> FaceNumbers(const PolySoup& m) {
    // Maps each slot of the vertex table to that vertex's position among the live vertices, with
    // -1 for dead slots. next_V returns 0 while it finds a further live vertex. For example, live
    // slots 1, 2 and 5 get the numbers 0, 1 and 2, so two meshes with different slot layouts
    // compare equal.
    std::vector<int> number(static_cast<std::size_t>(m.vertexTableSize()), -1);
    int k = 0;
    for (int v = 0; m.next_V(v) == 0;) number[static_cast<std::size_t>(v)] = k++;
    std::vector<std::vector<int>> faces;
    for (int f = 0; m.next_F(f) == 0;) {
        std::vector<int> c;
        // Each corner slot is translated through the map, so the face lists hold live-order
        // numbers rather than table slots.
        for (int i = 0; i < m.F(f).cornerCount(); ++i) c.push_back(number[static_cast<std::size_t>(m.F(f).corners[i])]);
        faces.push_back(c);
    }
    return faces;
}

// Only the magic line and the format line; each case appends its own elements and end_header.
const char* kAsciiHead = "ply\nformat ascii 1.0\n";

}  // namespace

// ---------------------------------------------------------------- library layer

TEST(PlyLibrary, EveryTypeNameInBothSpellingsAndTheirCodes) {
    // The names are in the order of the type codes: the loop below expects property i to have the
    // code i, so the eight sized spellings come first and the eight classic spellings next.
    const char* names[] = {"int8", "uint8", "int16", "uint16", "int32", "uint32", "float32", "float64",
                           "char", "uchar", "short", "ushort", "int",   "uint",   "float",   "double"};
    std::string text = kAsciiHead;
    // The double space in "comment  second" checks that only one separating space is dropped,
    // giving " second". The obj_info line must not appear among the comments.
    text += "comment first comment\nobj_info made by hand\ncomment  second\nelement thing 1\n";
    for (const char* n : names) text += std::string("property ") + n + " p_" + n + "\n";
    text += "property list uint8 float64 lst\nend_header\n";
    // Sixteen scalar values of 1, then a list of length 2 holding 0.5 and -0.25.
    for (int i = 0; i < 16; ++i) text += "1 ";
    text += "2 0.5 -0.25\n";
    const std::string path = TempPath("types.ply");
    WriteBytes(path, text);

    p_ply ply = ply_open(path.c_str(), CollectError, 0, nullptr);
    ASSERT_NE(ply, nullptr);
    ASSERT_EQ(ply_read_header(ply), 1);
    EXPECT_EQ(ply_get_storage_mode(ply), PLY_ASCII);
    // Comments are walked by handing back the previous one; nullptr starts the walk and is also
    // what ends it.
    const char* c = ply_get_next_comment(ply, nullptr);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c, "first comment");
    c = ply_get_next_comment(ply, c);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c, " second");
    EXPECT_EQ(ply_get_next_comment(ply, c), nullptr);
    EXPECT_STREQ(ply_get_next_obj_info(ply, nullptr), "made by hand");

    p_ply_element e = ply_get_next_element(ply, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ply_get_next_element(ply, e), nullptr);
    int code = 0;
    // code advances once per property, so after the 16 scalars and the list it must reach 17.
    for (p_ply_property p = ply_get_next_property(e, nullptr); p; p = ply_get_next_property(e, p), ++code) {
        const char* name = nullptr;
        e_ply_type t, lt, vt;
        ASSERT_EQ(ply_get_property_info(p, &name, &t, &lt, &vt), 1);
        if (code < 16) {
            EXPECT_EQ(std::string(name), std::string("p_") + names[code]);
            EXPECT_EQ(t, code);
            EXPECT_EQ(lt, PLY_NONE);
            EXPECT_EQ(vt, PLY_NONE);
        } else {
            EXPECT_EQ(t, PLY_LIST);
            EXPECT_EQ(lt, PLY_UINT8);
            EXPECT_EQ(vt, PLY_FLOAT64);
        }
    }
    EXPECT_EQ(code, 17);
    ply_close(ply);
}

// Hand-built binary bytes in both orders give the same values through the
// same callback protocol: one call per scalar, a list's length at index -1.
TEST(PlyLibrary, BinaryBothByteOrdersAndTheCallbackProtocol) {
    // The values sit near the limits of each type, so reading with the wrong width, sign or byte
    // order gives a different number.
    for (bool big : {false, true}) {
        std::string s = "ply\n";
        s += big ? "format binary_big_endian 1.0\n" : "format binary_little_endian 1.0\n";
        s += "element v 2\nproperty char a\nproperty uchar b\nproperty short c\nproperty ushort d\n"
             "property int e\nproperty uint f\nproperty float g\nproperty double h\n"
             "property list uchar int l\nend_header\n";
        for (int i = 0; i < 2; ++i) {
            Put<std::int8_t>(s, static_cast<std::int8_t>(-100 - i), big);
            Put<std::uint8_t>(s, static_cast<std::uint8_t>(200 + i), big);
            Put<std::int16_t>(s, static_cast<std::int16_t>(-30000 - i), big);
            Put<std::uint16_t>(s, static_cast<std::uint16_t>(60000 + i), big);
            Put<std::int32_t>(s, -2000000000 - i, big);
            Put<std::uint32_t>(s, 4000000000u + static_cast<unsigned>(i), big);
            Put<float>(s, 1.5f + static_cast<float>(i), big);
            Put<double>(s, -0.125 - i, big);
            // The first instance's list is empty and the second holds two ints, so a list with no
            // items and a list with items are both read.
            Put<std::uint8_t>(s, static_cast<std::uint8_t>(i * 2), big);  // lengths 0 and 2
            for (int k = 0; k < i * 2; ++k) Put<std::int32_t>(s, 70000 + k, big);
        }
        const std::string path = TempPath(big ? "be.ply" : "le.ply");
        WriteBytes(path, s);
        ASSERT_EQ(ReadAllWithRecord(path), 1) << big;
        const double first[] = {-100, 200, -30000, 60000, -2000000000.0, 4000000000.0, 1.5, -0.125};
        // Counts the calls: the first instance gives 8 scalars plus one length call with no items;
        // the second gives 8 scalars, one length call and two items. That is 20 in all.
        ASSERT_EQ(g_calls.size(), 8u + 1 + 8 + 1 + 2);
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(g_calls[k].value, first[k]) << k;
            EXPECT_EQ(g_calls[k].length, 1);
            EXPECT_EQ(g_calls[k].index, 0);
            EXPECT_EQ(g_calls[k].instance, 0);
            // idata equals the property's position because ReadAllWithRecord binds each property
            // with its running k.
            EXPECT_EQ(g_calls[k].idata, k);
        }
        // The length call of an empty list: index -1 and length 0, with no item calls after it.
        EXPECT_EQ(g_calls[8].index, -1);
        EXPECT_EQ(g_calls[8].length, 0);
        // Entry 9 is the second instance's char, -100 - 1.
        EXPECT_EQ(g_calls[9].value, -101);
        EXPECT_EQ(g_calls[9].instance, 1);
        EXPECT_EQ(g_calls[17].index, -1);
        EXPECT_EQ(g_calls[17].length, 2);
        // On the length call the value itself is the length, here 2.
        EXPECT_EQ(g_calls[17].value, 2);
        EXPECT_EQ(g_calls[18].index, 0);
        EXPECT_EQ(g_calls[18].value, 70000);
        EXPECT_EQ(g_calls[19].index, 1);
        EXPECT_EQ(g_calls[19].value, 70001);
        EXPECT_EQ(g_calls[19].property, "l");
    }
}

TEST(PlyLibrary, HeaderAndDataErrorsAreReportedAndRefused) {
    struct Case {
        const char* name;
        std::string bytes;
        // The value is what ReadAllWithRecord returns, and the codes tell whether the open, the
        // header or the data read failed.
        int result;           // ReadAllWithRecord: -1 open, -2 header, 0 read
        const char* message;  // start of the reported message
    } cases[] = {
        {"magic", "plx\nformat ascii 1.0\nend_header\n", -2, "Not a PLY file"},
        {"empty", "", -2, "Not a PLY file"},
        {"format", "ply\nformat binary_middle_endian 1.0\nend_header\n", -2, "Unsupported format"},
        {"noformat", "ply\nelement v 1\nend_header\n", -2, "Missing format line"},
        {"type", std::string(kAsciiHead) + "element v 1\nproperty float3 x\nend_header\n", -2,
         "Unknown property type 'float3'"},
        {"listtype", std::string(kAsciiHead) + "element v 1\nproperty list uchar integer x\nend_header\n", -2,
         "Unknown property type 'integer'"},
        {"token", std::string(kAsciiHead) + "elements v 1\nend_header\n", -2, "Unexpected token 'elements'"},
        {"count", std::string(kAsciiHead) + "element v many\nend_header\n", -2, "Number expected"},
        {"negative", std::string(kAsciiHead) + "element v -1\nend_header\n", -2, "Number expected"},
        {"orphan", std::string(kAsciiHead) + "property float x\nend_header\n", -2, "Property before any element"},
        {"headereof", std::string(kAsciiHead) + "element v 1\n", -2, "Unexpected end of file"},
        {"short", std::string(kAsciiHead) + "element v 2\nproperty float x\nend_header\n1\n", 0,
         "Unexpected end of file"},
        {"word", std::string(kAsciiHead) + "element v 1\nproperty float x\nend_header\n1.5x\n", 0,
         "Error reading value"},
        {"range", std::string(kAsciiHead) + "element v 1\nproperty uchar x\nend_header\n256\n", 0,
         "Error reading value"},
        {"fraction", std::string(kAsciiHead) + "element v 1\nproperty int x\nend_header\n1.5\n", 0,
         "Error reading value"},
        {"listlen", std::string(kAsciiHead) + "element v 1\nproperty list char int x\nend_header\n-1\n", 0,
         "Invalid list length"},
        {"binshort", "ply\nformat binary_little_endian 1.0\nelement v 1\nproperty int x\nend_header\n\x01\x02", 0,
         "Unexpected end of file"},
    };
    // Each case gets its own file. rfind with start position 0 finds the expected text only at the
    // very start, so this checks that the last message begins with it.
    for (const Case& c : cases) {
        const std::string path = TempPath(std::string("err_") + c.name + ".ply");
        WriteBytes(path, c.bytes);
        EXPECT_EQ(ReadAllWithRecord(path), c.result) << c.name;
        ASSERT_FALSE(g_messages.empty()) << c.name;
        EXPECT_EQ(g_messages.back().rfind(c.message, 0), 0u) << c.name << ": " << g_messages.back();
    }
    // The missing file fails at the open, with exactly one message, after ReadAllWithRecord has
    // cleared the list.
    EXPECT_EQ(ReadAllWithRecord(TempPath("does_not_exist.ply")), -1);
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0], "Unable to open file");
}

// The data values are spread over lines, a blank line and tabs, and the header lines end in CR LF.
// The values are read as words whatever lies between them.
TEST(PlyLibrary, AsciiWordsAndLineEnds) {
    // Words may spread over lines as they like; CRLF header lines are read too.
    const std::string text =
        "ply\r\nformat ascii 1.0\r\nelement v 2\r\nproperty float x\r\nproperty int y\r\nend_header\r\n"
        "+1.5e1 -7\r\n\r\n  nan\t\t+3\n";
    const std::string path = TempPath("words.ply");
    WriteBytes(path, text);
    ASSERT_EQ(ReadAllWithRecord(path), 1);
    ASSERT_EQ(g_calls.size(), 4u);
    // "+1.5e1" is 15; a leading plus sign and an exponent are accepted.
    EXPECT_EQ(g_calls[0].value, 15.0);
    EXPECT_EQ(g_calls[1].value, -7.0);
    EXPECT_TRUE(std::isnan(g_calls[2].value));
    EXPECT_EQ(g_calls[3].value, 3.0);
    // Overflow reads as an infinity, like strtod.
    WriteBytes(path, std::string(kAsciiHead) + "element v 1\nproperty double x\nend_header\n1e999\n");
    ASSERT_EQ(ReadAllWithRecord(path), 1);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].value, std::numeric_limits<double>::infinity());
    // A float property gives the float its text names, as a binary file
    // would; a double property the double.
    WriteBytes(path, std::string(kAsciiHead) +
                         "element v 1\nproperty float x\nproperty float y\nproperty float z\nproperty double w\n"
                         "end_header\n4.0000005e+06 1e-07 3.5e38 0.1\n");
    ASSERT_EQ(ReadAllWithRecord(path), 1);
    ASSERT_EQ(g_calls.size(), 4u);
    EXPECT_EQ(g_calls[0].value, 4000000.5);
    EXPECT_EQ(g_calls[1].value, static_cast<double>(1e-07f));
    EXPECT_EQ(g_calls[2].value, std::numeric_limits<double>::infinity());
    EXPECT_EQ(g_calls[3].value, 0.1);
}

TEST(PlyLibrary, CallbackStopIsAbortedByUser) {
    const std::string path = TempPath("abort.ply");
    WriteBytes(path, std::string(kAsciiHead) + "element v 3\nproperty float x\nend_header\n1 2 3\n");
    g_messages.clear();
    g_calls.clear();
    p_ply ply = ply_open(path.c_str(), CollectError, 0, nullptr);
    ASSERT_TRUE(ply && ply_read_header(ply));
    // Binding reports the element's instance count, 3, when the element and property exist. It
    // reports 0 for an unknown property or element, and a zero result does not stop the read.
    EXPECT_EQ(ply_set_read_cb(ply, "v", "x", AbortAtSecond, nullptr, 0), 3);
    EXPECT_EQ(ply_set_read_cb(ply, "v", "y", AbortAtSecond, nullptr, 0), 0);
    EXPECT_EQ(ply_set_read_cb(ply, "w", "x", AbortAtSecond, nullptr, 0), 0);
    // The callback's false return makes ply_read return 0 and report "Aborted by user" as the only
    // message.
    EXPECT_EQ(ply_read(ply), 0);
    ply_close(ply);
    EXPECT_EQ(g_calls.size(), 2u);
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0], "Aborted by user");
}

// The element with no properties has the largest 64-bit count. The test passes only if the reader
// does not read that many empty instances, and the next element's single value still arrives.
TEST(PlyLibrary, ElementWithoutPropertiesAndAHugeCountEndsAtOnce) {
    const std::string path = TempPath("huge.ply");
    WriteBytes(path, std::string(kAsciiHead) + "element nothing 9223372036854775807\nelement v 1\nproperty int x\n"
                                               "end_header\n5\n");
    ASSERT_EQ(ReadAllWithRecord(path), 1);
    ASSERT_EQ(g_calls.size(), 1u);
    EXPECT_EQ(g_calls[0].value, 5.0);
}

// Header lines end as the magic line does, so a header of lone carriage
// returns is read too, also when the binary data after it begins with a line
// feed byte; a byte-order mark before "ply" is skipped.
TEST(PlyLibrary, HeaderLineEndsAndAByteOrderMark) {
    // Binary data follows end_header. Its two uchar values are the bytes 10 and 13, a line feed
    // and a carriage return, so a reader that swallowed extra line-end bytes after the header
    // would lose or shift them.
    const std::string lines[] = {"ply", "format binary_little_endian 1.0", "comment made elsewhere",
                                 "element v 2", "property uchar x", "end_header"};
    const std::string path = TempPath("lineends.ply");
    for (const char* end : {"\n", "\r\n", "\r"}) {
        for (const bool bom : {false, true}) {
            // The three bytes of a UTF-8 byte-order mark, put before "ply" in half of the runs.
            std::string text = bom ? "\xEF\xBB\xBF" : "";
            for (const std::string& l : lines) text += l + end;
            text += "\n\r";  // the data: the bytes 10 and 13
            WriteBytes(path, text);
            // Labels the run: a first character of LF means "LF"; otherwise a second character
            // means "CR LF", and none means "CR".
            const std::string what = std::string(bom ? "mark, " : "") + (end[0] == '\n' ? "LF" : end[1] ? "CR LF" : "CR");
            ASSERT_EQ(ReadAllWithRecord(path), 1) << what << (g_messages.empty() ? "" : g_messages[0]);
            ASSERT_EQ(g_calls.size(), 2u) << what;
            EXPECT_EQ(g_calls[0].value, 10.0) << what;
            EXPECT_EQ(g_calls[1].value, 13.0) << what;
        }
    }
    // Only a whole mark is skipped.
    WriteBytes(path, "\xEF\xBBply\nformat ascii 1.0\nend_header\n");
    EXPECT_EQ(ReadAllWithRecord(path), -2);
}

TEST(PlyLibrary, WriterBytesInEveryMode) {
    struct Case {
        e_ply_storage_mode mode;
        const char* format;
        bool big;
    } cases[] = {{PLY_BIG_ENDIAN, "binary_big_endian", true},
                 {PLY_LITTLE_ENDIAN, "binary_little_endian", false},
                 {PLY_DEFAULT, "binary_little_endian", false},
                 {PLY_ASCII, "ascii", false}};
    for (const Case& c : cases) {
        const std::string path = TempPath("w.ply");
        p_ply ply = ply_create(path.c_str(), c.mode, CollectError, 0, nullptr);
        ASSERT_NE(ply, nullptr);
        ASSERT_TRUE(ply_add_comment(ply, "hello"));
        ASSERT_TRUE(ply_add_obj_info(ply, "info"));
        ASSERT_TRUE(ply_add_element(ply, "v", 2));
        ASSERT_TRUE(ply_add_scalar_property(ply, "x", PLY_FLOAT32));
        ASSERT_TRUE(ply_add_scalar_property(ply, "c", PLY_UCHAR));
        ASSERT_TRUE(ply_add_element(ply, "empty", 0));
        ASSERT_TRUE(ply_add_scalar_property(ply, "q", PLY_INT));
        ASSERT_TRUE(ply_add_element(ply, "f", 1));
        ASSERT_TRUE(ply_add_list_property(ply, "l", PLY_UCHAR, PLY_SHORT));
        ASSERT_TRUE(ply_write_header(ply));
        // Seven values fill the file in declaration order: x = 1.25 and c = 7, then x = 1.23456789
        // and c = 255.9; the empty element takes none; then the list length 2 with -3 and 300.
        for (double v : {1.25, 7.0, 1.23456789, 255.9, 2.0, -3.0, 300.0}) ASSERT_TRUE(ply_write(ply, v)) << v;
        // All declared values have been written, so an eighth value is refused.
        EXPECT_FALSE(ply_write(ply, 1.0));  // every declared value is written
        ASSERT_EQ(ply_close(ply), 1);

        // The header repeats the spelling each property was declared with: float32 stays float32
        // and uchar stays uchar.
        std::string expect = std::string("ply\nformat ") + c.format +
                             " 1.0\ncomment hello\nobj_info info\nelement v 2\nproperty float32 x\n"
                             "property uchar c\nelement empty 0\nproperty int q\nelement f 1\n"
                             "property list uchar short l\nend_header\n";
        if (c.mode == PLY_ASCII) {
            expect += "1.25 7\n1.2345679 255\n2 -3 300\n";  // the shortest text of the float
        } else {
            Put<float>(expect, 1.25f, c.big);
            expect.push_back(7);
            Put<float>(expect, 1.23456789f, c.big);
            // 255.9 was written into a uchar and comes out as 255.
            expect.push_back(static_cast<char>(255));
            // The list length as one uchar, followed by the two shorts in the file's byte order.
            expect.push_back(2);
            Put<std::int16_t>(expect, -3, c.big);
            Put<std::int16_t>(expect, 300, c.big);
        }
        EXPECT_EQ(ReadBytes(path), expect) << c.format;
    }
}

// The table shows where the writer draws the limits. Fractions beyond a limit are accepted as long
// as they truncate into the range (-128.9 for char, -0.5 for uint). Whole numbers past the range,
// NaN, and an infinity for an integer type are refused. A double too large for a float is refused,
// while an infinity is accepted for a float.
TEST(PlyLibrary, WriterRefusesValuesOutsideTheirTypes) {
    struct Case {
        e_ply_type type;
        double value;
        bool ok;
    } cases[] = {
        {PLY_UCHAR, 255, true},   {PLY_UCHAR, 256, false},     {PLY_UCHAR, -1, false},
        {PLY_CHAR, -128.9, true}, {PLY_CHAR, -129, false},     {PLY_INT, 2147483647.0, true},
        {PLY_INT, 2147483648.0, false}, {PLY_UINT, -0.5, true}, {PLY_INT, std::nan(""), false},
        {PLY_INT16, std::numeric_limits<double>::infinity(), false},
        {PLY_FLOAT, 1e300, false}, {PLY_FLOAT, std::numeric_limits<double>::infinity(), true},
        {PLY_DOUBLE, 1e300, true},
    };
    for (const Case& c : cases) {
        const std::string path = TempPath("range.ply");
        g_messages.clear();
        p_ply ply = ply_create(path.c_str(), PLY_LITTLE_ENDIAN, CollectError, 0, nullptr);
        ASSERT_NE(ply, nullptr);
        // One scalar property per file, so the single ply_write is the value under test.
        ASSERT_TRUE(ply_add_element(ply, "v", 1) && ply_add_scalar_property(ply, "x", c.type) && ply_write_header(ply));
        EXPECT_EQ(ply_write(ply, c.value) == 1, c.ok) << c.type << " " << c.value;
        // A refused value must report at least one message, and an accepted one none.
        EXPECT_EQ(g_messages.empty(), c.ok);
        ply_close(ply);
    }
    // A list length must be a whole number of the length type.
    const std::string path = TempPath("range.ply");
    // 1.5 is not whole, -1 is negative, and 256 does not fit the uchar length type; each is
    // refused as the first value of the list.
    for (double len : {1.5, -1.0, 256.0}) {
        p_ply ply = ply_create(path.c_str(), PLY_ASCII, CollectError, 0, nullptr);
        ASSERT_TRUE(ply_add_element(ply, "f", 1) && ply_add_list_property(ply, "l", PLY_UCHAR, PLY_INT) &&
                    ply_write_header(ply));
        EXPECT_FALSE(ply_write(ply, len)) << len;
        ply_close(ply);
    }
}

TEST(PlyLibrary, CreateAndWriteFailuresAreReported) {
    g_messages.clear();
    // A file in a directory that cannot be opened gives nullptr and exactly one message.
    EXPECT_EQ(ply_create("/nonexistent-dir/x.ply", PLY_ASCII, CollectError, 0, nullptr), nullptr);
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0], "Unable to create file");
    // /dev/full accepts the open and refuses the data.
    g_messages.clear();
    p_ply ply = ply_create("/dev/full", PLY_ASCII, CollectError, 0, nullptr);
    ASSERT_NE(ply, nullptr);
    ASSERT_TRUE(ply_add_element(ply, "v", 1) && ply_add_scalar_property(ply, "x", PLY_FLOAT) && ply_write_header(ply));
    // The write itself is accepted; the failure shows only at ply_close, which returns 0 and
    // reports the write error first.
    EXPECT_TRUE(ply_write(ply, 1.0));
    EXPECT_EQ(ply_close(ply), 0);
    ASSERT_FALSE(g_messages.empty());
    EXPECT_EQ(g_messages[0], "Error writing to file");
}

// ---------------------------------------------------------------- mesh reader and writer

TEST(PlyFile, EndsWith) {
    struct Case {
        const char* text;
        const char* suffix;
        bool result;
    } cases[] = {{"diffuse_red", "red", true}, {"red", "red", true},   {"reddish", "red", false},
                 {"ed", "red", false},         {"RED", "red", false},  {"", "", true},
                 {"x", "", true}};
    // The cases show the rules: the comparison is case-sensitive, an empty suffix always matches,
    // and a suffix longer than the text never does.
    for (const Case& c : cases) EXPECT_EQ(EndsWith(c.text, c.suffix), c.result) << c.text << " " << c.suffix;
}

// A coloured mesh through all four storage modes: same vertices, faces and
// colours back (coordinates chosen exact in float), summaries as specified.
TEST(PlyFile, RoundTripInEveryMode) {
    PolySoup src;
    testsupport::MakeCube(src, 2.0, -1.0, 0.5, 3.25);
    int lone = 0;
    // With the cube's vertices this makes the 9 vertices of the summary, and the lone one must
    // still be written and read back.
    src.cre_V({7.5, 8.5, 9.5}, lone);  // a vertex without faces is written too
    src.hasVertexColor = src.hasFaceColor = true;
    unsigned char k = 0;
    for (int v = 0; src.next_V(v) == 0;) {
        unsigned char* c = src.V(v).color;
        // k advances for each vertex, so every vertex has a different colour. Because the first
        // component uses k before the increment and the others use it after, no two components are
        // equal.
        c[0] = k++, c[1] = 100, c[2] = static_cast<unsigned char>(200 + k), c[3] = static_cast<unsigned char>(k * 3);
    }
    for (int f = 0; src.next_F(f) == 0;) {
        unsigned char* c = src.F(f).color;
        // Face colours depend on the face slot, so faces that were reordered or lost would show.
        c[0] = 9, c[1] = static_cast<unsigned char>(f), c[2] = 250, c[3] = static_cast<unsigned char>(f * 7);
    }
    const char* names[] = {"big_endian", "little_endian", "ascii", "default"};
    // The mode each write reads back as: default files are little-endian, so write mode 3 reads as
    // 1. The record's PayloadKind must give the same code.
    const int readMode[] = {0, 1, 2, 1};
    for (int mode = 0; mode < 4; ++mode) {
        const std::string path = TempPath("rt.ply");
        std::string out;
        ASSERT_EQ(Export(path, src, mode, &out), 0) << mode;
        EXPECT_EQ(BeforeElapsed(out), "ExportToPLY: path=\"" + path + "\", mode=" + names[mode] +
                                          ", 9 vertices, 12 polygons, ");
        PolySoup back;
        ReadResult r = Import(path, back);
        ASSERT_EQ(r.status, 0) << mode;
        // The reader's summary has a space after "mode=" where the writer's has none, and the
        // strings must match exactly.
        EXPECT_EQ(BeforeElapsed(r.out), "ImportFromPLY: path=\"" + path + "\", mode= " + names[readMode[mode]] +
                                            ", 9 vertices, 12 polygons. status= 0, ");
        // Only triangles are read, so nothing is split and nothing follows " sec." but the
        // newline.
        EXPECT_EQ(AfterSeconds(r.out), "\n");
        ASSERT_TRUE(r.info && r.info->Ply());
        EXPECT_EQ(r.info->PayloadKind(), readMode[mode]);
        ASSERT_EQ(back.liveVertexCount(), 9);
        EXPECT_TRUE(back.hasVertexColor && back.hasFaceColor);
        // The original and the copy are walked in step by live order, so the n-th live vertex of
        // each is compared.
        for (int v = 0, w = 0; src.next_V(v) == 0;) {
            ASSERT_EQ(back.next_V(w), 0);
            EXPECT_EQ(back.V(w).point().x, src.V(v).x);
            EXPECT_EQ(back.V(w).point().y, src.V(v).y);
            EXPECT_EQ(back.V(w).point().z, src.V(v).z);
            EXPECT_EQ(Color(back.V(w).color), Color(src.V(v).color));
        }
        // Faces are compared as live-order corner lists, independent of table slots.
        EXPECT_EQ(FaceNumbers(back), FaceNumbers(src));
        for (int f = 0, g = 0; src.next_F(f) == 0;) {
            ASSERT_EQ(back.next_F(g), 0);
            EXPECT_EQ(Color(back.F(g).color), Color(src.F(f).color));
        }
    }
}

// The float nearest to v (through memory, so no optimisation keeps the double).
static double AsFloat(double v) {
    // Writing to and reading from a volatile float makes the rounding to float happen here.
    volatile float f = static_cast<float>(v);
    return f;
}

// Map coordinates near 4,000,000 beside tiny and extreme ones: an ascii file
// holds the floats a binary one holds, and both read back to them exactly.
TEST(PlyFile, AsciiAndBinaryHoldTheSameFloats) {
    // The coordinates near 4,000,000 sit where floats are 0.25 apart. The others range from
    // -3.4e38 near the float limit down to subnormal sizes, so both the ascii and the binary path
    // must keep every float bit for bit.
    const std::vector<Vornmesh::Point3> points = {
        {4000000.5, 4000000.25, 1e-7},      {4000001.0, 4000000.5, -3.4e38},
        {4000000.0, 4000001.75, 1.17549435e-38}, {1.23456789, -0.000123456789, 98765.4321},
        {0.1, 1e-45, 123456.789},          {-2.5e-20, 3.0, 7.0}};
    PolySoup src;
    int a = 0;
    for (const Vornmesh::Point3& p : points) src.cre_V(p, a);
    // The faces name slots 1 to 6, the slots that cre_V gave the six points, as the check below
    // also assumes with V(v) for v = 1 to 6.
    testsupport::AddFace(src, {1, 2, 3});
    testsupport::AddFace(src, {4, 5, 6});
    const std::string ascii = TempPath("floats_a.ply"), binary = TempPath("floats_b.ply");
    // Mode 2 writes ascii and mode 1 little-endian binary.
    ASSERT_EQ(Export(ascii, src, 2), 0);
    ASSERT_EQ(Export(binary, src, 1), 0);
    const std::string text = ReadBytes(ascii);
    // 4000000.25 prints as "4000000.2" because that is the shortest text that reads back to the
    // same float: the neighbouring floats are 4000000.0 and 4000000.5.
    EXPECT_NE(text.find("\n4000000.5 4000000.2 1e-07\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n1.2345679 -0.00012345679 98765.43\n"), std::string::npos) << text;
    PolySoup fromAscii, fromBinary;
    ASSERT_EQ(Import(ascii, fromAscii).status, 0);
    ASSERT_EQ(Import(binary, fromBinary).status, 0);
    ASSERT_EQ(fromAscii.liveVertexCount(), static_cast<int>(points.size()));
    for (int v = 1; v <= static_cast<int>(points.size()); ++v) {
        const Vornmesh::Point3& p = points[static_cast<std::size_t>(v - 1)];
        // The expected value is each coordinate rounded to float, which both files must reproduce
        // exactly.
        const Vornmesh::Point3 asFloat{AsFloat(p.x), AsFloat(p.y), AsFloat(p.z)};
        for (const PolySoup* m : {&fromAscii, &fromBinary}) {
            EXPECT_EQ(m->V(v).x, asFloat.x) << v;
            EXPECT_EQ(m->V(v).y, asFloat.y) << v;
            EXPECT_EQ(m->V(v).z, asFloat.z) << v;
        }
    }
    // The triangles at 4,000,000 keep their area.
    EXPECT_EQ(formattest::FaceSet(fromAscii), formattest::FaceSet(fromBinary));
}

TEST(PlyFile, VertexColoursOnlyGiveAFaceElementWithTheListAlone) {
    PolySoup src;
    testsupport::MakeTetrahedron(src);
    // Only the flag is set and no colour is assigned, so the written colours are whatever the
    // tetrahedron's vertices hold; the expected text shows 255 for each component.
    src.hasVertexColor = true;
    const std::string path = TempPath("vc.ply");
    ASSERT_EQ(Export(path, src, 2), 0);
    const std::string text = ReadBytes(path);
    // Compares everything up to the first "3 ", where the first face line begins: the header and
    // the four vertex lines. The face element carries only the list.
    EXPECT_EQ(text.substr(0, text.find("3 ")),
              "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
              "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty uchar alpha\n"
              "element face 4\nproperty list uchar int vertex_indices\nend_header\n0 0 0 255 255 255 255\n1 0 0 255 255 255 255\n0 1 0 255 255 255 255\n0 0 1 255 255 255 255\n");
}

// Colours by property order, names and alpha; what short lists, repeated
// corners, pentagons and quadrilaterals add.
TEST(PlyFile, EdgeCasesOfTheReader) {
    struct Case {
        const char* name;
        std::string text;
        // Counts the faces that survive the read: short or degenerate lists add none, and split
        // polygons add several.
        int faces;                    // live faces after the read
        std::vector<std::string> vc;  // vertex colours in order (empty: none given)
        std::vector<std::string> fc;  // face colours in order
        const char* remark;           // after " sec."
    };
    // One face element with only the corner list, shared by the colour cases.
    const std::string tri3 = "element face 1\nproperty list uchar int vertex_indices\n";
    const std::vector<Case> cases = {
        {"colourfirst",
         std::string(kAsciiHead) + "element vertex 3\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
                                   "property float x\nproperty float y\nproperty float z\n" + tri3 +
             "end_header\n1 2 3 0 0 0\n4 5 6 1 0 0\n7 8 9 0 1 0\n3 0 1 2\n",
         1, {"1,2,3,255", "4,5,6,255", "7,8,9,255"}, {}, "\n"},
        {"colourafter",
         std::string(kAsciiHead) + "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                                   "property uchar red\nproperty uchar green\nproperty uchar blue\nproperty uchar alpha\n" +
             tri3 + "end_header\n0 0 0 1 2 3 4\n1 0 0 5 6 7 8\n0 1 0 9 10 11 12\n3 0 1 2\n",
         1, {"1,2,3,4", "5,6,7,8", "9,10,11,12"}, {}, "\n"},
        {"diffuse",
         std::string(kAsciiHead) + "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                                   "property uchar diffuse_red\nproperty uchar diffuse_green\nproperty uchar diffuse_blue\n"
                                   "property uchar reddish\n" + tri3 +
             "end_header\n0 0 0 1 2 3 99\n1 0 0 5 6 7 99\n0 1 0 9 10 11 99\n3 0 1 2\n",
         1, {"1,2,3,255", "5,6,7,255", "9,10,11,255"}, {}, "\n"},
        // A component an element does not carry is 255 for that element:
        // faces without alpha never take the alpha of the vertices.
        {"facealpha", ReadBytes(std::string(TRELVIX_SOURCE_DIR) + "/fuzz/seeds/ply/found_face_alpha.ply"), 2,
         {"10,20,30,0", "10,20,30,0", "10,20,30,0", "10,20,30,0"}, {"200,100,50,255", "1,2,3,255"}, "\n"},
        {"onlyred",  // each vertex its own red, the rest 255
         std::string(kAsciiHead) + "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                                   "property uchar red\n" + tri3 + "end_header\n0 0 0 1\n1 0 0 2\n0 1 0 3\n3 0 1 2\n",
         1, {"1,255,255,255", "2,255,255,255", "3,255,255,255"}, {}, "\n"},
        {"noz",  // a vertex of two coordinates lies at z = 0; none takes a value of the next
         ReadBytes(std::string(TRELVIX_SOURCE_DIR) + "/fuzz/seeds/ply/found_two_coordinates.ply"), 1, {"1,2,3,255", "4,5,6,255", "7,8,9,255"}, {}, "\n"},
        {"fractions",  // colours stored as 0..1 become the bytes 0 and 1
         std::string(kAsciiHead) + "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                                   "property float red\nproperty float green\nproperty float blue\n" + tri3 +
             "end_header\n0 0 0 0.5 1 0.99\n1 0 0 -0.5 1.5 300\n0 1 0 -1 2 3\n3 0 1 2\n",
         1, {"0,1,0,255", "0,1,44,255", "255,2,3,255"}, {}, "\n"},
        {"shortlists",  // lists of 0, 1, 2 corners and a repeated corner add nothing, their colour goes nowhere
         std::string(kAsciiHead) + "element vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
                                   "element face 6\nproperty list uchar int vertex_indices\nproperty uchar red\n"
                                   "property uchar green\nproperty uchar blue\n"
                                   "end_header\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n3 0 1 2 10 10 10\n0 20 20 20\n"
                                   "1 0 30 30 30\n2 0 1 40 40 40\n3 0 1 1 50 50 50\n4 0 2 0 3 60 60 60\n",
         1, {}, {"10,10,10,255"}, "\n"},
        {"pentagon",
         std::string(kAsciiHead) + "element vertex 5\nproperty float x\nproperty float y\nproperty float z\n"
                                   "element face 1\nproperty list uchar int vertex_indices\nproperty uchar red\n"
                                   "property uchar green\nproperty uchar blue\nproperty uchar alpha\n"
                                   "end_header\n0 0 0\n2 0 0\n3 1 0\n1 2 0\n-1 1 0\n5 0 1 2 3 4 1 2 3 4\n",
         3, {}, {"1,2,3,4", "1,2,3,4", "1,2,3,4"}, " 1 polygons are splitted.\n"},
        {"colouredquad",  // colour first, then the list
         std::string(kAsciiHead) + "element vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
                                   "element face 1\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n"
                                   "property list uchar int vertex_indices\n"
                                   "end_header\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n7 8 9 4 0 1 2 3\n",
         2, {}, {"7,8,9,255", "7,8,9,255"}, " 1 quads are splitted.\n"},
        {"quadandpentagon",
         std::string(kAsciiHead) + "element vertex 5\nproperty float x\nproperty float y\nproperty float z\n" +
             "element face 2\nproperty list uchar int vertex_indices\n" +
             "end_header\n0 0 0\n2 0 0\n3 1 0\n1 2 0\n-1 1 0\n4 0 1 2 3\n5 0 1 2 3 4\n",
         5, {}, {}, " 1 quads and 1 polygons are splitted.\n"},
        {"degeneratequad",  // a quadrilateral that is a triangle, and one that is nothing
         std::string(kAsciiHead) + "element vertex 4\nproperty float x\nproperty float y\nproperty float z\n" +
             "element face 2\nproperty list uchar int vertex_indices\n" +
             "end_header\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 0 1 2\n4 0 1 0 3\n",
         1, {}, {}, "\n"},
        {"repeatinrow",  // a pentagon with a corner twice in a row is the quadrilateral of the others
         std::string(kAsciiHead) + "element vertex 5\nproperty float x\nproperty float y\nproperty float z\n"
                                   "element face 1\nproperty list uchar int vertex_indices\nproperty uchar red\n"
                                   "property uchar green\nproperty uchar blue\n"
                                   "end_header\n0 0 0\n2 0 0\n3 1 0\n1 2 0\n-1 1 0\n5 0 2 2 3 4 5 6 7\n",
         2, {}, {"5,6,7,255", "5,6,7,255"}, " 1 quads are splitted.\n"},
        {"twopairs",  // (a, a, b, b) normalises to a triangle that still names b twice
         std::string(kAsciiHead) + "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n" +
             "element face 2\nproperty list uchar int vertex_indices\n" +
             "end_header\n0 0 0\n1 0 0\n1 1 0\n4 0 0 1 1\n5 0 1 0 1 0\n",
         0, {}, {}, "\n"},
    };
    // Each case reads into a fresh mesh, so no case sees an earlier case's faces or colours.
    for (const Case& c : cases) {
        PolySoup mesh;
        ReadResult r = ImportText(std::string("edge_") + c.name + ".ply", c.text, mesh);
        ASSERT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(mesh.liveFaceCount(), c.faces) << c.name;
        EXPECT_EQ(AfterSeconds(r.out), c.remark) << c.name;
        // Vertex colours must be flagged exactly when the case expects them.
        EXPECT_EQ(mesh.hasVertexColor, !c.vc.empty()) << c.name;
        std::size_t i = 0;
        // Colours are compared in live order only when the case lists them, and there must be no
        // more live vertices than listed colours.
        for (int v = 0; !c.vc.empty() && mesh.next_V(v) == 0; ++i) {
            ASSERT_LT(i, c.vc.size()) << c.name;
            EXPECT_EQ(Color(mesh.V(v).color), c.vc[i]) << c.name << " vertex " << v;
        }
        i = 0;
        // Face colours are checked the same way. In the split cases every triangle carries the
        // colour of the polygon it came from.
        for (int f = 0; !c.fc.empty() && mesh.next_F(f) == 0; ++i) {
            ASSERT_LT(i, c.fc.size()) << c.name;
            EXPECT_EQ(Color(mesh.F(f).color), c.fc[i]) << c.name << " face " << f;
        }
    }
}

// Found by fuzzing: a pentagon naming a vertex twice in a row was triangulated
// into a triangle on two vertices. Polygons that visit a vertex twice leave
// only proper triangles.
TEST(PlyFile, PolygonsThatRepeatAVertexGiveOnlyProperTriangles) {
    const std::string found = std::string(TRELVIX_SOURCE_DIR) + "/fuzz/seeds/ply/found_repeated_corner.ply";
    // The first face visits 0 twice, not in a row; the second also has 2 twice in a row. Both must
    // give only triangles with three distinct corners.
    const std::string figureEight =
        std::string(kAsciiHead) + "element vertex 5\nproperty float x\nproperty float y\nproperty float z\n"
                                  "element face 2\nproperty list uchar int vertex_indices\nend_header\n"
                                  "0 0 0\n1 1 0\n1 -1 0\n-1 1 0\n-1 -1 0\n6 0 1 2 0 3 4\n7 0 1 2 2 0 3 4\n";
    const std::string eight = TempPath("eight.ply");
    WriteBytes(eight, figureEight);
    for (const std::string& path : {found, eight}) {
        PolySoup mesh;
        ASSERT_EQ(Import(path, mesh).status, 0) << path;
        EXPECT_GT(mesh.liveFaceCount(), 0) << path;
        // Every surviving face is a triangle whose corners differ pairwise.
        for (int f = 0; mesh.next_F(f) == 0;) {
            const int* c = mesh.F(f).corners;
            EXPECT_EQ(mesh.F(f).cornerCount(), 3) << path;
            EXPECT_TRUE(c[0] != c[1] && c[1] != c[2] && c[0] != c[2]) << path << " face " << f;
        }
    }
}

TEST(PlyFile, ShortListsStillCountInTheSummaryAndTheQuadSplitIsClosed) {
    PolySoup mesh;
    // Three lists are read, with 0, 2 and 3 corners. The summary counts all three, but only the
    // last becomes a face.
    ReadResult r = ImportText("count.ply",
                              std::string(kAsciiHead) + "element vertex 3\nproperty float x\nproperty float y\n"
                                                        "property float z\nelement face 3\n"
                                                        "property list uchar int vertex_indices\nend_header\n"
                                                        "0 0 0\n1 0 0\n0 1 0\n0\n2 0 1\n3 0 1 2\n",
                              mesh);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(BeforeElapsed(r.out), "ImportFromPLY: path=\"" + TempPath("count.ply") +
                                        "\", mode= ascii, 3 vertices, 3 polygons. status= 0, ");
    EXPECT_EQ(mesh.liveFaceCount(), 1);
}

// Strips on the vertices of a 2 x 3 grid, all triangles wound counter-
// clockwise seen from +z:
//   4 5
//   2 3
//   0 1 6
TEST(PlyFile, TriangleStripsReadAsTriangles) {
    const std::string vertices =
        std::string(kAsciiHead) + "element vertex 7\nproperty float x\nproperty float y\nproperty float z\n";
    const std::string grid = "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 2 0\n1 2 0\n2 0 0\n";
    // The strips use an int length, so a long list and the -1 entries fit.
    const std::string strips = "property list int int vertex_indices\n";
    struct Case {
        const char* name;
        std::string text;
        int status;
        std::vector<std::vector<int>> faces;  // in the order made
        // The triangle count in the summary. It is 0 for failed reads, which print no summary.
        long long polygons;                   // in the summary
    } cases[] = {
        // The repeated 1 makes one triangle that is left out; the next one is
        // still turned by its position, so it keeps the strip's orientation.
        {"onestrip", vertices + "element tristrips 1\n" + strips + "end_header\n" + grid + "10 0 1 2 1 3 -1 2 3 4 5\n",
         0, {{0, 1, 2}, {2, 1, 3}, {2, 3, 4}, {4, 3, 5}}, 4},
        {"lists", vertices + "element tristrips 2\n" + strips + "end_header\n" + grid + "3 0 1 2\n4 2 3 4 5\n", 0,
         {{0, 1, 2}, {2, 3, 4}, {4, 3, 5}}, 3},
        {"withfaces", vertices + "element face 1\nproperty list uchar int vertex_indices\nelement tristrips 1\n" +
                          strips + "end_header\n" + grid + "3 1 6 3\n4 0 1 2 3\n",
         0, {{1, 6, 3}, {0, 1, 2}, {2, 1, 3}}, 3},
        {"onlyrestarts", vertices + "element tristrips 1\n" + strips + "end_header\n" + grid + "5 0 1 -1 2 3\n", 0, {}, 0},
        {"badindex", vertices + "element tristrips 1\n" + strips + "end_header\n" + grid + "4 0 1 2 7\n", -4,
         {{0, 1, 2}}, 0},
        {"negative", vertices + "element tristrips 1\n" + strips + "end_header\n" + grid + "4 0 1 2 -2\n", -4,
         {{0, 1, 2}}, 0},
    };
    for (const Case& c : cases) {
        PolySoup mesh;
        ReadResult r = ImportText(std::string("strips_") + c.name + ".ply", c.text, mesh);
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(FaceNumbers(mesh), c.faces) << c.name;
        if (c.status != 0) {
            // A failed read prints no summary at all.
            EXPECT_EQ(r.out, "") << c.name;
            continue;
        }
        EXPECT_EQ(BeforeElapsed(r.out), "ImportFromPLY: path=\"" + TempPath(std::string("strips_") + c.name + ".ply") +
                                            "\", mode= ascii, 7 vertices, " + std::to_string(c.polygons) +
                                            " polygons. status= 0, ")
            << c.name;
        // No directed edge appears twice, so the strip triangles keep a consistent orientation.
        EXPECT_EQ(testsupport::MeasureShape(mesh).repeatedHalfEdges, 0) << c.name;
    }
}

// A whole real mesh written as triangle strips reads back as its faces,
// orientation included.
TEST(PlyFile, AMeshStoredAsStripsReadsAsItsFaces) {
    const std::string source = std::string(TRELVIX_CORPUS_DIR) + "/igea.ply";
    if (access(source.c_str(), R_OK) != 0) GTEST_SKIP() << "corpus not found";
    PolySoup original;
    ASSERT_EQ(Import(source, original).status, 0);
    const std::vector<std::vector<int>> faces = FaceNumbers(original);
    // Greedy strips: the triangle a strip's next corner makes at position k
    // holds the directed edge (a, b) of the last two corners when k is even,
    // (b, a) when it is odd; follow that edge into an unused face.
    std::map<std::pair<int, int>, int> faceOfEdge;
    // Maps each directed edge to the face that holds it. If two faces held the same directed edge,
    // the later one would replace the earlier.
    for (std::size_t f = 0; f < faces.size(); ++f)
        for (int k = 0; k < 3; ++k) faceOfEdge[{faces[f][k], faces[f][(k + 1) % 3]}] = static_cast<int>(f);
    std::vector<bool> used(faces.size(), false);
    std::vector<int> list;
    std::size_t stripCount = 0;
    for (std::size_t start = 0; start < faces.size(); ++start) {
        if (used[start]) continue;
        used[start] = true;
        // Strips after the first are separated by -1, the restart that
        // TriangleStripsReadAsTriangles exercises.
        if (stripCount++ > 0) list.push_back(-1);
        // A strip starts from a face's three corners in their own order, so its first triangle
        // keeps the face's orientation.
        std::vector<int> strip(faces[start].begin(), faces[start].end());
        for (;;) {
            const int a = strip[strip.size() - 2], b = strip.back();
            // The next corner's triangle position is strip.size() - 2, which has the same parity
            // as the size. With 3 corners the position is 1, odd, so the edge searched for is (b,
            // a). For a face (0,1,2) that is (2,1), which the odd-position triangle (1,2,x) holds
            // once swapped to (2,1,x).
            const bool even = strip.size() % 2 == 0;
            const auto it = faceOfEdge.find(even ? std::make_pair(a, b) : std::make_pair(b, a));
            // The strip ends at a boundary edge or when the neighbouring face is already in a
            // strip.
            if (it == faceOfEdge.end() || used[static_cast<std::size_t>(it->second)]) break;
            used[static_cast<std::size_t>(it->second)] = true;
            const std::vector<int>& t = faces[static_cast<std::size_t>(it->second)];
            // The new corner is the neighbour's third one, found by subtracting the two shared
            // corners from the sum. For example, t = (2,1,5) with a = 1 and b = 2 gives 8 - 1 - 2
            // = 5.
            strip.push_back(t[0] + t[1] + t[2] - a - b);
        }
        list.insert(list.end(), strip.begin(), strip.end());
    }
    ASSERT_LT(stripCount, faces.size() / 2);  // real strips, not one triangle each

    const std::string path = TempPath("igea_strips.ply");
    // No error callback is given, so a failure here shows only through the return values checked
    // below.
    p_ply ply = ply_create(path.c_str(), PLY_LITTLE_ENDIAN, nullptr, 0, nullptr);
    ASSERT_NE(ply, nullptr);
    // The vertex element repeats the original's live vertex count, and one tristrips instance
    // holds every strip in a single list.
    ASSERT_TRUE(ply_add_element(ply, "vertex", original.liveVertexCount()) && ply_add_scalar_property(ply, "x", PLY_FLOAT) &&
                ply_add_scalar_property(ply, "y", PLY_FLOAT) && ply_add_scalar_property(ply, "z", PLY_FLOAT) &&
                ply_add_element(ply, "tristrips", 1) &&
                ply_add_list_property(ply, "vertex_indices", PLY_INT, PLY_INT) && ply_write_header(ply));
    bool ok = true;
    for (int v = 0; original.next_V(v) == 0;)
        ok = ok && ply_write(ply, original.V(v).x) && ply_write(ply, original.V(v).y) && ply_write(ply, original.V(v).z);
    // The list's length is written first, then its entries, matching the declared int length and
    // int values.
    ok = ok && ply_write(ply, static_cast<double>(list.size()));
    for (int i : list) ok = ok && ply_write(ply, i);
    // ply_close is checked together with the writes, since a failing write can show up only when
    // the file is closed.
    ASSERT_TRUE(ply_close(ply) && ok);

    PolySoup strips;
    ReadResult r = Import(path, strips);
    ASSERT_EQ(r.status, 0);
    // The polygon count must equal the original number of faces: every strip triangle is a proper
    // face and none is made twice.
    EXPECT_EQ(BeforeElapsed(r.out), "ImportFromPLY: path=\"" + path + "\", mode= little_endian, 134345 vertices, " +
                                        std::to_string(faces.size()) + " polygons. status= 0, ");
    // The same triangles, each with its corners turned to start at the smallest.
    auto canonical = [](std::vector<std::vector<int>> list) {
        // Rotating each triangle to start at its smallest corner keeps its orientation while
        // ignoring where it starts, and sorting ignores the order in which the triangles were
        // made.
        for (auto& t : list) std::rotate(t.begin(), std::min_element(t.begin(), t.end()), t.end());
        std::sort(list.begin(), list.end());
        return list;
    };
    EXPECT_TRUE(canonical(FaceNumbers(strips)) == canonical(faces));
}

// An alpha that a file leaves out is 255 also after a file that gave one.
TEST(PlyFile, EveryReadStartsItsColourAt255) {
    PolySoup mesh;
    const std::string head = std::string(kAsciiHead) + "element vertex 3\nproperty float x\nproperty float y\n"
                                                       "property float z\nproperty uchar red\nproperty uchar green\n"
                                                       "property uchar blue\n";
    // The first file gives alpha 7. The second read goes into a new mesh, so its 255 alpha must
    // not come from anything the first read left behind.
    ASSERT_EQ(ImportText("alpha1.ply", head + "property uchar alpha\nend_header\n0 0 0 1 1 1 7\n1 0 0 1 1 1 7\n"
                                              "0 1 0 1 1 1 7\n", mesh).status, 0);
    PolySoup second;
    ASSERT_EQ(ImportText("alpha2.ply", head + "end_header\n0 0 0 1 2 3\n1 0 0 1 2 3\n0 1 0 1 2 3\n", second).status, 0);
    for (int v = 0; second.next_V(v) == 0;) EXPECT_EQ(Color(second.V(v).color), "1,2,3,255");
}

TEST(PlyFile, FailuresAndTheirStatuses) {
    const std::string vhead = std::string(kAsciiHead) + "element vertex 3\nproperty float x\nproperty float y\n"
                                                        "property float z\n";
    const std::string list = "element face 1\nproperty list uchar int vertex_indices\n";
    // A binary file with one vertex of three zero floats (12 bytes) and one face whose ushort
    // length is 2049, followed by 2049 zero corners. The read gives -3 and keeps the vertex.
    std::string longList = "ply\nformat binary_little_endian 1.0\nelement vertex 1\nproperty float x\n"
                           "property float y\nproperty float z\nelement face 1\n"
                           "property list ushort uchar vertex_indices\nend_header\n";
    for (int i = 0; i < 12; ++i) longList.push_back('\0');
    Put<std::uint16_t>(longList, 2049, false);
    longList += std::string(2049, '\0');
    std::string nanIndex = "ply\nformat binary_big_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                           "property float z\nelement face 1\nproperty list uchar float vertex_indices\nend_header\n";
    // Three vertices from nine big-endian floats 0 to 8, then a list of three float indices, 0, 1
    // and NaN, which must fail as a bad index (-4).
    for (int i = 0; i < 9; ++i) Put<float>(nanIndex, static_cast<float>(i), true);
    nanIndex.push_back(3);
    Put<float>(nanIndex, 0.0f, true);
    Put<float>(nanIndex, 1.0f, true);
    Put<float>(nanIndex, std::nanf(""), true);
    struct Case {
        const char* name;
        std::string text;
        int status;
        bool record;  // a record is handed out
        int vertices;  // what stays in the mesh
    } cases[] = {
        {"header.ply", "ply\nformat ascii 2.0 extra\nend_header\n", -2, false, 0},
        {"truncated.ply", vhead + list + "end_header\n0 0 0\n1 0 0\n0 1", -1, true, 2},
        {"index.ply", vhead + list + "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n", -4, true, 3},
        {"negindex.ply", vhead + list + "end_header\n0 0 0\n1 0 0\n0 1 0\n3 0 -1 2\n", -4, true, 3},
        {"facefirst.ply", std::string(kAsciiHead) + list +
                              "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                              "end_header\n3 0 1 2\n0 0 0\n1 0 0\n0 1 0\n", -4, true, 0},
        {"nanindex.ply", nanIndex, -4, true, 3},
        {"hugecolour.ply", std::string(kAsciiHead) + "element vertex 1\nproperty float x\nproperty float y\n"
                                                     "property float z\nproperty double red\nproperty double green\n"
                                                     "property double blue\nend_header\n0 0 0 1e30 0 0\n", -1, true, 1},
        {"nancolour.ply", std::string(kAsciiHead) + "element vertex 1\nproperty float x\nproperty float y\n"
                                                    "property float z\nproperty float red\nproperty float green\n"
                                                    "property float blue\nend_header\n0 0 0 nan 0 0\n", -1, true, 1},
        {"longpolygon.ply", longList, -3, true, 1},
    };
    // Each case reads into a fresh mesh, so the vertex counts checked are those of that read
    // alone.
    for (const Case& c : cases) {
        PolySoup mesh;
        ReadResult r = ImportText(c.name, c.text, mesh);
        EXPECT_EQ(r.status, c.status) << c.name;
        // A failed read prints no summary line at all.
        EXPECT_EQ(r.out, "") << c.name;  // no summary line
        EXPECT_EQ(r.info != nullptr, c.record) << c.name;
        EXPECT_EQ(mesh.liveVertexCount(), c.vertices) << c.name;
    }
    PolySoup mesh;
    // A missing file is -1, like the truncated data above.
    EXPECT_EQ(Import(TempPath("absent.ply"), mesh).status, -1);
    const std::string wrong = TempPath("mesh.stl");
    WriteBytes(wrong, vhead + "end_header\n0 0 0\n1 0 0\n0 1 0\n");
    // A .stl file is refused before it is read: -2 with no record, even though its content is
    // valid PLY.
    ReadResult r = Import(wrong, mesh);
    EXPECT_EQ(r.status, -2);
    EXPECT_EQ(r.info, nullptr);
    EXPECT_EQ(Import("noextension", mesh).status, -2);
    // The extension is compared without regard to case.
    const std::string upper = TempPath("MESH.PLY");
    WriteBytes(upper, vhead + "end_header\n0 0 0\n1 0 0\n0 1 0\n");
    EXPECT_EQ(Import(upper, mesh).status, 0);
}

// The quad is read and the next face fails on index 9 (-4). The mesh keeps the quad as one face of
// 4 corners, since quads are split only after a read that succeeds.
TEST(PlyFile, QuadrilateralsStayUnsplitWhenTheReadFails) {
    PolySoup mesh;
    ReadResult r = ImportText("quadfail.ply",
                              std::string(kAsciiHead) + "element vertex 4\nproperty float x\nproperty float y\n"
                                                        "property float z\nelement face 2\n"
                                                        "property list uchar int vertex_indices\nend_header\n"
                                                        "0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n3 0 1 9\n",
                              mesh);
    EXPECT_EQ(r.status, -4);
    ASSERT_EQ(mesh.liveFaceCount(), 1);
    EXPECT_EQ(mesh.F(1).cornerCount(), 4);
}

TEST(PlyFile, PayloadRecordsEveryElementAndProperty) {
    PolySoup mesh;
    // Besides the mesh elements, the record keeps "material", the empty face element and the list
    // named vertex_index, each with the types as declared.
    ReadResult r = ImportText("payload.ply",
                              "ply\nformat ascii 1.0\nelement vertex 1\nproperty float32 x\nproperty double y\n"
                              "property float z\nelement material 2\nproperty uchar shine\n"
                              "element face 0\nproperty list uint8 uint vertex_index\nend_header\n1 2 3\n7\n8\n",
                              mesh);
    ASSERT_EQ(r.status, 0);
    const PlySideData& side = *r.info->Ply();
    // Storage modes are recorded with the same codes as PayloadKind in the round trip; 2 is ascii.
    EXPECT_EQ(side.storageMode, 2);
    ASSERT_EQ(side.elements.size(), 3u);
    EXPECT_EQ(side.elements[1].name, "material");
    ASSERT_EQ(side.elements[0].properties.size(), 3u);
    EXPECT_EQ(side.elements[0].properties[0].name, "x");
    EXPECT_EQ(side.elements[0].properties[0].type, PLY_FLOAT32);
    // A scalar property's length type is recorded as -1.
    EXPECT_EQ(side.elements[0].properties[0].lengthType, -1);
    EXPECT_EQ(side.elements[0].properties[1].type, PLY_DOUBLE);
    EXPECT_EQ(side.elements[1].properties[0].type, PLY_UCHAR);
    const PlyPropertyInfo& l = side.elements[2].properties[0];
    EXPECT_EQ(l.name, "vertex_index");
    EXPECT_EQ(l.type, PLY_LIST);
    EXPECT_EQ(l.lengthType, PLY_UINT8);
    EXPECT_EQ(l.valueType, PLY_UINT);
    EXPECT_EQ(mesh.liveVertexCount(), 1);
    // y was declared as a double and still sets the vertex's y coordinate.
    EXPECT_EQ(mesh.V(1).y, 2.0);
}

TEST(PlyFile, VerticesAreNeverMergedButJoinThePointMap) {
    PolySoup mesh;
    const std::string text = std::string(kAsciiHead) + "element vertex 2\nproperty float x\nproperty float y\n"
                                                       "property float z\nend_header\n1 2 3\n1 2 3\n";
    ASSERT_EQ(ImportText("dup.ply", text, mesh).status, 0);
    // The two equal points stay two vertices: the reader does not merge them.
    EXPECT_EQ(mesh.liveVertexCount(), 2);
    int id = 0;
    // add_V with the same point returns 0 and adds nothing, so the point map already held it after
    // the read.
    ASSERT_EQ(mesh.add_V({1, 2, 3}, 0.0, id), 0);
    EXPECT_EQ(mesh.liveVertexCount(), 2);  // found in the point map
}

TEST(PlyFile, WriteFailuresAreMinusOneInEveryMode) {
    PolySoup mesh;
    testsupport::MakeCube(mesh);
    for (int mode = 0; mode < 4; ++mode) {
        std::string out;
        // The write to a device that refuses data fails with -1 in every mode and prints no
        // summary.
        EXPECT_EQ(Export("/dev/full", mesh, mode, &out), -1) << mode;
        EXPECT_EQ(out, "");
        EXPECT_EQ(Export("/nonexistent-dir/a.ply", mesh, mode, &out), -1) << mode;
    }
    // Mode numbers outside 0 to 3 are refused with -1.
    EXPECT_EQ(Export(TempPath("badmode.ply"), mesh, 4), -1);
    EXPECT_EQ(Export(TempPath("badmode.ply"), mesh, -1), -1);
}

// Fails the n-th allocation of call (given a fresh mesh) for n = 0, 1, ...
// until call succeeds; every failed run must give -10.
template <class F>
void SweepAllocationFailures(const std::string& what, F&& call) {
    // Tries the failing allocation numbers 0 to 4999 in turn, each with a fresh mesh, so one run's
    // partial mesh does not affect the next.
    for (long n = 0; n < 5000; ++n) {
        PolySoup mesh;
        const int st = formattest::FailingAt(n, [&] { return call(mesh); }).status;
        // The first run in which no failing allocation was reached succeeds and ends the sweep.
        if (st == 0) return;
        ASSERT_EQ(st, -10) << what << " with allocation " << n << " failing";
    }
    ADD_FAILURE() << what << " never completed";
}

// Out of memory at any allocation of a read or a write is -10 (or success
// when nothing failed), never a crash or a leak.
TEST(PlyFile, AllocationFailuresGiveMinusTen) {
    PolySoup src;
    testsupport::MakeCube(src);
    src.hasVertexColor = src.hasFaceColor = true;
    const std::string path = TempPath("oom.ply");
    // A coloured cube written as little-endian binary, so the colour path of the reader runs under
    // the failing allocations.
    ASSERT_EQ(Export(path, src, 1), 0);
    // A pentagon and a quad too, so the triangulation and the split are reached.
    const std::string poly = TempPath("oompoly.ply");
    WriteBytes(poly, std::string(kAsciiHead) + "element vertex 5\nproperty float x\nproperty float y\n"
                                               "property float z\nelement face 2\n"
                                               "property list uchar int vertex_indices\nend_header\n"
                                               "0 0 0\n2 0 0\n3 1 0\n1 2 0\n-1 1 0\n4 0 1 2 3\n5 0 1 2 3 4\n");
    for (const std::string& file : {path, poly}) {
        SweepAllocationFailures(file, [&](PolySoup& mesh) {
            // info starts as nullptr and is deleted after each run, whether the read succeeded or
            // not.
            MeshFileInfo* info = nullptr;
            const int st = ImportFromPLY(file.c_str(), info, mesh);
            delete info;
            return st;
        });
    }
    // The export sweep writes ascii from the coloured cube and ignores the fresh mesh it is
    // handed.
    SweepAllocationFailures("export", [&](PolySoup&) { return ExportToPLY(path.c_str(), src, 2); });
}

TEST(PlyFile, IgeaFromTheCorpusReadsWithItsFaceCount) {
    const std::string path = std::string(TRELVIX_CORPUS_DIR) + "/igea.ply";
    if (access(path.c_str(), R_OK) != 0) GTEST_SKIP() << "corpus not found";
    PolySoup mesh;
    ReadResult r = Import(path, mesh);
    ASSERT_EQ(r.status, 0);
    // The summary's counts must match this corpus mesh: 134345 vertices and 268686 polygons.
    EXPECT_EQ(BeforeElapsed(r.out), "ImportFromPLY: path=\"" + path +
                                        "\", mode= little_endian, 134345 vertices, 268686 polygons. status= 0, ");
    EXPECT_EQ(mesh.liveVertexCount(), 134345);
    EXPECT_EQ(mesh.liveFaceCount(), 268686);
    // MeasureShape counts the same 268686 faces, so every polygon of the file became one live
    // face.
    const testsupport::ShapeStats shape = testsupport::MeasureShape(mesh);
    EXPECT_EQ(shape.faces, 268686);
}
