/*
 * Keeps one mutex-guarded map from a database file's path to the channel and context of its
 * worker. A wake through a connection first turns its path into the registry key, then drops
 * entries whose context has expired, then sends. The map is searched by exact path, so a worker
 * must be registered under what `canonical_zerk_db_path` returns or wakes miss it.
 */
#include "services/judgement/registry.hpp"

#include <map>
#include <system_error>

#include "core/poison_mutex.hpp"
#include "db/connection.hpp"

namespace kestrune::services::judgement {

namespace {

struct Entry {
    core::Sender<ZerkWake> wakes;
    std::weak_ptr<const JudgementContext> context;
};

using Registry = std::map<std::filesystem::path, Entry>;

// Never destroyed: workers and wakes may outlive static destruction at exit.
core::PoisonMutex<Registry>& registry() {
    static auto* entries = new core::PoisonMutex<Registry>();
    return *entries;
}

// The prefix test also covers URI forms with parameters, such as "file::memory:?cache=shared"; an
// empty path counts as in-memory too.
bool is_in_memory(const std::filesystem::path& path) {
    const auto& text = path.native();
    return text.empty() || text == ":memory:" || text.starts_with("file::memory:");
}

}  // namespace

std::optional<std::filesystem::path> canonical_zerk_db_path(const std::filesystem::path& path) {
    if (is_in_memory(path)) return std::nullopt;
    std::error_code ec;
    // `canonical` needs an existing file, so a database that is not yet on disk has no key.
    auto canonical = std::filesystem::canonical(path, ec);
    if (ec) return std::nullopt;
    return canonical.lexically_normal();
}

void register_zerk_worker(const std::filesystem::path& canonical_db_path, core::Sender<ZerkWake> wakes,
                          std::weak_ptr<const JudgementContext> context) {
    // Replacing the entry drops the older sender, which ends that worker at its next wait.
    registry().lock_ignoring_poison()->insert_or_assign(canonical_db_path, Entry{std::move(wakes), std::move(context)});
}

bool wake_zerk_worker_at(const std::filesystem::path& canonical_db_path) {
    auto entries = registry().lock_ignoring_poison();
    // Pruning comes before the lookup, so a worker whose context is gone counts as absent even if
    // its channel is still open.
    std::erase_if(*entries, [](const auto& entry) { return entry.second.context.expired(); });
    auto found = entries->find(canonical_db_path);
    if (found == entries->end()) return false;
    return found->second.wakes.try_send(ZerkWake{}) == core::TrySend::Sent;
}

bool wake_zerk_worker(db::Connection& connection) {
    auto key = canonical_zerk_db_path(connection.path());
    if (!key) return false;
    return wake_zerk_worker_at(*key);
}

}  // namespace kestrune::services::judgement
