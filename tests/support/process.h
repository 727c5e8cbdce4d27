// A program started for a test with its stdout and stderr in files, waited
// for with a deadline and killed if it is still there when the test ends,
// so that no test can hang on it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/shell.h"
#include "tests/support/tiny_elf.h"

extern char** environ;

namespace trellow::test {

class Process {
public:
    // `name` tells this process's files apart from another's in the test's folder.
    Process(std::vector<std::string> args, const std::string& name)
    {
        const std::filesystem::path dir = TinyElf::dir();
        out_ = dir / (name + "-stdout");
        err_ = dir / (name + "-stderr");
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&files, STDERR_FILENO, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, args[0].c_str(), &files, nullptr, argv.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&files);
    }

    ~Process()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return pid_ > 0 || status_; }
    // Sends `sig` while it runs.
    void signal(int sig) const
    {
        if (pid_ > 0) kill(pid_, sig);
    }
    std::string out() const { return read_text(out_); }
    std::string err() const { return read_text(err_); }

    // The exit status once the program has ended; nullopt if it has not
    // within `ms` (it is left running, for the destructor to kill).
    std::optional<int> wait(int ms)
    {
        for (int waited = 0; !status_ && pid_ > 0; waited += 10) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = 0;
                status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (waited >= ms) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status_;
    }

    // The port named by the line trellow-sim prints once it listens; 0 if
    // none came within `ms`.
    std::uint16_t gdb_port(int ms) const
    {
        const std::string marker = "trellow-sim: waiting for gdb on 127.0.0.1:";
        for (int waited = 0; waited < ms; waited += 10) {
            const std::string e = err();
            const auto at = e.find(marker);
            if (at != std::string::npos && e.find('\n', at) != std::string::npos)
                return static_cast<std::uint16_t>(std::stoul(e.substr(at + marker.size())));
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    }

private:
    std::filesystem::path out_, err_;
    pid_t pid_ = 0;
    std::optional<int> status_;
};

} // namespace trellow::test
