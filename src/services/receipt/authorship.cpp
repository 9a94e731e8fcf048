/*
 * Decides whether a ticket's spec was written by the user, from the ticket's recorded create and
 * update operations. The operations are walked from newest to oldest, and the first one that
 * counts settles the answer by its actor. Updates that leave the spec fields alone, system imports
 * and baselines, and updates that only append prompt notes are passed over. When none counts, the
 * ticket's creation time is compared with the project's earliest operation. Payloads are parsed
 * without exceptions, and one that cannot be parsed is taken as touching the spec.
 */
#include "services/receipt/authorship.hpp"

#include <array>

#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "util/case_map.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace kestrune::services::receipt {

namespace {

constexpr std::array<std::string_view, 3> kSpecFields = {"name", "spec", "acceptance_criteria"};
constexpr std::array<std::string_view, 3> kSystemDetails = {"import", "reseed-baseline", "share-baseline"};
constexpr std::string_view kImportSuffix = " (import)";
constexpr std::string_view kPromptNote = "prompt asked for:";

// Newest first is what lets the caller stop at the first deciding operation; rowid orders
// operations that share a timestamp.
constexpr std::string_view kTaskOps =
    "SELECT kind, actor, actor_detail, payload FROM sync_op\n"
    "          WHERE entity = 'task' AND entity_id = ?1 AND kind IN ('create', 'update')\n"
    "       ORDER BY created_at DESC, rowid DESC";
// MIN without grouping gives one row even when nothing matches, and its value is then NULL.
constexpr std::string_view kFirstOp = "SELECT MIN(created_at) FROM sync_op WHERE project_id = ?1";

struct TaskOp {
    std::string kind;
    std::string actor;
    std::string actor_detail;
    std::string payload;
};

// Imports and baselines copy a spec someone else wrote: they never decide who authored it.
bool excluded_system_op(const TaskOp& op) {
    if (op.actor != "system") return false;
    for (std::string_view detail : kSystemDetails) {
        if (op.actor_detail == detail) return true;
    }
    // The size is compared first because substr throws when the subtraction wraps around on a
    // shorter detail.
    return op.actor_detail.size() >= kImportSuffix.size() &&
           std::string_view(op.actor_detail).substr(op.actor_detail.size() - kImportSuffix.size()) == kImportSuffix;
}

// The line is lowered before the comparison, so kPromptNote must stay in lower case. Leading white
// space does not matter: "  Prompt Asked For: tests" is a note.
bool is_prompt_note(std::string_view line) {
    const std::string lowered = util::to_lower_unicode(util::text::trim_unicode_start(line));
    return std::string_view(lowered).starts_with(kPromptNote);
}

// An update that only appended prompt notes ("Prompt asked for: …") to the spec is looked through.
bool only_appends_prompt_notes(const std::string& old_spec, const std::string& new_spec) {
    // The old spec must survive whole at the front; an edit anywhere inside it makes the update a
    // deciding one.
    if (!new_spec.starts_with(old_spec)) return false;
    const std::string_view appended = std::string_view(new_spec).substr(old_spec.size());
    bool any_note = false;
    std::size_t start = 0;
    // Walks the appended text line by line. Appending "\nPrompt asked for: tests" gives an empty
    // line, which is tolerated, and a note, so the result is true; one further line of other text
    // makes it false.
    while (start <= appended.size()) {
        std::size_t end = appended.find('\n', start);
        if (end == std::string_view::npos) end = appended.size();
        std::string_view line = appended.substr(start, end - start);
        // A carriage return is dropped only where a line feed follows it.
        if (!line.empty() && line.back() == '\r' && end < appended.size()) line.remove_suffix(1);
        if (is_prompt_note(line)) {
            any_note = true;
        } else if (!util::text::trim_unicode(line).empty()) {
            return false;
        }
        if (end == appended.size()) break;
        start = end + 1;
    }
    // Added white space alone contains no note, so such an update still decides.
    return any_note;
}

// The pointer refers into `payload` and is valid only as long as that value lives; null stands for
// a missing or wrongly typed part.
const std::string* spec_text(const nlohmann::json& payload, std::string_view member) {
    auto part = payload.find(member);
    if (part == payload.end() || !part->is_object()) return nullptr;
    auto spec = part->find("spec");
    if (spec == part->end() || !spec->is_string()) return nullptr;
    return spec->get_ptr<const std::string*>();
}

// Whether this operation decides the authorship (true) or is skipped (false).
bool decides(const TaskOp& op) {
    const auto fields = spec_fields_changed(op.payload);
    // A create counts whatever its payload holds, while an update must have touched a spec field.
    if (op.kind != "create" && fields.empty()) return false;
    if (excluded_system_op(op)) return false;
    if (op.kind == "create") return true;
    const auto payload = nlohmann::json::parse(op.payload, nullptr, false);
    if (payload.is_discarded()) return true;
    const std::string* new_spec = spec_text(payload, "patch");
    const std::string* old_spec = spec_text(payload, "base");
    // Without both texts the change cannot be shown to be a mere append, so the operation decides.
    if (!new_spec || !old_spec) return true;
    // The spec must be the only field changed: a prompt note added together with a new name still
    // decides.
    if (fields.size() == 1 && fields.front() == "spec" && only_appends_prompt_notes(*old_spec, *new_spec)) return false;
    return true;
}

Result<std::vector<TaskOp>> task_ops(db::Connection& connection, std::string_view task_id) {
    auto statement = connection.prepare(kTaskOps);
    if (!statement) return fail(statement.error());
    statement->bind_all(task_id);
    std::vector<TaskOp> ops;
    while (true) {
        auto row = statement->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        ops.push_back(TaskOp{statement->column_text(0), statement->column_text(1), statement->column_text(2),
                             statement->column_text(3)});
    }
    return ops;
}

}  // namespace

std::vector<std::string> spec_fields_changed(std::string_view payload) {
    const auto parsed = nlohmann::json::parse(payload, nullptr, false);
    if (parsed.is_discarded()) return {kSpecFields.begin(), kSpecFields.end()};
    std::vector<std::string> fields;
    // Valid JSON without an object under "patch" touched no spec field, unlike text that is not
    // JSON at all.
    if (!parsed.is_object()) return fields;
    auto patch = parsed.find("patch");
    if (patch == parsed.end() || !patch->is_object()) return fields;
    for (std::string_view field : kSpecFields) {
        // Only the key's presence counts, so a field patched to null is a change too.
        if (patch->contains(field)) fields.emplace_back(field);
    }
    return fields;
}

Result<bool> spec_authorship(db::Connection& connection, std::string_view project_id, const AuthorshipTask& task) {
    auto ops = task_ops(connection, task.id);
    if (!ops) return fail(ops.error());
    for (const TaskOp& op : *ops) {
        // Any actor other than "user" makes the spec not human-authored, including a system
        // operation that was not passed over.
        if (decides(op)) return op.actor == "user";
    }
    // No operation decides: a ticket older than the project's first recorded operation was
    // written before operations were recorded, by the developer.
    auto statement = connection.prepare(kFirstOp);
    if (!statement) return fail(statement.error());
    statement->bind_all(project_id);
    auto row = statement->step();
    if (!row) return fail(row.error());
    // NULL means the project has no recorded operation at all, and the ticket then counts as
    // human-authored.
    if (!*row || statement->column_is_null(0)) return true;
    const auto first_op = util::time::parse_rfc3339(statement->column_text(0));
    const auto created = util::time::parse_rfc3339(task.created_at);
    // The comparison is strict, and a timestamp that cannot be parsed on either side gives false.
    return first_op && created && *created < *first_op;
}

}  // namespace kestrune::services::receipt
