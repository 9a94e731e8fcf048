#include "services/agents/agents_service.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "core/owed_work.hpp"
#include "core/poison_mutex.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/agents.hpp"
#include "db/queries/project_roots.hpp"
#include "integrations/agent_file_writer.hpp"
#include "integrations/integration_presence.hpp"
#include "integrations/linked_copies.hpp"
#include "integrations/managed_blocks.hpp"
#include "integrations/managed_markers.hpp"
#include "logging/log.hpp"
#include "platform/dir_watch.hpp"
#include "services/agents/agents_log.hpp"
#include "util/random.hpp"

namespace kestrune::services::agents {

namespace fs = std::filesystem;

namespace {
constexpr const char* kResolveHolder = "agents::resolve_project";
constexpr const char* kInstallHolder = "agents::install";
constexpr std::size_t kMcpTokenBytes = 32;

AppError main_db_closed() { return AppError::unavailable("the main database is not open"); }

// The marks of the program's entries in the files it writes, and its own folder in the project.
constexpr std::array<std::string_view, 3> kProgramMarks = {integrations::kEmittedHookKey, integrations::kManagedHeader,
                                                           "kestrune-hook"};
// A block of the program's has its end line too: a start line alone is the developer's text (a
// string that quotes it, in a file the developer keeps after a disconnect).
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kProgramBlocks = {
    std::pair{integrations::kHashManagedStart, integrations::kHashManagedEnd},
    std::pair{integrations::kMdManagedStart, integrations::kMdManagedEnd}};
constexpr std::string_view kProgramFolder = ".kestrune";

// The agent's marker file is gone or cannot be read as it stands (a fifo, a folder or a link in its
// place, a file over the size the program reads, a text the agent cannot read either, as an edit
// that broke its JSON leaves it), so it says nothing either way; the agent's other files still
// holding the program's entries (its recorders, its own files) show that it is connected, and
// every road out must take them out.
bool held_without_its_marker(const integrations::AgentIntegration& integration, const fs::path& root) {
    const fs::path marker = root / integrations::marker_file_of(integration.kind());
    if (integrations::marker_file_reads(integration.kind(), root)) return false;
    for (const auto& file : integration.managed_files(root)) {
        if (file.path == marker) continue;
        auto text = integrations::read_file_inside_root(root, file.path);
        if (!text || !*text) continue;
        if (file.path.lexically_relative(root).begin()->string() == kProgramFolder) return true;
        for (std::string_view mark : kProgramMarks) {
            if ((*text)->find(mark) != std::string::npos) return true;
        }
        for (const auto& [start, end] : kProgramBlocks) {
            const std::size_t opened = (*text)->find(start);
            if (opened != std::string::npos && (*text)->find(end, opened) != std::string::npos) return true;
        }
    }
    return false;
}
}  // namespace

AgentsService::AgentsService(std::shared_ptr<db::DbMutex> db, monitor::RegistryHandle registry,
                             integrations::AgentIntegrations integrations)
    : db_(std::move(db)),
      registry_(std::move(registry)),
      integrations_(std::move(integrations)),
      ignore_checks_(std::make_shared<core::OwedWork<std::set<std::string>>>()) {}

// The root watcher's thread may still deliver until it is gone, so it goes first.
AgentsService::~AgentsService() { root_watcher_.reset(); }

std::unique_lock<std::mutex> AgentsService::lock_project(const std::string& project_id) {
    std::mutex* project_mutex = nullptr;
    {
        std::lock_guard map_lock(project_locks_mutex_);
        auto& slot = project_locks_[project_id];
        if (!slot) slot = std::make_unique<std::mutex>();
        project_mutex = slot.get();
    }
    return std::unique_lock<std::mutex>(*project_mutex);
}

Result<ResolvedProject> AgentsService::resolve_project(const std::string& project_id) {
    if (!db_) return fail(main_db_closed());
    ResolvedProject project;
    std::optional<std::string> connected;
    {
        auto held = db::db_lock_guard(*db_, kResolveHolder);
        if (held.poisoned) return fail(AppError::internal(fmt::format("db lock poisoned: {}", core::kPoisonedLockText)));
        auto token = db::queries::project_mcp_token(*held.guard, project_id);
        if (!token) {
            if (token.error().kind() == AppError::Kind::NotFound) {
                return fail(AppError::not_found(fmt::format("project not found: {}", project_id)));
            }
            return fail(AppError::internal(token.error().to_string()));
        }
        if (token->empty()) {
            // A project made after the boot that fills tokens: an agent must never be handed an
            // empty bearer, so it gets its token now.
            auto fresh = util::random::random_hex(kMcpTokenBytes);
            if (!fresh) return fail(AppError::internal("the system random source failed to produce an MCP token"));
            token = db::queries::fill_missing_mcp_token(*held.guard, project_id, *fresh);
            if (!token) return fail(AppError::internal(token.error().to_string()));
        }
        project.mcp_token = std::move(*token);
        auto path = db::queries::repo_connection_path(*held.guard, project_id);
        if (!path) return fail(AppError::internal(fmt::format("repo_connection lookup failed: {}", path.error().to_string())));
        connected = std::move(*path);
    }
    if (connected) {
        project.root = fs::path(*connected);
    } else {
        // The registry database is read only once the main lock is released.
        if (!registry_) {
            return fail(AppError::internal("no repo_connection for project and registry database is unavailable"));
        }
        auto guard = registry_->lock();
        if (!guard) return fail(AppError::internal(fmt::format("registry lock poisoned: {}", core::kPoisonedLockText)));
        if (!**guard) return fail(AppError::internal("no repo_connection for project and registry database is unavailable"));
        auto path = db::queries::registry_project_path(***guard, project_id);
        if (!path) return fail(AppError::internal(path.error().to_string()));
        if (!*path) return fail(AppError::not_found(fmt::format("registry entry not found for project: {}", project_id)));
        project.root = fs::path(**path);
    }
    monitor::remember_project_root(project_id, project.root);
    return project;
}

void rewrite_manifest_or_warn(const ManifestRewrite& rewrite_manifest, const char* failure_message) {
    if (!rewrite_manifest) return;
    if (auto rewritten = rewrite_manifest(); !rewritten) {
        logging::warn(kAgentsTarget, failure_message, {{"error", rewritten.error().to_string()}});
    }
}

bool AgentsService::installed_under(AgentKind agent, const fs::path& root) const {
    if (const auto* integration = integrations_.find(agent)) return integration->installed(root);
    return integrations::integration_installed(agent, root);
}

bool AgentsService::held_under(AgentKind agent, const fs::path& root) const {
    if (installed_under(agent, root) || integrations::integration_held(agent, root)) return true;
    const integrations::AgentIntegration* integration = integrations_.find(agent);
    if (!integration) return false;
    if (held_without_its_marker(*integration, root)) return true;
    // A file moved away and linked back still holds the connection where the link leads.
    for (const auto& file : integration->managed_files(root)) {
        if (integrations::linked_copy_holding_entries(root, file.path, /*token=*/"")) return true;
    }
    return false;
}

bool AgentsService::file_in_use(const fs::path& root, const fs::path& file, std::optional<AgentKind> leaving) const {
    for (std::size_t at = 0; at < integrations::kAgentKindCount; ++at) {
        const auto agent = static_cast<AgentKind>(at);
        const integrations::AgentIntegration* integration = integrations_.find(agent);
        if (agent == leaving || !integration || !integration->installed(root)) continue;
        for (const auto& managed : integration->managed_files(root)) {
            if (managed.path == file) return true;
        }
    }
    return false;
}

Result<void> AgentsService::finish_install(AgentKind agent, const fs::path& root, const std::string& project_id,
                                           const ManifestRewrite& rewrite_manifest) {
    if (!db_) return fail(main_db_closed());
    {
        auto held = db::db_lock_guard(*db_, kInstallHolder);
        if (held.poisoned) return fail(AppError::internal(fmt::format("db lock: {}", core::kPoisonedLockText)));
        bool keep_stored = false;
        // Copilot shares `.mcp.json` with Claude Code: it does not take the adapter over from an
        // agent that is still connected.
        if (agent == AgentKind::Copilot) {
            auto stored = db::queries::project_adapter_id(*held.guard, project_id);
            if (!stored) return fail(AppError::internal(fmt::format("read adapter: {}", stored.error().to_string())));
            if (*stored) {
                auto named = integrations::parse_agent_kind(**stored);
                keep_stored = named && *named != AgentKind::Copilot && installed_under(*named, root);
            }
        }
        if (!keep_stored) {
            auto set = db::queries::set_project_adapter(*held.guard, project_id, integrations::agent_wire_id(agent));
            if (!set) return fail(AppError::internal(fmt::format("update adapter: {}", set.error().to_string())));
        }
    }
    rewrite_manifest_or_warn(rewrite_manifest, "manifest sync after install failed (non-fatal)");
    rebuild_project_session_digest(root, project_id);
    return {};
}

void AgentsService::rebuild_project_session_digest(const fs::path& root, const std::string& project_id) {
    if (!digest_writer_ || !db_) return;
    auto held = db::db_lock_guard(*db_, kInstallHolder);
    if (held.poisoned) {
        logging::warn(kAgentsTarget, "db lock for session digest rebuild failed",
                      {{"error", std::string(core::kPoisonedLockText)}});
        return;
    }
    digest_writer_(*held.guard, root, project_id, true);
}

}  // namespace kestrune::services::agents
