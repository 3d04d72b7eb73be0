#pragma once

// A process of a test's (a daemon, a host), started with an environment
// of its own added to the test's, its output appended to a log file, and
// stopped by its process id; and a wait for what it should do.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace test {

class Process {
public:
    // The process's standard input: the test's own, or a connection that
    // send() writes to.
    enum class Input { TESTS, SENT };

    Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            const std::filesystem::path& log, Input input = Input::TESTS) {
        std::vector<std::string> environment;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (!env.count(entry.substr(0, entry.find('=')))) environment.push_back(entry);
        }
        for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        for (const auto& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
        args.push_back(nullptr);
        envp.push_back(nullptr);
        // A socket rather than a pipe, so that sending to a process that
        // has ended is an error, not a SIGPIPE.
        int ends[2] = {-1, -1};
        if (input == Input::SENT && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        if (input == Input::SENT) posix_spawn_file_actions_adddup2(&files, ends[0], 0);
        if (posix_spawnp(&pid_, args[0], &files, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&files);
        if (input == Input::SENT) {
            close(ends[0]);
            input_ = ends[1];
        }
    }
    ~Process() {
        stop(SIGTERM);
        if (input_ >= 0) close(input_);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return pid_ > 0; }
    // Whether it still runs; one that has ended is reaped.
    bool running() {
        if (pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
        return pid_ > 0;
    }
    // Writes to the process's standard input (Input::SENT).
    bool send(const std::string& text) const {
        return input_ >= 0 && ::send(input_, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size());
    }
    // Signals the process and waits for it; its exit status.
    int stop(int signal) {
        if (pid_ <= 0) return -1;
        kill(pid_, signal);
        return wait();
    }
    int wait() {
        int status = -1;
        if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
};

// Whether `done` comes true within ten seconds, asked every tenth of one.
template <class Condition>
bool wait_for(Condition done) {
    for (int i = 0; i < 100; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(100)))
        if (done()) return true;
    return false;
}

}  // namespace test
