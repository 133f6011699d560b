#include "platform/Platform.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdlib>
#include <ctime>

namespace platform {

std::uint64_t ThreadUserTime100ns() {
    rusage ru{};
    if (getrusage(RUSAGE_THREAD, &ru) != 0) return 0;
    return static_cast<std::uint64_t>(ru.ru_utime.tv_sec) * 10000000u +
           static_cast<std::uint64_t>(ru.ru_utime.tv_usec) * 10u;
}

double WallClockSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

int ProcessorCount() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 ? 1 : static_cast<int>(n);
}

int RunnableThreadCount() {
    // The fourth field of /proc/loadavg is "running/total", read at this instant.
    const int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    char text[128];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return -1;
    text[n] = '\0';
    const char* p = text;
    for (int field = 0; field < 3; ++field) {
        while (*p && *p != ' ') ++p;
        while (*p == ' ') ++p;
    }
    if (*p < '0' || *p > '9') return -1;
    long running = 0;
    while (*p >= '0' && *p <= '9' && running < 1000000) running = running * 10 + (*p++ - '0');
    return *p == '/' ? static_cast<int>(running) : -1;
}

void AdviseHugePages(void* p, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
    if (p && bytes >= kHugePageSize) madvise(p, bytes, MADV_HUGEPAGE);
#else
    (void)p;
    (void)bytes;
#endif
}

int SetEnvironmentVariable(const char* name, const char* value) {
    return setenv(name, value, 1) == 0 ? 0 : -1;
}

static std::string FormatNow(const char* fmt) {
    std::time_t t = std::time(nullptr);
    std::tm tmv{};
    localtime_r(&t, &tmv);
    char buf[16] = {0};
    std::strftime(buf, sizeof buf, fmt, &tmv);
    return buf;
}

std::string DateMMDDYY() { return FormatNow("%m/%d/%y"); }
std::string TimeHHMMSS() { return FormatNow("%H:%M:%S"); }

void SetJapaneseLocale() {
    // The Windows name; glibc usually lacks it, and nothing depends on it: the
    // Japanese texts are stored as code page 932 bytes already. Numbers and
    // byte classification stay in the C locale so files read and write the
    // same on every host.
    std::setlocale(LC_ALL, "japanese");
    std::setlocale(LC_NUMERIC, "C");
    std::setlocale(LC_CTYPE, "C");
}

}  // namespace platform
