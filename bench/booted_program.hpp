// The real program booted in a home of its own, for the benchmarks that drive it from outside
// through its routes: the home's folders and environment (more variables may be added before the
// first start), a start that waits until the manifest names this process and the boot is done,
// and calls of the local API with its token (and the IPC secret for desktop commands). A start
// after `end` starts the program again in the same home.
#pragma once

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../tests/support/blocking_http_client.hpp"
#include "build_paths.hpp"
#include "program_process.hpp"

namespace kestrune::bench {

class BootedProgram {
public:
    explicit BootedProgram(std::filesystem::path home) : home_(std::move(home)) {
        std::filesystem::create_directories(home_ / "run");
        std::filesystem::permissions(home_ / "run", std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
        env_ = {{"HOME", home_.string()},
                {"XDG_DATA_HOME", (home_ / ".local/share").string()},
                {"XDG_STATE_HOME", (home_ / ".local/state").string()},
                {"XDG_CONFIG_HOME", (home_ / ".config").string()},
                {"XDG_RUNTIME_DIR", (home_ / "run").string()},
                {"PATH", "/usr/bin:/bin"},
                {"KESTRUNE_LOG", "warn"},
                {"KESTRUNE_SIDECAR_BINARY", sidecar_stub_binary()}};
    }

    std::map<std::string, std::string>& env() { return env_; }

    // Starts the program and waits (at most 60 s) until it has booted; false when it did not.
    bool start() {
        using namespace std::chrono_literals;
        program_.emplace(program_to_measure(), env_);
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline && program_->running()) {
            auto manifest = nlohmann::json::parse(read_text(home_ / ".kestrune/manifest.json"), nullptr, false);
            if (!manifest.is_discarded() && manifest.contains("app") && manifest["app"].value("pid", 0) == program_->pid()) {
                port_ = manifest["app"].value("port", std::uint16_t{0});
                token_ = read_text(home_ / ".kestrune/local-api.token");
                ipc_ = read_text(home_ / ".kestrune/ipc.token");
                auto booted = ipc("wait_for_boot");
                if (booted && booted->status == 200) return true;
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    void end(int sig) {
        if (program_) program_->end(sig);
    }

    // One request on a connection of its own, with the local token (and a JSON content type for a body).
    std::optional<testing::ClientResponse> call(const std::string& method, const std::string& target,
                                                const std::string& body = "",
                                                std::map<std::string, std::string> headers = {}) const {
        testing::BlockingHttpClient client(port_, 30);
        if (!client.connected()) return std::nullopt;
        headers.emplace("X-Kestrune-Local-Token", token_);
        if (!body.empty()) headers.emplace("Content-Type", "application/json");
        std::string raw = fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\nContent-Length: {}\r\n",
                                      method, target, port_, body.size());
        for (const auto& [name, value] : headers) raw += name + ": " + value + "\r\n";
        return client.request(raw + "\r\n" + body);
    }
    // A desktop command, as the shell's bridge takes it.
    std::optional<testing::ClientResponse> ipc(const std::string& command, const std::string& body = "{}") const {
        return call("POST", "/ipc/" + command, body, {{"X-Kestrune-Ipc", ipc_}});
    }

    const std::filesystem::path& home() const { return home_; }
    std::filesystem::path main_db() const { return home_ / ".local/share/dev.kestrune.desktop/.kestrune/kestrune.db"; }
    const std::string& token() const { return token_; }
    std::uint16_t port() const { return port_; }
    const ProgramProcess& process() const { return *program_; }

private:
    static std::string read_text(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path home_;
    std::map<std::string, std::string> env_;
    std::optional<ProgramProcess> program_;
    std::uint16_t port_ = 0;
    std::string token_;
    std::string ipc_;
};

}  // namespace kestrune::bench
