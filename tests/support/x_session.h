// Test helpers for the viewer's window tests: a private Xvfb server, a
// file's text, a shell command run against a test display (bounded in
// time), and waiting for a child.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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

// Starts Xvfb (a 1024x768 screen of 16 bits) on the first free display
// number from `first` on and waits until it answers; false, with *pid 0,
// where Xvfb, xdotool or import is missing or no server comes up.
inline bool start_xvfb(int first, pid_t *pid, std::string *display)
{
    using namespace std::chrono_literals;
    *pid = 0;
    if (system("{ command -v Xvfb && command -v xdotool && command -v import; } >/dev/null") != 0) return false;
    for (int n = first, tries = 0; tries < 40; ++n, ++tries) {
        const std::string name = ":" + std::to_string(n);
        struct stat st;
        if (stat(("/tmp/.X" + std::to_string(n) + "-lock").c_str(), &st) == 0) continue;
        const pid_t server = fork();
        if (server == 0) {
            if (!freopen("/dev/null", "w", stderr)) _exit(127);
            // -noreset: by default the server resets when its last client
            // leaves, and a connection made during the reset is refused.
            execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", "1024x768x16", "-nolisten", "tcp", "-noreset",
                   nullptr);
            _exit(127);
        }
        bool exited = false;
        for (int i = 0; i < 100 && !exited; ++i) {
            exited = wait_exit(server, 50ms) >= 0;  // lost the race for this number
            // Our server still running, so the one that answers is ours.
            if (!exited &&
                system(("DISPLAY=" + name + " timeout 5 xdotool getmouselocation >/dev/null 2>&1").c_str()) == 0) {
                *pid = server;
                *display = name;
                return true;
            }
        }
        if (!exited) {
            kill(server, SIGKILL);
            wait_exit(server, 1000ms);
        }
    }
    return false;
}

inline void stop_xvfb(pid_t *pid)
{
    using namespace std::chrono_literals;
    if (!*pid) return;
    kill(*pid, SIGTERM);
    if (wait_exit(*pid, 5000ms) < 0) kill(*pid, SIGKILL);
    *pid = 0;
}

// Starts the player (argv: the program first) in dir on display, its
// standard output and error in dir's "out" and "err"; lsan: the
// LeakSanitizer options it runs with. Returns its process id (-1: no fork).
inline pid_t spawn_player(std::vector<std::string> argv, const std::string &dir, const std::string &display,
                          const char *lsan)
{
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (chdir(dir.c_str()) != 0) _exit(127);
    setenv("DISPLAY", display.c_str(), 1);
    setenv("LSAN_OPTIONS", lsan, 1);
    unsetenv("SDL_VIDEODRIVER");
    if (!freopen("out", "w", stdout) || !freopen("err", "w", stderr)) _exit(127);
    std::vector<char *> args;
    for (auto &a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
}

}  // namespace x_session
