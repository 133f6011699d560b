/*
 * Runs the built program as a child process for the command-line tests and handles the files
 * around each run. ScratchDir makes a unique folder with mkdtemp and deletes it with everything in
 * it when destroyed. RunTrelvix forks, points the child's standard streams at /dev/null and two
 * hidden files in the folder, execs the program there, then waits, reads both files into a Result
 * and unlinks them. FeedThroughFifo leaves a named pipe to a writer thread that the caller must
 * join.
 */
#include "RunProgram.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace clitest {

ScratchDir::ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/trelvix-cli-XXXXXX";
    // mkdtemp rewrites the six X's in place, so the pattern is copied into a writable,
    // NUL-terminated buffer.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

Result RunTrelvix(const std::vector<std::string>& args, const std::string& dir) {
    const std::string outPath = dir + "/.stdout", errPath = dir + "/.stderr";
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // A failed setup ends the child with status 127 through _exit, so the parent's copied
        // stdio buffers and exit handlers do not run twice.
        if (in < 0 || out < 0 || err < 0 || chdir(dir.c_str()) != 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(TRELVIX_EXE));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(TRELVIX_EXE, argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) continue;
    Result r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = ReadFile(outPath);
    r.err = ReadFile(errPath);
    unlink(outPath.c_str());
    unlink(errPath.c_str());
    return r;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

bool FileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::string Fixture(const std::string& name) { return std::string(TRELVIX_SOURCE_DIR) + "/tests/app/data/" + name; }

bool FeedThroughFifo(const std::string& path, const std::string& bytes, std::size_t piece, std::thread& feeder) {
    if (::mkfifo(path.c_str(), 0600) != 0) return false;
    feeder = std::thread([path, bytes, piece] {
        std::FILE* p = std::fopen(path.c_str(), "wb");
        if (!p) return;
        // Opening a FIFO for writing blocks until a reader opens it, hence the thread; without
        // buffering each fwrite passes its piece straight to the pipe.
        std::setvbuf(p, nullptr, _IONBF, 0);
        for (std::size_t at = 0; at < bytes.size(); at += piece)
            std::fwrite(bytes.data() + at, 1, std::min(piece, bytes.size() - at), p);
        std::fclose(p);
    });
    return true;
}

}  // namespace clitest
