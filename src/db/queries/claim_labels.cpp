/*
 * Works out which claim a set of paths belongs to and reads the labels stored for such claims.
 * Grouping, hashing and the provenance query all pass their paths through normalized_sorted_paths
 * first, so the same files give the same result whatever their order or slash kind. The provenance
 * class is part of the hash, so it must be known before claim_hash can be called. The lookups by
 * hash then tell whether a claim has been answered, while the other reads go by ticket or by
 * project.
 */
#include "db/queries/claim_labels.hpp"

#include <algorithm>
#include <array>
#include <map>

#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/queries/receipt_inputs.hpp"
#include "db/rows/collect.hpp"
#include "db/rows/row_steps.hpp"
#include "db/stored_values.hpp"
#include "logging/log.hpp"
#include "util/json/reader.hpp"
#include "util/sha256.hpp"
#include "util/slash_path.hpp"

namespace kestrune::db::queries {

namespace {

constexpr const char* kTarget = "kestrune_lib::db::claim_labels";

constexpr std::string_view kExists = "SELECT 1 FROM claim_labels WHERE claim_hash = ?1";
constexpr std::string_view kLabel = "SELECT label FROM claim_labels WHERE claim_hash = ?1";
constexpr std::string_view kTicketPaths = "SELECT paths_json FROM claim_labels WHERE ticket_id = ?1";
// The limit is ?2 and the time is ?3, although they appear in the text the other way round. A NULL
// ?3 switches the time condition off, and rowid decides between labels with the same created_at.
constexpr std::string_view kRecent =
    "SELECT claim_hash, project_id, ticket_id, receipt_id, paths_json, label, ms_to_tap, provenance_class, posterior, "
    "created_at FROM claim_labels WHERE project_id = ?1 AND (?3 IS NULL OR created_at > ?3) "
    "ORDER BY created_at DESC, rowid DESC LIMIT ?2";
// The NOT NULL condition is what lets evidence_row_step read evidence_json as a required text.
constexpr std::string_view kWithEvidence =
    "SELECT claim_hash, receipt_id, label, evidence_json, packet_hash FROM claim_labels "
    "WHERE project_id = ?1 AND evidence_json IS NOT NULL ORDER BY created_at, rowid";

// Not one of kClaimClassesInChoiceOrder: it stands for a claim without a counted agent event.
constexpr std::string_view kUnverified = "unverified";

// ?1 project, ?2 ticket, ?3-?5 the agent classes, ?6 the claim's paths, ?7 since, ?8 until, ?9 the
// paths confirmed as moved into the ticket.
const std::string& provenance_count_sql() {
    // Built on first use, because one clause comes from a function call, and kept for the life of
    // the program, so the returned reference stays valid. char(92) is the backslash: stored paths
    // are slashed before they are compared with the slashed claim paths. A renamed file matches by
    // its new or its old path. julianday compares the times as instants, so their text forms may
    // differ.
    static const std::string sql =
        "SELECT c.provenance_class, COUNT(*) FROM change_event c WHERE c.project_id = ?1 AND c.matched_task_id = ?2 "
        "AND c.provenance_class IN (?3, ?4, ?5) "
        "AND (replace(c.file_path, char(92), '/') IN (SELECT value FROM json_each(?6)) "
        "OR replace(COALESCE(c.old_file_path, ''), char(92), '/') IN (SELECT value FROM json_each(?6))) AND " +
        change_window_clause(7, 2, 9) + " AND julianday(c.timestamp) <= julianday(?8) GROUP BY c.provenance_class";
    return sql;
}

auto label_row_step = [](Statement& stmt) {
    return rows::step_wrapped<ClaimLabelRow>(stmt, [](const Statement& r) {
        rows::RowReader read(r);
        ClaimLabelRow row;
        row.claim_hash = read.text(0);
        row.project_id = read.text(1);
        row.ticket_id = read.text(2);
        row.receipt_id = read.optional_text(3);
        row.paths_json = read.text(4);
        row.label = read.text(5);
        row.ms_to_tap = read.optional_integer(6);
        row.provenance_class = read.text(7);
        // A NULL posterior stays none instead of turning into a number such as 0.
        if (!r.column_is_null(8)) row.posterior = read.real(8);
        row.created_at = read.text(9);
        return read.finish(std::move(row));
    });
};

auto evidence_row_step = [](Statement& stmt) {
    return rows::step_wrapped<ClaimEvidenceRow>(stmt, [](const Statement& r) {
        rows::RowReader read(r);
        ClaimEvidenceRow row{read.text(0), read.optional_text(1), read.text(2), read.text(3), read.optional_text(4)};
        return read.finish(std::move(row));
    });
};

}  // namespace

std::string_view claim_label_text(ClaimLabelValue value) {
    switch (value) {
        case ClaimLabelValue::Expected: return "expected";
        case ClaimLabelValue::NotExpected: return "not_expected";
        case ClaimLabelValue::NotMine: return "not_mine";
    }
    // Reached only by a value outside the enum, such as one made by a cast.
    return "expected";
}

std::optional<ClaimLabelValue> parse_claim_label(std::string_view text) {
    // Compares with the output of claim_label_text, so each spelling exists once. A new enumerator
    // has to be added to this list as well, or its text will not parse.
    for (auto value : {ClaimLabelValue::Expected, ClaimLabelValue::NotExpected, ClaimLabelValue::NotMine}) {
        if (text == claim_label_text(value)) return value;
    }
    return std::nullopt;
}

std::string_view claim_label_source_text(ClaimLabelSource source) {
    switch (source) {
        case ClaimLabelSource::Sheet: return "sheet";
        case ClaimLabelSource::Verdict: return "verdict";
        case ClaimLabelSource::Attention: return "attention";
    }
    return "sheet";
}

std::vector<std::string> normalized_sorted_paths(const std::vector<std::string>& paths) {
    std::vector<std::string> out;
    out.reserve(paths.size());
    // Slashes are changed before sorting because the two characters sort differently: the slash
    // comes before the digits, the backslash after them. "a\b" and "a0" would sort as a0, a\b,
    // whereas the slashed forms sort as a/b, a0.
    for (const std::string& path : paths) out.push_back(util::slash_path(path));
    std::stable_sort(out.begin(), out.end());
    return out;
}

std::vector<ClaimPathGroup> claim_path_groups(const std::vector<std::string>& paths) {
    // The map keeps the keys in byte order, and since the paths arrive sorted, each group's list
    // is sorted too.
    std::map<std::string, std::vector<std::string>> by_key;
    for (std::string& path : normalized_sorted_paths(paths)) {
        const auto slash = path.find('/');
        // The slash stays in the key, so "src/db/a.rs" goes under "src/" while a plain file named
        // "src" keeps a group of its own. A path that starts with a slash has the key "/".
        std::string key = slash == std::string::npos ? path : path.substr(0, slash + 1);
        by_key[std::move(key)].push_back(std::move(path));
    }
    std::vector<ClaimPathGroup> groups;
    groups.reserve(by_key.size());
    for (auto& [key, members] : by_key) groups.push_back(ClaimPathGroup{key, std::move(members)});
    return groups;
}

std::string claim_hash(std::string_view task_id, const std::vector<std::string>& paths,
                       std::string_view provenance_class) {
    // Task T with the paths "b\x.rs" and "a.rs" and the class agent hashes the lines T, a.rs,
    // b/x.rs and agent; without paths there is an empty line between T and agent. Stored labels
    // are found by this hash, so a change to the layout would leave the existing ones unreachable.
    // A path listed twice is hashed twice.
    std::string text(task_id);
    text.push_back('\n');
    bool first = true;
    for (const std::string& path : normalized_sorted_paths(paths)) {
        if (!first) text.push_back('\n');
        text.append(path);
        first = false;
    }
    text.push_back('\n');
    text.append(provenance_class);
    return util::sha256_hex(text);
}

Result<std::string> claim_provenance_class(Connection& connection, std::string_view project_id,
                                           std::string_view task_id, const std::vector<std::string>& paths,
                                           std::string_view since, std::string_view until) {
    // A JSON array lets one bound parameter carry any number of paths, which json_each unpacks in
    // the query.
    auto claim_list = text_array_json("claim paths", normalized_sorted_paths(paths));
    if (!claim_list) return fail(claim_list.error());
    auto moved_in = confirmed_moved_in_paths(connection, std::string(project_id), std::string(task_id));
    if (!moved_in) return fail(moved_in.error());
    struct ClassCount {
        std::string provenance_class;
        std::int64_t count = 0;
    };
    // The values after the step function are bound as ?1 to ?9 in the order given. The order of
    // the three class names has no effect here, because they only fill an IN list.
    auto counts = rows::select_rows(
        connection, provenance_count_sql(),
        [](Statement& stmt) {
            return rows::step_wrapped<ClassCount>(stmt, [](const Statement& r) {
                rows::RowReader read(r);
                ClassCount row{read.text(0), read.integer(1)};
                return read.finish(std::move(row));
            });
        },
        project_id, task_id, "agent", "agent_shell", "trailer", *claim_list, since, until, *moved_in);
    if (!counts) return fail(counts.error());
    // Starts at zero because GROUP BY returns no row for a class without events.
    std::array<std::int64_t, kClaimClassesInChoiceOrder.size()> by_class{};
    for (const ClassCount& row : *counts) {
        for (std::size_t i = 0; i < kClaimClassesInChoiceOrder.size(); ++i) {
            // Rows are placed by name, since the query promises no order and
            // choose_claim_provenance_class relies on the position.
            if (row.provenance_class == kClaimClassesInChoiceOrder[i]) by_class[i] = row.count;
        }
    }
    return choose_claim_provenance_class(by_class);
}

std::string choose_claim_provenance_class(const std::array<std::int64_t, 3>& counts) {
    std::optional<std::size_t> chosen;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        // Counts {2, 2, 0} pick trailer first and then agent_shell, which is equal and later; {3,
        // 1, 1} stays with trailer. The test for more than zero keeps an all-zero input from
        // choosing agent.
        if (counts[i] > 0 && (!chosen || counts[i] >= counts[*chosen])) chosen = i;
    }
    return std::string(chosen ? kClaimClassesInChoiceOrder[*chosen] : kUnverified);
}

Result<bool> claim_label_exists(Connection& connection, std::string_view claim_hash) {
    auto found = connection.query_value(kExists, claim_hash);
    if (!found) return fail(found.error());
    // A missing row is a normal answer, false; only a failed query is an error.
    return found->has_value();
}

Result<std::optional<std::string>> label_for_claim(Connection& connection, std::string_view claim_hash) {
    return rows::select_first_row(connection, kLabel, rows::next_text_row_wrapped, claim_hash);
}

Result<std::set<std::string>> claim_label_paths_for_ticket(Connection& connection, std::string_view ticket_id) {
    auto stored = rows::select_rows(connection, kTicketPaths, rows::next_text_row_wrapped, ticket_id);
    if (!stored) return fail(stored.error());
    std::set<std::string> paths;
    for (const std::string& text : *stored) {
        auto parsed = util::json::parse(text);
        // Stays empty for a readable row. An empty array passes the check below, as all_of holds
        // for no elements, and simply adds no paths.
        std::optional<std::string> error;
        if (!parsed) {
            error = parsed.error().message;
        } else if (!parsed->is_array() ||
                   !std::all_of(parsed->begin(), parsed->end(), [](const auto& e) { return e.is_string(); })) {
            error = "paths_json is not an array of texts";
        }
        if (error) {
            logging::warn(kTarget, "claim label with unreadable paths skipped",
                          {{"ticket_id", std::string(ticket_id)}, {"error", *error}});
            // One damaged row costs only its own paths; the ticket's other labels still count.
            continue;
        }
        // Slashing before the insert makes "a\b" and "a/b" one entry in the set.
        for (const auto& path : *parsed) paths.insert(util::slash_path(path.get<std::string>()));
    }
    return paths;
}

Result<std::vector<ClaimLabelRow>> recent_claim_labels(Connection& connection, std::string_view project_id,
                                                       std::optional<std::string_view> after, std::uint32_t limit) {
    std::optional<std::string> after_canonical;
    if (after) {
        // The query compares created_at as text, so the bound must have the same form as the
        // stored times. Unconverted, 10:00 at +02:00 would sort after 09:00 UTC although it is an
        // hour earlier.
        auto canonical = canonical_timestamp_quoted("after", *after);
        if (!canonical) return fail(canonical.error());
        after_canonical = std::move(*canonical);
    }
    return rows::select_rows(connection, kRecent, label_row_step, project_id, static_cast<std::int64_t>(limit),
                             after_canonical);
}

Result<std::vector<ClaimEvidenceRow>> claim_labels_with_evidence(Connection& connection, std::string_view project_id) {
    return rows::select_rows(connection, kWithEvidence, evidence_row_step, project_id);
}

nlohmann::json parse_json_or_string(std::string_view text) {
    util::json::ReadOptions options;
    options.last_duplicate_wins = true;
    auto parsed = util::json::parse(text, options);
    // The text 42 becomes a number, while a plain sentence becomes a JSON string, so a caller can
    // embed the result either way.
    return parsed ? std::move(*parsed) : nlohmann::json(std::string(text));
}

}  // namespace kestrune::db::queries
