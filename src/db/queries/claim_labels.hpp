// Claims and their labels (`claim_labels`): a claim is one group of a receipt's paths that share
// their first path component; the developer's answer about it (expected, not expected, not mine)
// is kept once per claim identity, never changed. This header owns the identity (groups, provenance
// class, hash) and the reads; the insert with its evidence snapshot is claim_labels_evidence.hpp.
//
// The pure functions cannot fail. The others take the main connection the caller holds under the
// labelled lock (and its savepoint where it needs one); none locks, opens a savepoint or notifies.
// Stored times are canonical (UTC, milliseconds, "Z"), so they compare as text.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

enum class ClaimLabelValue { Expected, NotExpected, NotMine };
std::string_view claim_label_text(ClaimLabelValue value);  // "expected", "not_expected", "not_mine"
// Exact, case-sensitive; none for any other text.
std::optional<ClaimLabelValue> parse_claim_label(std::string_view text);

enum class ClaimLabelSource { Sheet, Verdict, Attention };
std::string_view claim_label_source_text(ClaimLabelSource source);  // "sheet", "verdict", "attention"

// Keys of answers to an attention check begin with this text ("attention:{hash}:{time}").
inline constexpr std::string_view kAttentionKeyPrefix = "attention:";

// The first ten columns of a row, as stored.
struct ClaimLabelRow {
    std::string claim_hash;
    std::string project_id;
    std::string ticket_id;
    std::optional<std::string> receipt_id;
    std::string paths_json;
    std::string label;
    std::optional<std::int64_t> ms_to_tap;
    std::string provenance_class;
    std::optional<double> posterior;
    std::string created_at;
    bool operator==(const ClaimLabelRow&) const = default;
};

struct ClaimEvidenceRow {
    std::string claim_hash;
    std::optional<std::string> receipt_id;
    std::string label;
    std::string evidence_json;
    std::optional<std::string> packet_hash;
    bool operator==(const ClaimEvidenceRow&) const = default;
};

struct ClaimPathGroup {
    std::string key;  // "src/" for src/a.rs; a path without a slash is its own key
    std::vector<std::string> paths;
    bool operator==(const ClaimPathGroup&) const = default;
};

// Backslashes become slashes (nothing else changes), then a stable sort by bytes; duplicates stay.
std::vector<std::string> normalized_sorted_paths(const std::vector<std::string>& paths);

// The claims of a list of paths, ordered by key in byte order, each with its sorted paths.
std::vector<ClaimPathGroup> claim_path_groups(const std::vector<std::string>& paths);

// Lower-case hex SHA-256 of "{task_id}\n{normalised sorted paths joined by \n}\n{provenance_class}".
// Path order and slash kind do not change the key; another class does.
std::string claim_hash(std::string_view task_id, const std::vector<std::string>& paths,
                       std::string_view provenance_class);

// The agent provenance classes in the order the choice looks at them: a later class takes over on
// an equal count, so ties go to agent, then agent_shell.
inline constexpr std::array<std::string_view, 3> kClaimClassesInChoiceOrder = {"trailer", "agent_shell", "agent"};

// The class credited with a claim from its event counts, given in the order above: the largest
// count, ties to the later class; "unverified" when every count is zero.
std::string choose_claim_provenance_class(const std::array<std::int64_t, 3>& counts);

// Who made the ticket's changes to these paths inside its change window (up to `until`): the
// class among trailer, agent_shell and agent with the most matching change events, ties going to
// agent before agent_shell before trailer; "unverified" when none matches.
Result<std::string> claim_provenance_class(Connection& connection, std::string_view project_id,
                                           std::string_view task_id, const std::vector<std::string>& paths,
                                           std::string_view since, std::string_view until);

Result<bool> claim_label_exists(Connection& connection, std::string_view claim_hash);
// The stored label text; none when the key has no row.
Result<std::optional<std::string>> label_for_claim(Connection& connection, std::string_view claim_hash);

// Every path of the ticket's labels, slashed, each once, in byte order. A row whose paths do not
// read is skipped with a warning.
Result<std::set<std::string>> claim_label_paths_for_ticket(Connection& connection, std::string_view ticket_id);

// The project's labels newest first (`created_at`, then insertion), only those strictly later than
// `after` when given; at most `limit`. An `after` that is not RFC 3339 is refused (kind Other).
Result<std::vector<ClaimLabelRow>> recent_claim_labels(Connection& connection, std::string_view project_id,
                                                       std::optional<std::string_view> after, std::uint32_t limit);

// The project's labels that carry an evidence snapshot, oldest first.
Result<std::vector<ClaimEvidenceRow>> claim_labels_with_evidence(Connection& connection, std::string_view project_id);

// The parsed value, or the text itself as a JSON string when it is not JSON. Never fails.
nlohmann::json parse_json_or_string(std::string_view text);

}  // namespace kestrune::db::queries
