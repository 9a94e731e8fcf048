#include "services/hooks/hook_intake.hpp"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/disk_full.hpp"
#include "db/group_commit.hpp"
#include "db/lock_guard.hpp"
#include "db/side_reader.hpp"
#include "db/queries/projects.hpp"
#include "db/queries/repo_connections.hpp"
#include "db/queries/sessions.hpp"
#include "db/queries/start_hook_passes.hpp"
#include "integrations/connected_folder.hpp"
#include "logging/log.hpp"
#include "services/hooks/call_starts.hpp"
#include "services/hooks/hook_admission.hpp"
#include "services/hooks/session_labels.hpp"
#include "services/hooks/worktree_split.hpp"
#include "sync/entity_events.hpp"
#include "util/json/record.hpp"
#include "util/time.hpp"

namespace kestrune::services::hooks {

namespace {

constexpr std::string_view kRecorderTarget = "kestrune_lib::api::handlers::hook_recorder";

// The body of /hook/session-agent: `session_id` alone counts; an array holds just that.
std::optional<std::string> read_agent_query(std::string_view body) {
    using namespace util::json;
    std::string session_id;
    const std::vector<MemberRule> rules = {bind_member("session_id", Presence::Required, session_id, read_text)};
    if (!read_record_text(body, "AgentQuery", rules)) return std::nullopt;
    return session_id;
}

// The oldest a start carried by a call's report may be: a call's start recorder leaves it on disk
// for a call that runs at most this long, and clears older ones.
constexpr std::chrono::hours kMaxCarriedCallAge{24};

// The start the call's start recorder left for its report (`call_start_ms`, milliseconds since the
// epoch), when it can be one: not after the report and not older than kMaxCarriedCallAge. It comes
// from the agent's side, so it serves only to bound which changes are the call's own.
std::optional<CallStarts::Clock::time_point> carried_call_start(const nlohmann::json& payload,
                                                                CallStarts::Clock::time_point ended) {
    const auto ms = payload_duration(payload_at(payload, "/call_start_ms"));
    if (!ms) return std::nullopt;
    const auto since_epoch = std::chrono::milliseconds(*ms);
    if (since_epoch > std::chrono::duration_cast<std::chrono::milliseconds>(ended.time_since_epoch())) {
        return std::nullopt;
    }
    const CallStarts::Clock::time_point started{std::chrono::duration_cast<CallStarts::Clock::duration>(since_epoch)};
    if (ended - started > kMaxCarriedCallAge) return std::nullopt;
    return started;
}

// When a call began, as far as it is known: the start the program heard (taken from `starts`) or
// the one its report carries, both taken before the call began; the earlier is kept, as a program
// that was slow to answer heard the start late. None for a turn end or a call without an id.
std::optional<CallStarts::Clock::time_point> call_start(CallStarts& starts, std::string_view project_id,
                                                        std::string_view session_id, const nlohmann::json& payload,
                                                        bool turn_end) {
    if (turn_end) return std::nullopt;
    const auto tool_use_id = bounded_payload_text(payload, "/tool_use_id", kMaxHookIdBytes);
    if (!tool_use_id) return std::nullopt;
    auto started = starts.take_start(project_id, session_id, *tool_use_id);
    const auto carried = carried_call_start(payload, CallStarts::Clock::now());
    if (carried && (!started || *carried < *started)) started = carried;
    return started;
}

// A shell call reported without a duration whose start is known takes the time between the two as
// its duration.
void take_call_duration(ToolCallPlan& plan, std::optional<CallStarts::Clock::time_point> started) {
    if (plan.turn_end || !plan.tool_use_id || !started) return;
    const auto ended = util::time::parse_rfc3339(plan.ts);
    if (!ended) return;
    for (RecordedWrite& write : plan.writes) {
        if (write.kind != db::queries::WriteKind::Shell || write.duration_ms) continue;
        write.duration_ms =
            std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(*ended - *started).count());
    }
}

}  // namespace

HookIntake::HookIntake(std::shared_ptr<db::DbMutex> db, std::shared_ptr<RegistryConnection> registry,
                       std::shared_ptr<HookAdmission> limiter, std::shared_ptr<sync::EntityEvents> events)
    : db_(std::move(db)),
      registry_(std::move(registry)),
      limiter_(std::move(limiter)),
      events_(std::move(events)),
      commits_(db_ ? std::make_shared<db::GroupCommit>(db_, "hook_recorder::batch") : nullptr),
      reader_(db_ ? db::SideReader::beside(*db_) : nullptr),
      layouts_(std::make_shared<RepoLayouts>()),
      call_starts_(std::make_shared<CallStarts>()),
      lost_in_stretch_(std::make_shared<db::RefusalStretch>()) {}

// Both reads in one go, through the side reader when there is one: admission then never waits for
// a batch of calls on its way to the disk.
Result<HookIntake::ProjectSighting> HookIntake::sight_project(const std::string& project_id) {
    const auto read = [&](db::Connection& connection) -> Result<ProjectSighting> {
        auto known = db::queries::project_exists(connection, project_id);
        if (!known) return fail(known.error());
        if (!*known) return ProjectSighting{};
        auto path = db::queries::first_repo_connection_path(connection, project_id);
        if (!path) return fail(path.error());
        return ProjectSighting{true, std::move(*path)};
    };
    if (reader_) return reader_->read(read);
    auto held = db::lock_db(*db_, "hook_recorder::admit");
    if (!held) return fail(held.error());
    return read(**held);
}

Result<void> HookIntake::commit_call(const std::string& project_id, std::string_view session_id,
                                     std::string_view start_call,
                                     const std::function<Result<void>(db::Connection&)>& work) {
    auto committed = commits_->run([&](db::Connection& connection) -> Result<void> {
        if (auto done = work(connection); !done) return done;
        if (start_call.empty()) return {};
        return db::queries::note_start_hook_stored(connection, start_call);
    });
    // Only the database's refusal is a hole in the record: the log's sync failing (an I/O error)
    // comes after the commit, with the rows in the log (the group commit says so itself), and a
    // row the work refuses for a cause it knows (a session of another project) is the call's own.
    if (!committed && committed.error().database()) {
        lost(project_id, session_id, committed.error());
        return committed;
    }
    if (!committed) return committed;
    if (const auto lost_calls = lost_in_stretch_->passed(); lost_calls > 0) {
        logging::info(kRecorderTarget, "hook calls recorded again", {{"not_recorded", lost_calls}});
    }
    return {};
}

void HookIntake::lost(const std::string& project_id, std::string_view session_id, const AppError& error) {
    if (limiter_) limiter_->count_lost(project_id, session_id);
    if (!lost_in_stretch_->refused()) return;
    if (!db::is_disk_full_error(error)) {
        logging::warn(kRecorderTarget,
                      "hook calls not recorded: the database did not take their rows; each is counted on its session",
                      {{"error", error.to_string()}, {"project_id", project_id}, {"session_id", session_id}});
        return;
    }
    std::string file;
    if (auto held = db::lock_db(*db_, "hook_recorder::lost")) file = (**held).main_file_name();
    const auto room = db::disk_room_of(file);
    logging::warn(kRecorderTarget,
                  "hook calls not recorded: the disk is full; each is counted on its session until room is freed there",
                  {{"folder", room.folder},
                   {"free_bytes", room.free_bytes},
                   {"error", error.to_string()},
                   {"project_id", project_id},
                   {"session_id", session_id}});
}

std::expected<AdmittedHook, HookAnswer> HookIntake::admit(std::string_view body, bool counted) {
    auto envelope = read_recorder_envelope(body);
    if (!envelope) return std::unexpected(HookAnswer::Malformed);
    // A poisoned main lock stores nothing: the call is refused here, not answered as if recorded
    // (the side reader would otherwise admit it past the lock).
    if (!db_ || db_->is_poisoned()) return std::unexpected(HookAnswer::NotConfirmed);
    auto sighted = sight_project(envelope->project_id);
    if (!sighted || !sighted->known) return std::unexpected(HookAnswer::NotConfirmed);
    // Asked only once the database is let go: the limiter's mutex never nests inside it. A refusal
    // is counted on the call's session, which the record then says lost calls.
    if (counted && limiter_ && !limiter_->admit(envelope->project_id, hook_session_id(envelope->payload_json()).value_or(""))) {
        return std::unexpected(HookAnswer::Accepted);
    }

    Result<std::optional<std::string>> configured = std::move(sighted->repo_path);
    if (!*configured) configured = registry_project_root(registry_.get(), envelope->project_id);
    if (!configured || !*configured) return std::unexpected(HookAnswer::NotConfirmed);
    auto reported = first_payload_string(envelope->payload_json(), {"/cwd", "/workspace_roots/0"});
    if (!reported) return std::unexpected(HookAnswer::NotConfirmed);
    auto root = project_root_paths(**configured);
    if (!root) {
        // The folder renamed or moved outside the program while its agents work on in it: their
        // calls are recorded against the very folder where it is now, for the catch-up that
        // follows its link to tell whose its changes are.
        if (auto moved = integrations::moved_connected_folder(envelope->project_id, std::string(*reported))) {
            root = project_root_paths(moved->string());
        }
    }
    if (!root) return std::unexpected(HookAnswer::NotConfirmed);
    auto cwd = resolve_agent_cwd(*root, *reported);
    if (!cwd) return std::unexpected(HookAnswer::NotConfirmed);
    return AdmittedHook{std::move(*envelope), std::move(*root), std::move(*cwd)};
}

HookAnswer HookIntake::note_call_start(std::string_view body) {
    // Taken first: the call begins once its hooks are answered (or their deadline passed), after
    // the report came in.
    const auto now = CallStarts::Clock::now();
    auto admitted = admit(body, false);
    if (!admitted) return admitted.error();
    const nlohmann::json& payload = admitted->envelope.payload_json();
    auto session_id = hook_session_id(payload);
    auto tool_use_id = bounded_payload_text(payload, "/tool_use_id", kMaxHookIdBytes);
    const auto tool = hook_tool_name(payload);
    if (!session_id || !tool_use_id || !tool || tool_kind(*tool) != ToolKind::Shell) return HookAnswer::Accepted;
    call_starts_->note(admitted->envelope.project_id, *session_id, *tool_use_id, now);
    return HookAnswer::Accepted;
}

HookAnswer HookIntake::record_tool_call(std::string_view body, bool turn_end, std::string_view start_call) {
    auto admitted = admit(body);
    if (!admitted) return admitted.error();
    auto session_id = hook_session_id(admitted->envelope.payload_json());
    if (!session_id) return HookAnswer::Accepted;
    const auto started = call_start(*call_starts_, admitted->envelope.project_id, *session_id,
                                    admitted->envelope.payload_json(), turn_end);
    ToolCallPlan plan = read_tool_call(*admitted, std::move(*session_id), turn_end, *layouts_, started);
    take_call_duration(plan, started);
    StoredToolCall stored;
    auto committed = commit_call(plan.project_id, plan.session_id, start_call, [&](db::Connection& connection) -> Result<void> {
        stored = store_tool_call(connection, plan);
        return {};
    });
    // Nothing of the call is stored, so there is nothing to tell of either.
    if (!committed) {
        logging::debug(kRecorderTarget, "hook recorder: call not recorded", {{"error", committed.error().to_string()}});
        return HookAnswer::Accepted;
    }
    risk::show_notifications(stored.notifications);
    if (stored.changes_credited && events_) {
        const std::string kinds[] = {std::string(kChangeEventEntity)};
        events_->notify(plan.project_id, kinds);
    }
    return HookAnswer::Accepted;
}

HookAnswer HookIntake::register_session(std::string_view body, std::string_view start_call) {
    auto admitted = admit(body);
    if (!admitted) return admitted.error();
    const nlohmann::json& payload = admitted->envelope.payload_json();
    auto session_id = hook_session_id(payload);
    if (!session_id) return HookAnswer::Accepted;
    const std::string agent = recorder_agent_name(admitted->envelope.agent);
    const std::string ts = util::time::now_rfc3339_millis();
    const auto cwd = hook_session_cwd(payload);

    std::optional<std::string_view> folder;
    if (cwd) folder = *cwd;
    db::queries::SessionSighting sighting{*session_id, admitted->envelope.project_id, agent, ts, std::nullopt, folder};
    auto upserted = commit_call(admitted->envelope.project_id, *session_id, start_call, [&](db::Connection& connection) {
        return db::queries::upsert_agent_session(connection, sighting);
    });
    if (!upserted) {
        logging::debug(kHookSessionLogTarget, "hook session: session upsert dropped",
                       {{"error", upserted.error().to_string()}});
    }
    return HookAnswer::Accepted;
}

HookAnswer HookIntake::session_agent(std::string_view body) {
    auto session_id = read_agent_query(body);
    if (!session_id) return HookAnswer::Malformed;
    if (!db_) return HookAnswer::Accepted;
    auto held = db::db_lock_guard(*db_, "hook_session::session_agent");
    if (held.poisoned) return HookAnswer::Accepted;
    return is_copilot_session(*held.guard, *session_id) ? HookAnswer::CopilotSession : HookAnswer::Accepted;
}

}  // namespace kestrune::services::hooks
