/*
 * Records sightings of agent sessions and answers which project owns one, which sessions a project
 * has, when each agent was last seen and which idle sessions can go. One upsert both creates and
 * refreshes a session, after size and time checks that run before any SQL. A session stays with
 * the project that first stored it, and both the upsert and check_session_project report a
 * conflict for another one. Last-seen times and the prune cutoff are brought to a canonical form
 * first, because the SQL compares them as text.
 */
#include "db/queries/sessions.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/rows/collect.hpp"
#include "db/stored_values.hpp"
#include "logging/log.hpp"

namespace kestrune::db::queries {

namespace {

constexpr std::string_view kLogTarget = "kestrune_lib::db::agent_session";

// The comparison gives 1 or 0. There is no row when the id is unknown or stored under another
// project.
constexpr std::string_view kStoredAsClaude =
    "SELECT agent = 'claude' FROM agent_session WHERE id = ?1 AND project_id = ?2";
// The WHERE of the update keeps a session on the project of its first insert: an id reported
// under another project changes no row, which the caller turns into a refusal.
constexpr std::string_view kUpsert =
    "INSERT INTO agent_session (id, project_id, agent, first_seen, last_seen, last_message_excerpt, cwd) "
    "VALUES (?1, ?2, ?3, ?4, ?4, ?5, ?6) "
    "ON CONFLICT(id) DO UPDATE SET "
    "agent = CASE WHEN agent_session.agent = 'claude' AND excluded.agent = 'copilot' "
    "THEN excluded.agent ELSE agent_session.agent END, "
    "last_seen = MAX(agent_session.last_seen, excluded.last_seen), "
    "last_message_excerpt = COALESCE(excluded.last_message_excerpt, agent_session.last_message_excerpt), "
    "cwd = COALESCE(excluded.cwd, agent_session.cwd) "
    "WHERE agent_session.project_id = excluded.project_id";
constexpr std::string_view kSessionProject = "SELECT project_id FROM agent_session WHERE id = ?1";
constexpr std::string_view kGet =
    "SELECT id, project_id, agent, first_seen, last_seen, last_message_excerpt, cwd FROM agent_session WHERE id = ?1";
// The ticket is the newest stamped one among the session's ledger rows and utterances.
constexpr std::string_view kListForProject =
    "SELECT s.id, s.project_id, s.agent, s.first_seen, s.last_seen, s.last_message_excerpt, s.cwd, "
    "(SELECT task_id_at_call FROM ("
    "SELECT task_id_at_call, ts FROM write_ledger w WHERE w.project_id = s.project_id AND w.session_id = s.id "
    "AND w.task_id_at_call IS NOT NULL UNION ALL "
    "SELECT task_id_at_call, ts FROM session_utterance u WHERE u.project_id = s.project_id AND u.session_id = s.id "
    "AND u.task_id_at_call IS NOT NULL) ORDER BY ts DESC LIMIT 1) "
    "FROM agent_session s WHERE s.project_id = ?1 ORDER BY s.last_seen DESC, s.id LIMIT ?2";
// Gives one row per agent: if agent a was seen at 09:00 and 11:00 and agent b at 10:00, the result
// is a with 11:00, then b with 10:00. Equal times are ordered by agent.
constexpr std::string_view kLastSeen =
    "SELECT agent, MAX(last_seen) AS seen FROM agent_session WHERE project_id = ?1 GROUP BY agent "
    "ORDER BY seen DESC, agent";
// A session with a session_touch row is kept however old it is, and so is one whose last_seen
// equals the cutoff.
constexpr std::string_view kPruneIdle =
    "DELETE FROM agent_session WHERE project_id = ?1 AND last_seen < ?2 "
    "AND NOT EXISTS (SELECT 1 FROM session_touch t WHERE t.session_id = agent_session.id)";

// No row and a stored 0 both come back as false: in either case there is no claude label to
// replace.
Result<bool> stored_as_claude(Connection& connection, std::string_view id, std::string_view project_id) {
    auto value = connection.query_value(kStoredAsClaude, id, project_id);
    if (!value) return fail(value.error());
    if (!*value) return false;
    const auto* flag = std::get_if<std::int64_t>(&**value);
    return flag && *flag != 0;
}

}  // namespace

// On insert the one timestamp fills both first_seen and last_seen; an update leaves first_seen
// alone. A late report cannot move last_seen back: with 10:00 stored, a sighting of 09:00 leaves
// 10:00. A missing excerpt or cwd keeps the stored one. The agent label changes in one direction
// only, from claude to copilot.
Result<void> upsert_agent_session(Connection& connection, const SessionSighting& s) {
    if (s.last_message_excerpt) {
        if (auto ok = check_byte_limit("agent_session.last_message_excerpt", *s.last_message_excerpt, kSessionTextLimit);
            !ok) {
            return ok;
        }
    }
    if (s.cwd) {
        if (auto ok = check_byte_limit("agent_session.cwd", *s.cwd, kSessionTextLimit); !ok) return ok;
    }
    // The upsert picks the later time with MAX over text, so a time in another spelling could win
    // or lose by its format instead of its instant.
    auto last_seen = canonical_timestamp("agent_session.last_seen", s.last_seen);
    if (!last_seen) return fail(last_seen.error());

    // Has to be read before the upsert, which overwrites the label; afterwards the session would
    // already say copilot. Other agents cannot relabel a session, so they skip the query.
    bool relabels = false;
    if (s.agent == "copilot") {
        auto claude = stored_as_claude(connection, s.id, s.project_id);
        if (!claude) return fail(claude.error());
        relabels = *claude;
    }
    auto changed = connection.execute(kUpsert, s.id, s.project_id, s.agent, *last_seen, s.last_message_excerpt, s.cwd);
    if (!changed) return fail(changed.error());
    // A new id inserts one row and a known id of the same project updates one, so zero means the
    // project test of the upsert failed: session s1 stored under p1 and reported under p2 ends
    // here.
    if (*changed == 0) return fail(AppError::conflict(fmt::format("agent session {} belongs to another project", s.id)));
    // Logged only once the upsert has changed the row, so a refused or failed sighting leaves no
    // relabel message.
    if (relabels) {
        logging::info(kLogTarget, "agent session relabelled from claude to copilot",
                      {{"project_id", s.project_id}, {"session_id", s.id}});
    }
    return {};
}

// Separates two refusals: a session that is not stored is not found, while one stored under a
// different project is a conflict.
Result<void> check_session_project(Connection& connection, std::string_view session_id, std::string_view project_id) {
    auto stored = connection.query_value(kSessionProject, session_id);
    if (!stored) return fail(stored.error());
    if (!*stored) return fail(AppError::not_found(fmt::format("unknown agent session {}", session_id)));
    const auto* owner = std::get_if<std::string>(&**stored);
    // `owner` is null when the stored project id is not text. That counts as a mismatch, and the
    // message then shows an empty owner.
    if (!owner || *owner != project_id) {
        return fail(AppError::conflict(fmt::format("agent session {} belongs to project {}, not {}", session_id,
                                                   owner ? *owner : std::string(), project_id)));
    }
    return {};
}

// An unknown id is a normal answer here, an empty optional, where check_session_project makes it
// an error.
Result<std::optional<AgentSession>> get_agent_session(Connection& connection, std::string_view id) {
    auto statement = connection.prepare(kGet);
    if (!statement) return fail(statement.error());
    statement->bind_all(id);
    auto row = rows::step_wrapped<AgentSession>(*statement, [](const Statement& r) {
        rows::RowReader read(r);
        AgentSession session{read.text(0),          read.text(1),          read.text(2),
                             read.text(3),          read.text(4),          read.optional_text(5),
                             read.optional_text(6)};
        return read.finish(std::move(session));
    });
    if (!row) return fail(std::move(row.error()));
    return std::move(*row);
}

Result<std::vector<std::pair<std::string, std::string>>> agent_last_seen(Connection& connection,
                                                                         std::string_view project_id) {
    auto statement = connection.prepare(kLastSeen);
    if (!statement) return fail(statement.error());
    statement->bind_all(project_id);
    auto pairs = rows::collect_rows(*statement, [](Statement& stmt) {
        return rows::step_wrapped<std::pair<std::string, std::string>>(stmt, [](const Statement& r) {
            rows::RowReader read(r);
            std::pair<std::string, std::string> pair{read.text(0), read.text(1)};
            return read.finish(std::move(pair));
        });
    });
    if (!pairs) return fail(std::move(pairs.error()));
    return std::move(*pairs);
}

Result<std::vector<ListedSession>> list_project_sessions(Connection& connection, std::string_view project_id,
                                                        std::int64_t limit) {
    // Sessions with equal last_seen are ordered by id, so which of them fall within the limit does
    // not vary between calls.
    return rows::select_rows(connection, kListForProject, [](Statement& stmt) {
        return rows::step_wrapped<ListedSession>(stmt, [](const Statement& r) {
            rows::RowReader read(r);
            // The inner braces fill the session part from columns 0 to 6, in the order
            // get_agent_session uses. Column 7 is the ticket, NULL when neither the ledger nor the
            // utterances carry one for the session.
            ListedSession row{{read.text(0), read.text(1), read.text(2), read.text(3), read.text(4),
                               read.optional_text(5), read.optional_text(6)},
                              read.optional_text(7)};
            return read.finish(std::move(row));
        });
    }, project_id, limit);
}

Result<std::int64_t> prune_idle_agent_sessions(Connection& connection, std::string_view project_id,
                                               std::string_view cutoff) {
    // Must match the form in which last_seen is stored, or the text comparison could pick the
    // wrong sessions. A cutoff that cannot be converted fails before anything is deleted.
    auto canonical = canonical_timestamp("cutoff", cutoff);
    if (!canonical) return fail(canonical.error());
    return connection.execute(kPruneIdle, project_id, *canonical);
}

}  // namespace kestrune::db::queries
