// How the program's thread team waits: asleep unless the user asked otherwise.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "RunProgram.h"

namespace {

// Sets or removes one variable for the lifetime of the object.
class ScopedEnv {
public:
    // Keeps whether the variable was set and its old text, so the destructor can restore it or
    // remove it again; had_ tells an unset variable from one set to an empty string. setenv and
    // unsetenv are POSIX calls.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_)
            setenv(name_, old_.c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

TEST(ThreadPolicy, IdleMembersSleepByDefaultAndTheUsersPolicyWins) {
    clitest::ScratchDir dir;
    // OMP_DISPLAY_ENV=true makes the OpenMP runtime print its settings on standard error when the
    // program starts, which is where the wait policy is looked for.
    ScopedEnv display("OMP_DISPLAY_ENV", "true");
    struct Case {
        const char* given;
        const char* shown;
    } cases[] = {{nullptr, "OMP_WAIT_POLICY = 'PASSIVE'"}, {"active", "OMP_WAIT_POLICY = 'ACTIVE'"}};
    for (const Case& c : cases) {
        ScopedEnv policy("OMP_WAIT_POLICY", c.given);
        const clitest::Result r = clitest::RunTrelvix({"-clear"}, dir.path());
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err;
    }
}

}  // namespace
