/*
 * Reads and changes decisions through one database connection that each operation locks and keeps
 * until it returns. Writes go through the road; after creating or updating, the row is read back
 * under the same lock, so the answer is what was stored. Both of these treat an agent's texts on
 * their own copy of the request before measuring them, and the caller's object stays as it was.
 * Listing and getting query the database directly.
 */
#include "services/decisions/decision_service.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/projects.hpp"
#include "db/queries/risk_notes.hpp"
#include "db/row_id.hpp"
#include "services/decisions/forbids.hpp"
#include "services/plan/page_cursors.hpp"
#include "services/utterance_scan/agent_text.hpp"
#include "util/text.hpp"

namespace kestrune::services::decisions {

namespace {

constexpr std::string_view kEntity = "decision";
constexpr std::size_t kDecisionMaxBytes = 10000;
constexpr std::size_t kLongTextMaxBytes = 50000;
// A task's project is reached through its phase, hence the join. No row means that the task is
// unknown or belongs to another project.
constexpr std::string_view kTaskOfProject = "SELECT 1 FROM task t JOIN phase p ON p.id = t.phase_id "
                                            "WHERE t.id = ?1 AND p.project_id = ?2";

// Counts bytes, not characters, and the limit itself is allowed: 5000 two-byte letters fill a
// limit of 10000, one more is refused.
Result<void> check_size(std::string_view name, std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return {};
    return fail(AppError::invalid(fmt::format("{} exceeds maximum size of {} bytes", name, limit)));
}

Result<void> check_texts(std::string_view decision, std::string_view rationale,
                         const std::optional<std::string>& alternatives) {
    if (auto ok = check_size("decision", decision, kDecisionMaxBytes); !ok) return ok;
    if (auto ok = check_size("rationale", rationale, kLongTextMaxBytes); !ok) return ok;
    if (alternatives) return check_size("alternatives_considered", *alternatives, kLongTextMaxBytes);
    return {};
}

// Who took the decision: the page's default is the user, an agent's is the agent, and an agent
// may not log a decision as the user's (drift, risk and the digest trust that word).
Result<std::string> made_by_of(const std::optional<std::string>& given, Author author) {
    if (!given) return std::string(author == Author::Agent ? "agent" : "user");
    // An agent's "user" falls through to the next line for a message of its own; any other word,
    // the empty string included, gets the last one.
    if (*given == "agent" || (*given == "user" && author == Author::Page)) return *given;
    if (*given == "user") return fail(AppError::invalid("invalid made_by 'user': an agent logs its decisions as 'agent'"));
    return fail(AppError::invalid(fmt::format("invalid made_by '{}': must be 'user' or 'agent'", *given)));
}

// For an agent one query covers both existence and membership, so a task of another project gives
// the same NotFound as an unknown one. For the page the task only has to exist.
Result<void> check_task(db::Connection& held, const NewDecision& decision, Author author) {
    if (!decision.task_id) return {};
    if (author == Author::Agent) {
        auto found = held.query_value(kTaskOfProject, *decision.task_id, decision.project_id);
        // A failed query and a query without a match are different answers: the first passes the
        // database's error on, the second becomes NotFound.
        if (!found) return fail(found.error());
        if (!*found) return fail(AppError::not_found(fmt::format("task {} not found", util::text::quoted_value(*decision.task_id))));
        return {};
    }
    auto exists = db::queries::task_exists(held, *decision.task_id);
    if (!exists) return fail(exists.error());
    if (!*exists) return fail(AppError::not_found(fmt::format("task not found: {}", util::text::quoted_value(*decision.task_id))));
    return {};
}

// An agent's texts are what later agents are handed as binding: each refuses the characters that
// would hide what it says, and each is stored redacted, as the agent's prompts are.
// The members to treat; a null one is not sent.
struct AgentTexts {
    std::string* decision;
    std::string* rationale;
    std::string* alternatives;
};

// Works in place through the pointers, so they must point into a copy the caller owns, and the
// caller must go on with that copy, not with the request it was made from.
Result<void> as_agent_texts(const AgentTexts& texts) {
    return utterance_scan::take_agent_texts({{"decision", texts.decision},
                                             {"rationale", texts.rationale},
                                             {"alternatives_considered", texts.alternatives}});
}

nlohmann::json optional_json(const std::optional<std::string>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

// An absent member, a null and a value that is not a string all come back as "", so the caller
// cannot tell them apart.
std::string text_member(const nlohmann::json& row, const char* name) {
    auto found = row.find(name);
    return found != row.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

DecisionService::DecisionService(std::shared_ptr<db::DbMutex> db, std::shared_ptr<const sync::LocalWriteRoad> road)
    : db_(std::move(db)), road_(std::move(road)) {}

Result<DecisionPage> DecisionService::list(const char* holder, const std::string& project_id, std::uint32_t page_size,
                                           const std::optional<std::string>& after) const {
    const db::queries::DecisionPageStart start =
        after ? plan::read_decision_cursor(*after) : db::queries::DecisionPageStart{};
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    auto decisions = db::queries::list_decisions_page(**connection, project_id, page_size, start);
    if (!decisions) return fail(decisions.error());
    DecisionPage page;
    page.data = std::move(*decisions);
    // The query may return one row more than asked for, which only shows that another page exists.
    // With a page size of 50, 51 rows lose the last one and the cursor is built from the 50th, so
    // the next page starts with the dropped row; 50 rows or fewer end the list. The size must be
    // at least 1, or no row would be left for the cursor.
    if (page.data.size() > page_size) {
        page.data.pop_back();
        page.has_more = true;
        page.next_cursor = plan::decision_cursor(page.data.back());
    }
    return page;
}

Result<Decision> DecisionService::get(const char* holder, const std::string& id) const {
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    return db::queries::get_decision_row(**connection, id);
}

Result<Decision> DecisionService::create(const char* holder, const NewDecision& sent, Author author,
                                         sync::WriteActor actor) const {
    NewDecision decision = sent;
    // Either mark is enough: a call as `Author::Page` with an agent as actor is treated too. The
    // choice of `made_by` below looks at `author` alone.
    if (author == Author::Agent || actor.kind == "agent") {
        std::string* alternatives = decision.alternatives_considered ? &*decision.alternatives_considered : nullptr;
        if (auto ok = as_agent_texts({&decision.decision, &decision.rationale, alternatives}); !ok) return fail(ok.error());
    }
    // The limits hold for what is stored: a marker can be longer than the value it replaced.
    if (auto ok = check_texts(decision.decision, decision.rationale, decision.alternatives_considered); !ok) {
        return fail(ok.error());
    }
    auto made_by = made_by_of(decision.made_by, author);
    if (!made_by) return fail(made_by.error());
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    db::Connection& held = **connection;
    // Runs under the lock that also covers the write, so a project found here cannot vanish in
    // between through another holder of the lock.
    auto known = db::queries::project_exists(held, decision.project_id);
    if (!known) return fail(known.error());
    if (!*known) return fail(AppError::not_found("project not found: " + decision.project_id));
    if (auto ok = check_task(held, decision, author); !ok) return fail(ok.error());
    auto id = db::new_row_id(held);
    if (!id) return fail(id.error());
    // Absent alternatives are stored as "", while an absent task or agent name is stored as null.
    nlohmann::json row{
        {"id", *id},
        {"project_id", decision.project_id},
        {"task_id", optional_json(decision.task_id)},
        {"decision", decision.decision},
        {"rationale", decision.rationale},
        {"alternatives_considered", decision.alternatives_considered.value_or("")},
        {"made_by", *made_by},
        {"agent_name", optional_json(decision.agent_name)},
    };
    auto written = road_->create(held, decision.project_id, kEntity, std::move(row), actor);
    if (!written) return fail(written.error());
    // The row built above has no `created_at` or `forbids`, so the full decision has to come from
    // the database.
    return db::queries::get_decision_row(held, *id);
}

Result<Decision> DecisionService::update(const char* holder, const std::string& id, const DecisionChanges& changes,
                                         sync::WriteActor actor) const {
    // The check's own error is replaced by one fixed message. A sent `forbids` is refused here
    // before the lock is taken.
    if (changes.forbids) {
        if (auto ok = check_forbids(*changes.forbids); !ok) {
            return fail(AppError::invalid(std::string(kForbidsNotArrayOfStrings)));
        }
    }
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    db::Connection& held = **connection;
    auto stored = road_->read_row(held, kEntity, id);
    if (!stored) return fail(stored.error());
    if (!*stored) return fail(AppError::not_found(fmt::format("decision not found: {}", id)));
    const nlohmann::json& row = **stored;
    // Copied out of the row, because the row itself is moved into the road's update further down.
    const std::string project_id = text_member(row, "project_id");
    if (project_id.empty()) return fail(AppError::internal(fmt::format("decision {}: row missing project_id", id)));
    // The texts the edit leaves are checked whole: a stored text over its limit must be shortened.
    DecisionChanges sent = changes;
    if (actor.kind == "agent") {
        // Gives null for a text that was not sent, so only new texts are treated and a stored one
        // is not redacted again.
        auto member = [](std::optional<std::string>& text) { return text ? &*text : nullptr; };
        if (auto ok = as_agent_texts({member(sent.decision), member(sent.rationale), member(sent.alternatives_considered)});
            !ok) {
            return fail(ok.error());
        }
    }
    // Only an absent member falls back to the stored text; an empty string counts as sent and
    // overwrites it.
    const std::string decision = sent.decision.value_or(text_member(row, "decision"));
    const std::string rationale = sent.rationale.value_or(text_member(row, "rationale"));
    const std::string alternatives = sent.alternatives_considered.value_or(text_member(row, "alternatives_considered"));
    if (auto ok = check_texts(decision, rationale, alternatives); !ok) return fail(ok.error());
    // The three texts go in even when unchanged, `forbids` only when sent.
    nlohmann::json patch{{"decision", decision}, {"rationale", rationale}, {"alternatives_considered", alternatives}};
    if (changes.forbids) patch["forbids"] = *changes.forbids;
    // Hands over the stored row, so `row` must not be read after this call. The texts and the
    // project id are copies and stay valid.
    auto written = road_->update(held, project_id, kEntity, id, std::move(patch), std::move(**stored), actor);
    if (!written) return fail(written.error());
    return db::queries::get_decision_row(held, id);
}

Result<void> DecisionService::remove(const char* holder, const std::string& id, sync::WriteActor actor) const {
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    db::Connection& held = **connection;
    // Read first because the road needs the project id, which the caller does not give; an unknown
    // id ends here, before anything is written.
    auto stored = db::queries::get_decision_row(held, id);
    if (!stored) return fail(stored.error());
    auto written = road_->remove(held, stored->project_id, kEntity, id, actor);
    if (!written) return fail(written.error());
    return {};
}

}  // namespace kestrune::services::decisions
