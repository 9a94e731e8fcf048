// The real program as a process of its own, for the benchmarks that measure it from outside:
// `<binary> --headless` with exactly the given environment and its output discarded. The
// destructor kills it (SIGKILL) when it still runs.
#pragma once

#include <csignal>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrune::bench {

class ProgramProcess {
public:
    ProgramProcess(std::string binary, const std::map<std::string, std::string>& env) {
        std::vector<std::string> env_store;
        for (const auto& [name, value] : env) env_store.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (auto& entry : env_store) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string headless = "--headless";
        char* argv[] = {binary.data(), headless.data(), nullptr};
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::close_range(3, ~0U, 0);
            ::execve(argv[0], argv, envp.data());
            ::_exit(127);
        }
    }
    ~ProgramProcess() { end(SIGKILL); }
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
    void end(int sig) {
        if (pid_ <= 0) return;
        ::kill(pid_, sig);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // Its resident memory in KiB (VmRSS), 0 once it is gone.
    long resident_kib() const {
        std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
        }
        return 0;
    }

private:
    pid_t pid_ = -1;
};

}  // namespace kestrune::bench
