// Runs the built program in a scratch folder and captures what it wrote.
#pragma once

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace clitest {

struct Result {
    std::string out;
    std::string err;
    int exitCode = -1;  // -1 when the program did not exit normally
};

// A fresh, empty folder under the system's temporary folder, removed with the object.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs the program with args in folder dir, standard input closed.
Result RunTrelvix(const std::vector<std::string>& args, const std::string& dir);

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

// Makes a named pipe at path and starts feeder, which writes bytes into it
// in pieces of the given size, as a decompressor in a pipeline writes, and
// closes it. False when the pipe cannot be made. Join feeder after the run;
// ignore SIGPIPE, so that a reader that closes the pipe early fails the
// test rather than killing it.
bool FeedThroughFifo(const std::string& path, const std::string& bytes, std::size_t piece, std::thread& feeder);

// Path of a fixture under tests/app/data.
std::string Fixture(const std::string& name);

}  // namespace clitest
