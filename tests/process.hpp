#pragma once

// A process of a test's (a daemon, a host), started with an environment
// of its own added to the test's, its output appended to a log file, and
// stopped by its process id; a record of them that outlives a crashed
// test; a short folder of its own for their sockets; and a wait for what it
// should do.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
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
    pid_t pid() const { return pid_; }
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

// When a process's start, in clock ticks since boot, from /proc: with its
// id, it names that one process, not another that took the id later.
inline std::string start_time(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto after_name = line.rfind(')');
    if (after_name == std::string::npos) return {};
    std::istringstream fields(line.substr(after_name + 2));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {}  // the 22nd field: starttime
    return field;
}

// The daemons a test runs, by id, in a file in its work folder. A test that
// crashes, or that its runner kills, leaves its daemons running with no
// one to stop them (a JACK server that stays makes later ones fail to
// start); the next set-up in that folder ends them before it starts its own.
class PidFile {
public:
    explicit PidFile(std::filesystem::path file) : file_(std::move(file)) {}

    void add(const Process& process) const {
        if (process.started())
            std::ofstream(file_, std::ios::app) << process.pid() << " " << start_time(process.pid()) << "\n";
    }

    // Kills what the file names and still runs, waits until it is gone, and
    // empties the file.
    void end_left_over() const {
        std::ifstream file(file_);
        pid_t pid;
        std::string started;
        while (file >> pid >> started) {
            if (pid <= 0 || start_time(pid) != started) continue;
            kill(pid, SIGKILL);
            for (int i = 0; i < 100 && start_time(pid) == started && !zombie(pid); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        std::filesystem::remove(file_);
    }

private:
    static bool zombie(pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto after_name = line.rfind(')');
        return after_name != std::string::npos && line.compare(after_name + 2, 1, "Z") == 0;
    }

    std::filesystem::path file_;
};

// A folder for a test's sockets (PipeWire's, D-Bus's), made with mkdtemp
// under XDG_RUNTIME_DIR where that is short, else under /tmp: a socket's
// path holds at most 107 bytes, and a build folder may be deeper than that
// (a package build's obj-<triplet> under a long source path). Its path is
// kept in `record`, in the test's work folder, so that the next test there
// removes what a killed one left; only a folder of this user's with this
// class's prefix is ever removed. The folder goes when this ends.
class RuntimeFolder {
public:
    explicit RuntimeFolder(std::filesystem::path record) : record_(std::move(record)) {
        remove_recorded();
        std::string base = "/tmp";
        if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
            runtime && *runtime == '/' && std::string(runtime).size() <= MAX_BASE && access(runtime, W_OK | X_OK) == 0)
            base = runtime;
        std::string made = base + "/" + PREFIX + "XXXXXX";
        if (!mkdtemp(made.data())) return;
        path_ = made;
        std::error_code ignored;
        std::filesystem::create_directories(record_.parent_path(), ignored);
        std::ofstream(record_) << path_.string() << "\n";
    }
    ~RuntimeFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
        std::filesystem::remove(record_, ignored);
    }
    RuntimeFolder(const RuntimeFolder&) = delete;
    RuntimeFolder& operator=(const RuntimeFolder&) = delete;

    // Empty when no folder could be made.
    const std::filesystem::path& path() const { return path_; }

private:
    static constexpr const char* PREFIX = "trevik-eq-";
    // Room left for the folder's own name and the longest socket's name in it.
    static constexpr std::size_t MAX_BASE = 60;

    void remove_recorded() const {
        std::ifstream file(record_);
        std::string recorded;
        std::getline(file, recorded);
        const std::filesystem::path folder = recorded;
        struct stat seen{};
        std::error_code ignored;
        if (folder.is_absolute() && folder.filename().string().starts_with(PREFIX) &&
            lstat(folder.c_str(), &seen) == 0 && S_ISDIR(seen.st_mode) && seen.st_uid == geteuid())
            std::filesystem::remove_all(folder, ignored);
        std::filesystem::remove(record_, ignored);
    }

    std::filesystem::path record_, path_;
};

// Whether `done` comes true within ten seconds, asked every tenth of one.
template <class Condition>
bool wait_for(Condition done) {
    for (int i = 0; i < 100; ++i, std::this_thread::sleep_for(std::chrono::milliseconds(100)))
        if (done()) return true;
    return false;
}

}  // namespace test
