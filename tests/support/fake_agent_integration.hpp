// Test support: an agent integration that stands in for any agent behind the real interface.
//
// Its MCP file is "<root>/.fake-<wire id>.json" holding the port and token it was connected with,
// written through the confined writer only when its bytes change; it reads as installed while that
// file exists. A test can make connect or disconnect fail with a chosen error, record a context
// problem on the side, or hold connect open to observe what runs beside it. Every call is counted.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "integrations/agent_file_writer.hpp"
#include "integrations/agent_integration.hpp"
#include "integrations/context_problems.hpp"

namespace kestrune::testing {

class FakeAgentIntegration final : public integrations::AgentIntegration {
public:
    using Failure = std::function<std::optional<integrations::IntegrationError>(const integrations::ConnectContext&)>;

    explicit FakeAgentIntegration(integrations::AgentKind kind) : kind_(kind) {}

    std::filesystem::path mcp_file(const std::filesystem::path& root) const {
        return root / (".fake-" + std::string(integrations::agent_wire_id(kind_)) + ".json");
    }
    static std::string content_for(const integrations::ConnectContext& context) {
        return "{\"port\":" + std::to_string(context.port) + ",\"token\":\"" + context.mcp_token + "\"}";
    }

    integrations::AgentKind kind() const override { return kind_; }
    std::vector<integrations::ManagedFile> managed_files(const std::filesystem::path& root) const override {
        return {{mcp_file(root), integrations::ManagedFileRole::McpConfig}};
    }

    integrations::IntegrationResult<integrations::AgentInstallResult> connect(
        const integrations::ConnectContext& context) const override {
        const int running = ++in_connect_;
        int seen = max_in_connect_.load();
        while (running > seen && !max_in_connect_.compare_exchange_weak(seen, running)) {
        }
        if (connect_delay.count() > 0) std::this_thread::sleep_for(connect_delay);  // a connect that takes this long
        struct Leave {
            std::atomic<int>& n;
            ~Leave() { --n; }
        } leave{in_connect_};
        {
            std::lock_guard lock(mutex_);
            connects.push_back(context);
        }
        if (context_problem) integrations::record_context_problem(context_problem->message, context_problem->file);
        if (connect_failure) {
            if (auto error = connect_failure(context)) return std::unexpected(std::move(*error));
        }
        integrations::AgentInstallResult result;
        result.agent = kind_;
        const auto path = mcp_file(context.root);
        auto before = integrations::read_file_inside_root(context.root, path);
        const std::string wanted = content_for(context);
        if (!before || !*before || **before != wanted) {
            if (auto written = integrations::write_file_atomic(context.root, path, wanted); !written) {
                return std::unexpected(written.error());
            }
            result.files_written.push_back(path);
        }
        result.warnings = connect_warnings;
        return result;
    }

    integrations::IntegrationResult<integrations::AgentUninstallResult> disconnect(
        const integrations::ConnectContext& context) const override {
        {
            std::lock_guard lock(mutex_);
            disconnects.push_back(context);
        }
        if (disconnect_failure) {
            if (auto error = disconnect_failure(context)) return std::unexpected(std::move(*error));
        }
        integrations::AgentUninstallResult result;
        result.agent = kind_;
        auto removed = integrations::remove_file_inside_root(context.root, mcp_file(context.root));
        if (!removed) return std::unexpected(removed.error());
        if (*removed) result.files_modified.push_back(mcp_file(context.root));
        return result;
    }

    integrations::AgentDetection detect(const std::filesystem::path& root) const override {
        return {true, {root}, std::string("fake")};
    }

    bool installed(const std::filesystem::path& root) const override {
        std::error_code ec;
        return std::filesystem::exists(mcp_file(root), ec);
    }

    // The most connects that ran at the same time.
    int max_concurrent_connects() const { return max_in_connect_.load(); }

    // Knobs, set before the integration is shared.
    Failure connect_failure;
    Failure disconnect_failure;
    std::optional<integrations::ContextProblem> context_problem;
    std::vector<std::string> connect_warnings;
    std::chrono::milliseconds connect_delay{0};

    // What was asked, in order.
    mutable std::vector<integrations::ConnectContext> connects;
    mutable std::vector<integrations::ConnectContext> disconnects;

private:
    integrations::AgentKind kind_;
    mutable std::mutex mutex_;
    mutable std::atomic<int> in_connect_{0};
    mutable std::atomic<int> max_in_connect_{0};
};

}  // namespace kestrune::testing
