/*
 * Reads a ticket's evidence within its window and shapes it into receipt rows. Touches, change
 * events and topology nodes first fetch the paths confirmed as moved into the ticket and hand them
 * to their query along with the window start. Change events and citing commits share one list of
 * commit mentions that the caller has read beforehand, and use opposite halves of each
 * attribution: attributed tickets bring in more events, skipped ones become citations. The touched
 * paths must also be known before the topology read, since they filter its rows. A failed query
 * ends the read with its error.
 */
#include "services/receipt/input_sql.hpp"

#include <algorithm>
#include <unordered_set>

#include "db/queries/receipt_inputs.hpp"
#include "db/stored_values.hpp"
#include "logging/log.hpp"
#include "services/receipt/path_rules.hpp"

namespace kestrune::services::receipt {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::receipt::input_sql";

// Stored change times are canonical (UTC, milliseconds, "Z") so that text order is time order; a row
// written before that rule is brought to the same form here. A text that does not read as a time
// stays as stored. Nearly every row is canonical already: its shape is checked before any parse.
bool has_canonical_shape(std::string_view text) {
    static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.dddZ";
    if (text.size() != kShape.size()) return false;
    for (std::size_t i = 0; i < kShape.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (kShape[i] == 'd' ? !digit : text[i] != kShape[i]) return false;
    }
    // Both characters are known to be digits here, so text order equals number order: "59" passes,
    // while "60" is not less than "60" and sends the text to the parser.
    return text.substr(17, 2) < "60";  // a leap second reads as the end of its minute
}

// Takes the cheap way out first. A time written without milliseconds, such as one ending in
// "07:30:00Z", has 20 characters instead of 24, fails the shape check and is parsed. The argument
// is not moved into the parser because it is still needed as the result when parsing fails.
std::string canonical_change_time(std::string stored) {
    if (has_canonical_shape(stored)) return stored;
    auto canonical = db::canonical_timestamp("change_event.timestamp", stored);
    if (!canonical) return stored;
    return std::move(*canonical);
}

// A commit's attribution names this ticket: its trailer (or explicit token) attributes it.
bool attributes_ticket(const changes::CommitAttribution& attribution, const std::string& task_id) {
    return std::any_of(attribution.attributed.begin(), attribution.attributed.end(),
                       [&](const changes::AttributedTicket& ticket) { return ticket.task_id == task_id; });
}

}  // namespace

Result<std::vector<std::string>> touch_column_in_window(db::Connection& connection, db::queries::TouchColumn column,
                                                        const std::string& project_id, const std::string& task_id,
                                                        const std::string& window_start) {
    auto moved_in = db::queries::confirmed_moved_in_paths(connection, project_id, task_id);
    if (!moved_in) return fail(moved_in.error());
    return db::queries::touch_column_rows(connection, column, project_id, task_id, window_start, *moved_in);
}

// Builds the list in a fixed order: capped rows, trailer rows, canonical times, sort, then the
// move into result rows. The row id serves to drop duplicates and break ties, and is not carried
// into the result.
Result<TicketChangeEvents> ticket_change_events(db::Connection& connection, const std::string& project_id,
                                                const std::string& task_id, const std::string& window_start,
                                                const CommitMentions& mentions) {
    auto moved_in = db::queries::confirmed_moved_in_paths(connection, project_id, task_id);
    if (!moved_in) return fail(moved_in.error());
    // Asks for one row more than the cap to tell a full result from a cut one: 20000 rows back
    // means nothing was lost, 20001 means there were more.
    auto rows = db::queries::ticket_agent_change_rows(connection, project_id, task_id, window_start, *moved_in,
                                                      static_cast<std::int64_t>(kMaxChangeRows) + 1);
    if (!rows) return fail(rows.error());
    bool truncated = rows->size() > kMaxChangeRows;
    // Cuts the tail, so the newest events survive only because the query delivers them first.
    if (truncated) rows->resize(kMaxChangeRows);
    // A cut commit list counts too, since trailer events of the commits left out are never looked
    // up.
    truncated = truncated || mentions.truncated;

    // Filled after the cut, so an event the cap dropped can still come back through its commit's
    // trailer rows.
    std::unordered_set<std::int64_t> kept;
    kept.reserve(rows->size());
    for (const db::queries::TicketChangeRow& row : *rows) kept.insert(row.rowid);

    // Trailer events of other tickets' commits that cite this one: outside the cap, each event once.
    for (const CommitMention& commit : mentions.commits) {
        if (!attributes_ticket(commit.attribution, task_id)) continue;
        auto trailer_rows = db::queries::commit_trailer_change_rows(connection, project_id, commit.hash, window_start);
        if (!trailer_rows) return fail(trailer_rows.error());
        for (db::queries::TicketChangeRow& row : *trailer_rows) {
            // The insert reports false for a row id already present, which covers both the capped
            // rows and those added by an earlier commit.
            if (kept.insert(row.rowid).second) rows->push_back(std::move(row));
        }
    }

    // Has to precede the sort, which compares times as text; mixed forms would not sort by time.
    for (db::queries::TicketChangeRow& row : *rows) row.timestamp = canonical_change_time(std::move(row.timestamp));
    std::sort(rows->begin(), rows->end(), [](const db::queries::TicketChangeRow& a, const db::queries::TicketChangeRow& b) {
        if (a.timestamp != b.timestamp) return a.timestamp < b.timestamp;
        // Events with equal times fall back to the row id, so the order is the same on every
        // build.
        return a.rowid < b.rowid;
    });

    TicketChangeEvents events;
    events.truncated = truncated;
    events.rows.reserve(rows->size());
    for (db::queries::TicketChangeRow& row : *rows) {
        events.rows.push_back(ChangeEventRow{std::move(row.file_path), std::move(row.old_file_path),
                                             std::move(row.change_type), std::move(row.git_commit_hash),
                                             std::move(row.commit_message), std::move(row.timestamp),
                                             row.diff_insertions, row.diff_deletions});
    }
    // Either cap can have set the flag, so the warning carries both limits.
    if (truncated) {
        logging::warn(kTarget, "receipt inputs truncated at the row caps",
                      {{"task_id", task_id},
                       {"max_rows", static_cast<std::uint64_t>(kMaxChangeRows)},
                       {"max_commits", static_cast<std::uint64_t>(kMaxCitingCommits)}});
    }
    return events;
}

// Looks at the skipped tickets of each attribution, not the attributed ones. A commit gives at
// most one entry, with the first skipped token that belongs to this ticket.
std::vector<CitingCommit> citing_commits(const CommitMentions& mentions, const std::string& task_id) {
    std::vector<CitingCommit> citing;
    for (const CommitMention& commit : mentions.commits) {
        // The token that points at this ticket without attributing the commit to it.
        const auto& skipped = commit.attribution.skipped;
        auto named = std::find_if(skipped.begin(), skipped.end(),
                                  [&](const changes::SkippedTicket& ticket) { return ticket.task_id == task_id; });
        if (named == skipped.end()) continue;
        citing.push_back(CitingCommit{commit.hash, named->token});
    }
    // The mentions arrive oldest first, so the surplus is taken from the front: with 13 citations
    // the first 3 go and the newest 10 stay in order.
    if (citing.size() > kCitingCommitsKept) citing.erase(citing.begin(), citing.end() - kCitingCommitsKept);
    return citing;
}

Result<std::vector<TopologyNodeRow>> ticket_topology_nodes(db::Connection& connection, const std::string& project_id,
                                                           const std::string& task_id,
                                                           const std::string& window_start,
                                                           const std::vector<std::string>& touched_paths) {
    std::vector<TopologyNodeRow> nodes;
    if (touched_paths.empty()) return nodes;
    auto moved_in = db::queries::confirmed_moved_in_paths(connection, project_id, task_id);
    if (!moved_in) return fail(moved_in.error());
    auto rows = db::queries::window_topology_rows(connection, project_id, window_start, *moved_in);
    if (!rows) return fail(rows.error());
    // Holds views into the caller's paths instead of copies; they stay valid because the caller's
    // vector outlives this call and is not changed here.
    const std::unordered_set<std::string_view> touched(touched_paths.begin(), touched_paths.end());
    for (db::queries::TopologyNodeFileRow& row : *rows) {
        // Only the comparison uses the slashed form, as the touched paths are slashed; the node
        // keeps its source file as stored.
        if (!touched.contains(slash_path(row.source_file))) continue;
        nodes.push_back(TopologyNodeRow{std::move(row.kind), std::move(row.name), std::move(row.qualifier),
                                        std::move(row.source_file)});
    }
    return nodes;
}

}  // namespace kestrune::services::receipt
