// Test helpers for the viewer's window tests: a file's text, a shell command
// run against a test display (bounded in time), and waiting for a child.
#pragma once

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tempfile.h"

namespace x_session {

inline std::string slurp(const std::string &path)
{
    std::vector<uint8_t> bytes = testing_files::read_file(path);
    return std::string(bytes.begin(), bytes.end());
}

// Runs a shell command with the test's display; returns its standard output.
inline std::string shell(const std::string &display, const std::string &command)
{
    // Bounded, so that a tool waiting for a click cannot hang the test.
    std::string full = "DISPLAY=" + display + " timeout 10 " + command + " 2>/dev/null";
    FILE *p = popen(full.c_str(), "r");
    if (!p) return {};
    std::string out;
    char buf[256];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    pclose(p);
    return out;
}

// Waits for a child to end; -1 when it is still running after the timeout.
inline int wait_exit(pid_t pid, std::chrono::milliseconds timeout)
{
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (std::chrono::steady_clock::now() > end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace x_session
