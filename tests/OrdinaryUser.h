// Running a test's body as an ordinary user, so that write protection is
// seen even where the tests run as root (who may write any file).
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace testsupport {

// Runs Body as it is when the process is not root; as root, runs it in a
// child that has become "nobody", whose failures are printed there and
// reported here as one. Returns false, with the reason in Why, where that
// cannot be done (the caller skips).
inline bool RunAsOrdinaryUser(const std::function<void()>& body, std::string& why)
{
    if (::geteuid() != 0) {
        body();
        return true;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
        why = "fork failed";
        return false;
    }
    if (pid == 0) {
        const gid_t nobodyGroup = 65534;
        const uid_t nobody = 65534;
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobodyGroup) != 0 || ::setuid(nobody) != 0) ::_exit(77);
        int status = 0;
        try {
            body();
            status = ::testing::Test::HasFailure() ? 1 : 0;
        } catch (...) {
            status = 2;
        }
        ::_exit(status);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77) {
        why = "could not become nobody";
        return false;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the part run as nobody failed (status " << status << "), see above";
    return true;
}

} // namespace testsupport
