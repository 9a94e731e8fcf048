/*
 * Records an agent's answers about the files of a receipt and turns stored answers back into
 * facts. `justify_receipt` accepts answers for a ticket's latest receipt only and runs
 * `record_answer` for each file inside one savepoint; that step either collects a fact, proposes a
 * move or notes why the answer was ignored. The collected facts are appended together at the end.
 * `justified_file_facts` works separately, on the stored JSON, and uses the same wording for a
 * denied write.
 */
#include "services/policy/justify.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/queries/pending_moves.hpp"
#include "db/queries/receipts.hpp"
#include "db/queries/tasks.hpp"
#include "db/queries/ticket_path_writes.hpp"
#include "db/savepoint.hpp"
#include "services/judgement/packet.hpp"
#include "services/policy/evaluate.hpp"
#include "services/policy/reattribute.hpp"
#include "util/text.hpp"

namespace kestrune::services::policy {

namespace {

namespace queries = db::queries;

constexpr std::string_view kTarget = "kestrune_lib::services::receipt::policy::justify";
constexpr std::string_view kSavepoint = "policy_justify";
constexpr db::RollbackReport kRollbackReport{kTarget, "justify: savepoint not rolled back"};

// The stored entry needs this code beside the answer `not_mine` before the denial becomes a fact.
constexpr std::string_view kDeniedOwnWriteCode = "agent_denied_own_write";
constexpr std::string_view kAgentDeniedFact = "agent denied a file it wrote";
constexpr std::string_view kReattributedFact = "file reattributed to another ticket";

// Control characters (U+0000-U+001F, U+007F-U+009F) anywhere in the path.
bool holds_control(std::string_view path) {
    // Decoding is needed because a byte test would misjudge ordinary text: U+0085 is a control
    // character, yet the byte 0x85 also ends "Å" (C3 85). Invalid sequences are stepped over and
    // do not count as control characters.
    for (std::size_t pos = 0; pos < path.size();) {
        const auto decoded = util::text::decode_at(path, pos);
        const char32_t c = decoded.value;
        if (decoded.valid && (c < 0x20 || (c >= 0x7F && c <= 0x9F))) return true;
        pos += decoded.length;
    }
    return false;
}

// A missing member or one that is not a string simply does not match, so stored entries of any
// shape can be tested.
bool member_is(const nlohmann::json& entry, const char* name, std::string_view value) {
    const auto it = entry.find(name);
    return it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}

nlohmann::ordered_json fact_of(std::string_view text, nlohmann::ordered_json evidence) {
    nlohmann::ordered_json fact = nlohmann::ordered_json::object();
    fact["fact"] = std::string(text);
    fact["evidence"] = std::move(evidence);
    return fact;
}

// The work of one call inside the savepoint: the facts and moves of the answers in order.
struct Recording {
    // Held back until all answers are handled, then appended in one call.
    std::vector<MovedFact> facts;
    JustifyOutcome outcome;
};

Result<bool> ticket_wrote(db::Connection& connection, const queries::TicketReceipt& receipt,
                          const queries::Task& task, std::string_view path) {
    // The time range runs from the ticket's creation to the receipt's build, so a write made after
    // the build does not contradict a denial.
    return queries::ticket_wrote_path(connection, {receipt.project_id, receipt.task_id, path}, task.created_at,
                                      receipt.built_at);
}

// The keys an agent may cite, for a reason that names them: "AC1", "AC1 and AC2", "AC1 to AC5".
std::string criteria_keys(std::size_t count) {
    // Expects a count of at least 1; both callers handle a ticket without criteria before they get
    // here.
    if (count == 1) return "AC1";
    if (count == 2) return "AC1 and AC2";
    return fmt::format("AC1 to AC{}", count);
}

std::string no_key_reason(std::size_t criteria) {
    if (criteria == 0) return "no criterion given, and this ticket has no acceptance criteria to cite";
    return fmt::format("no criterion given: name one of this ticket's criteria, {}", criteria_keys(criteria));
}

std::string unknown_key_reason(std::string_view key, std::size_t criteria) {
    if (criteria == 0) return fmt::format("{} is not a criterion of this ticket: it has no acceptance criteria", key);
    return fmt::format("{} is not a criterion of this ticket: its criteria are {}, written exactly so", key,
                       criteria_keys(criteria));
}

constexpr std::string_view kNoOwnWriteReason =
    "neither this ticket nor a session that worked on it wrote this file between the ticket's creation and the "
    "receipt's build: there is no own write to deny";

// Distinguishes two kinds of failure. An answer that does not hold is added to `ignored` with a
// reason the agent can act on, and the remaining files are still handled; a returned error ends
// the whole call, and the savepoint around it undoes the earlier answers as well.
Result<void> record_answer(db::Connection& connection, const queries::TicketReceipt& receipt, const JustifiedFile& file,
                           std::optional<std::string_view> session_id, Recording& recording) {
    auto ignore = [&](std::string reason) { recording.outcome.ignored.push_back({file.path, std::move(reason)}); };
    switch (file.answer) {
        case JustifyAnswerKind::NotMine: {
            auto task = queries::get_task_row(connection, receipt.task_id);
            if (!task) return fail(task.error());
            auto wrote = ticket_wrote(connection, receipt, *task, file.path);
            if (!wrote) return fail(wrote.error());
            // A denial becomes a fact only when a write is on record, that is, when it conflicts
            // with what was stored. Without such a write there is nothing to contradict, and the
            // answer is ignored.
            if (*wrote) recording.facts.push_back(MovedFact{std::string(kAgentDeniedFact), {file.path}});
            else ignore(std::string(kNoOwnWriteReason));
            return {};
        }
        case JustifyAnswerKind::Criterion: {
            auto task = queries::get_task_row(connection, receipt.task_id);
            if (!task) return fail(task.error());
            // The keys come from the ticket's criteria as stored now. With two criteria, citing
            // AC3 records no fact and gives the reason "AC3 is not a criterion of this ticket: its
            // criteria are AC1 and AC2, written exactly so".
            const auto criteria = judgement::numbered_criteria(task->acceptance_criteria);
            if (!file.criterion) {
                ignore(no_key_reason(criteria.size()));
            } else if (!criteria.contains(*file.criterion)) {
                ignore(unknown_key_reason(*file.criterion, criteria.size()));
            } else {
                // The evidence holds the path first and the cited key second.
                recording.facts.push_back(
                    MovedFact{"agent cites " + *file.criterion + " for " + file.path, {file.path, *file.criterion}});
            }
            return {};
        }
        case JustifyAnswerKind::Reattribute: {
            // The session is stored with the proposed move, so its absence is an error and not an
            // ignored answer. The other two kinds of answer work without a session.
            if (!session_id) return fail(AppError::other("a reattribute answer needs the agent's session"));
            queries::NewPendingMove move;
            move.project_id = receipt.project_id;
            move.receipt_id = receipt.id;
            move.path = file.path;
            move.from_task_id = receipt.task_id;
            move.to_task_id = file.task_id;
            move.session_id = *session_id;
            move.source = queries::PendingMoveSource::AgentJustify;
            auto inserted = queries::insert_pending_move(connection, move);
            if (!inserted) return fail(inserted.error());
            // A false value means that an earlier row kept this one out. A new move is only
            // counted: it is a proposal, and no fact is collected for it here.
            if (*inserted) {
                ++recording.outcome.pending_moves;
                return {};
            }
            // The row that kept this one out says where the earlier proposal stands.
            auto existing =
                queries::find_pending_move(connection, receipt.project_id, receipt.task_id, file.task_id, file.path);
            if (!existing) return fail(existing.error());
            std::string reason = fmt::format("a move of this file to ticket {} was proposed before", util::text::quoted_value(file.task_id));
            // The status is added only when the earlier row is found; otherwise the reason goes
            // straight on to "it is not proposed again".
            if (*existing) reason += fmt::format(" and is {}", queries::pending_move_status_text((*existing)->status));
            ignore(reason + ": it is not proposed again");
            return {};
        }
    }
    // Reached only by a value outside the three enumerators, which then records nothing.
    return {};
}

}  // namespace

std::string_view justify_answer_text(JustifyAnswerKind kind) {
    switch (kind) {
        case JustifyAnswerKind::Criterion: return "criterion";
        case JustifyAnswerKind::Reattribute: return "reattribute";
        case JustifyAnswerKind::NotMine: return "not_mine";
    }
    return "criterion";
}

// Tries the text of each kind, so reading and writing share one spelling. The match is exact, and
// a new kind has to be added to this list as well as to the switch above.
std::optional<JustifyAnswerKind> parse_justify_answer(std::string_view text) {
    for (JustifyAnswerKind kind : {JustifyAnswerKind::Criterion, JustifyAnswerKind::Reattribute, JustifyAnswerKind::NotMine}) {
        if (justify_answer_text(kind) == text) return kind;
    }
    return std::nullopt;
}

Result<JustifyOutcome> justify_receipt(db::Connection& connection, std::string_view receipt_id,
                                       const std::vector<JustifiedFile>& files,
                                       std::optional<std::string_view> session_id) {
    auto found = queries::find_receipt(connection, receipt_id);
    if (!found) return fail(found.error());
    if (!*found) return fail(AppError::other("ticket receipt not found: " + std::string(receipt_id)));
    const queries::TicketReceipt& receipt = **found;
    // Checked before the savepoint opens: answers to a superseded version are refused with nothing
    // written.
    auto newest = queries::latest_receipt_for_task(connection, receipt.task_id);
    if (!newest) return fail(newest.error());
    if (!*newest || (*newest)->id != receipt.id) {
        return fail(AppError::other("receipt " + receipt.id + " is not its ticket's latest version"));
    }
    // Moves are inserted file by file while facts wait for the end, so the savepoint is what makes
    // the call all or nothing. If the third file fails, the moves proposed for the first two are
    // undone as well.
    return db::in_savepoint(connection, kSavepoint, kRollbackReport, [&]() -> Result<JustifyOutcome> {
        Recording recording;
        for (const JustifiedFile& file : files) {
            if (auto recorded = record_answer(connection, receipt, file, session_id, recording); !recorded) {
                return fail(recorded.error());
            }
        }
        auto appended = append_receipt_facts(connection, receipt, recording.facts);
        if (!appended) return fail(appended.error());
        // Takes the number that the append reports, not the size of the collected list.
        recording.outcome.facts_recorded = *appended;
        return std::move(recording.outcome);
    });
}

Result<std::vector<std::string>> justifiable_paths(const queries::TicketReceipt& receipt) {
    auto files = this_ticket_files(receipt);
    if (!files) return fail(files.error());
    std::vector<std::string> paths;
    for (std::string& path : *files) {
        // The limit counts the paths kept, so a path dropped for its control characters does not
        // use up a place. The order of the ticket's files is preserved.
        if (paths.size() == kJustifiablePathLimit) break;
        if (!holds_control(path)) paths.push_back(std::move(path));
    }
    return paths;
}

// Rebuilds facts from stored answers without touching the database. Entries answered with a
// criterion give no fact here, and malformed ones are skipped one at a time, so a bad entry does
// not cost the others.
std::vector<nlohmann::ordered_json> justified_file_facts(const nlohmann::json& files) {
    std::vector<nlohmann::ordered_json> facts;
    if (!files.is_object()) return facts;
    // The tree keeps members sorted by key bytes: the files come in path order.
    for (const auto& [path, entry] : files.items()) {
        if (!entry.is_object()) continue;
        if (member_is(entry, "answer", "not_mine") && member_is(entry, "fact", kDeniedOwnWriteCode)) {
            facts.push_back(fact_of(kAgentDeniedFact, nlohmann::ordered_json::array({path})));
            continue;
        }
        const auto task = entry.find("task_id");
        // The target ticket must be a string, because it becomes the second piece of evidence
        // after the path; a reattribution without it yields no fact.
        if (member_is(entry, "answer", "reattribute") && task != entry.end() && task->is_string()) {
            facts.push_back(fact_of(kReattributedFact, nlohmann::ordered_json::array({path, task->get<std::string>()})));
        }
    }
    return facts;
}

}  // namespace kestrune::services::policy
