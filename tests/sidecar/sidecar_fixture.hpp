// Test support for the supervision: a manager with a host whose window events are recorded, its
// own worker set, health waits of milliseconds, and stand-ins for the MCP server (the stub program
// behind a small script that sets its behaviour and execs it, so the pid stays the stub's).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/worker.hpp"
#include "logging/log.hpp"
#include "sidecar/host.hpp"
#include "sidecar/sidecar_manager.hpp"
#include "sidecar/stop.hpp"
#include "support/eventually.hpp"
#include "support/temp_folder.hpp"
#include "support/test_paths.hpp"

namespace kestrune::sidecar {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class SidecarFixture {
public:
    SidecarFixture() {
        auto made = std::make_shared<SidecarHost>();
        made->emit = [events = events_](std::string_view name, std::string payload) {
            std::lock_guard lock(events->mutex);
            events->list.push_back({std::string(name), nlohmann::json::parse(payload)});
            events->arrived.notify_all();
        };
        made->workers = workers_;
        made->pick_port = [this](std::uint16_t) { return next_port_; };
        made->probe_timeout = 500ms;
        made->health = HealthSchedule{20ms, 40ms, 3, 40ms};
        host_ = made;
    }
    ~SidecarFixture() {
        // Nothing of a test may outlive it: the child is killed and every task has ended.
        if (manager_) (void)retire_and_kill_sidecar(*manager_);
        workers_->stop_all(5s);
    }
    SidecarFixture(const SidecarFixture&) = delete;
    SidecarFixture& operator=(const SidecarFixture&) = delete;

    // The host may be changed until the first manager is made.
    SidecarHost& host() { return *host_; }
    const fs::path& dir() const { return dir_.path(); }
    void set_next_port(std::uint16_t port) { next_port_ = port; }

    SidecarManager& manager(SidecarConfig config) { return manager(std::move(config), fast_restarts(30ms)); }
    SidecarManager& manager(SidecarConfig config, RestartHistory restarts) {
        manager_ = std::make_unique<SidecarManager>(std::move(config), std::move(restarts));
        manager_->host = host_;
        return *manager_;
    }
    SidecarHandles handles() const { return handles_of(*manager_); }
    std::shared_ptr<const SidecarHost> shared_host() const { return host_; }

    static RestartHistory fast_restarts(std::chrono::milliseconds backoff) {
        RestartHistory history;
        history.backoff = backoff;
        return history;
    }

    // A stand-in with these KESTRUNE_STUB_* settings; its environment is recorded in dir().
    fs::path stub(const std::map<std::string, std::string>& settings = {}, const std::string& name = "stub.sh") {
        const fs::path path = dir() / name;
        std::ofstream out(path);
        out << "#!/bin/sh\n";
        out << "export KESTRUNE_STUB_RECORD_DIR='" << dir().string() << "'\n";
        for (const auto& [key, value] : settings) out << "export " << key << "='" << value << "'\n";
        out << "exec '" << testing::sidecar_stub_binary().string() << "'\n";
        out.close();
        ::chmod(path.c_str(), 0700);
        return path;
    }
    static SidecarConfig config_for(const fs::path& program, std::uint16_t health_port = 0, std::uint16_t mcp_port = 0) {
        SidecarConfig config;
        config.binary_name = program.string();
        config.health_port = health_port;
        config.mcp_http_port = mcp_port;
        return config;
    }

    // The environment a start of the stub recorded.
    std::map<std::string, std::string> recorded_env(pid_t pid) const {
        std::map<std::string, std::string> env;
        std::ifstream in(dir() / (std::to_string(pid) + ".env"));
        for (std::string line; std::getline(in, line);) {
            const auto eq = line.find('=');
            if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return env;
    }
    // Waits until the stub of this pid has recorded its environment: it is past its start.
    bool wait_recorded(pid_t pid) const {
        return testing::eventually([&] { return fs::exists(dir() / (std::to_string(pid) + ".env")); }, 10s);
    }
    // The pids of every start of the stub so far.
    std::vector<pid_t> started_pids() const {
        std::vector<pid_t> pids;
        for (const auto& entry : fs::directory_iterator(dir())) {
            if (entry.path().extension() == ".env") pids.push_back(std::stoi(entry.path().stem().string()));
        }
        return pids;
    }

    // The `sidecar-status-changed` payloads so far, in order.
    std::vector<nlohmann::json> statuses() const {
        std::lock_guard lock(events_->mutex);
        std::vector<nlohmann::json> out;
        for (const auto& [name, payload] : events_->list) {
            EXPECT_EQ(name, kStatusEvent);
            out.push_back(payload);
        }
        return out;
    }
    // Waits until an event satisfies `match`; its index, or -1 after the timeout.
    template <typename Match>
    int wait_status_where(Match match, std::chrono::milliseconds timeout = 10s) const {
        std::unique_lock lock(events_->mutex);
        int found = -1;
        events_->arrived.wait_for(lock, timeout, [&] {
            for (std::size_t i = 0; i < events_->list.size(); ++i) {
                if (match(events_->list[i].second)) {
                    found = static_cast<int>(i);
                    return true;
                }
            }
            return false;
        });
        return found;
    }
    int wait_status(const std::string& status, std::chrono::milliseconds timeout = 10s) const {
        return wait_status_where([&](const nlohmann::json& p) { return p["status"] == status; }, timeout);
    }

    static nlohmann::json payload(const char* status, nlohmann::json message, std::uint32_t count, bool will_restart) {
        return nlohmann::json{{"status", status}, {"message", message}, {"restart_count", count}, {"will_restart", will_restart}};
    }

private:
    struct Events {
        mutable std::mutex mutex;
        std::condition_variable arrived;
        std::vector<std::pair<std::string, nlohmann::json>> list;
    };

    testing::TempFolder dir_{"sidecar"};
    std::shared_ptr<Events> events_ = std::make_shared<Events>();
    std::shared_ptr<core::WorkerSet> workers_ = std::make_shared<core::WorkerSet>();
    std::shared_ptr<SidecarHost> host_;
    std::unique_ptr<SidecarManager> manager_;
    std::uint16_t next_port_ = 0;
};

// Records with this message, waiting up to `timeout` for at least `count` of them.
inline std::vector<logging::Record> wait_records(const logging::Capture& capture, std::string_view message,
                                                 std::size_t count = 1, std::chrono::milliseconds timeout = 10s) {
    testing::eventually([&] { return capture.find(message).size() >= count; }, timeout);
    return capture.find(message);
}

inline std::string text_field(const logging::Record& record, std::string_view key) {
    const auto* value = logging::find_field(record, key);
    if (!value) return "<missing>";
    if (const auto* text = std::get_if<std::string>(value)) return *text;
    if (const auto* number = std::get_if<std::uint64_t>(value)) return std::to_string(*number);
    if (const auto* number = std::get_if<std::int64_t>(value)) return std::to_string(*number);
    return "<other>";
}

}  // namespace kestrune::sidecar
