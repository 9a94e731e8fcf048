// Small lazy steps over receipt facts, judged-file maps and sorted sets of paths that the policy,
// the receipt board and the claim handlers share. Each cursor yields its next item or none, and
// looks at the input only as far as it needs to for that item.
//
// Paths are normalised by turning every '\' into '/' and nothing else (no trimming, no case change).
// A fact is a JSON object with a text "fact" and an array "evidence"; anything else, and evidence
// elements that are not texts, yield nothing. Sets and maps of texts are in byte order.
//
// A cursor borrows its input: the JSON values and sets must outlive it. Pure; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kestrune::services::policy {

// Which facts a fact-path cursor takes its evidence from.
enum class FactPathKind {
    Admitted,       // "fact" begins with "agent admitted:"
    Deterministic,  // exactly "test file deleted", exactly "manifest or lockfile changed", or begins
                    // with "new dependency not in decisions or tech stack"
    DeletedTest,    // exactly "test file deleted"
};

// The evidence texts of the matching facts of a receipt's facts array, fact by fact and element by
// element, normalised. A value that is not an array yields nothing.
class FactPaths {
public:
    FactPaths(const nlohmann::json& facts, FactPathKind kind);
    std::optional<std::string> next();

private:
    const nlohmann::json& facts_;
    FactPathKind kind_;
    std::size_t fact_ = 0;
    std::size_t element_ = 0;
};

FactPaths admitted_fact_paths(const nlohmann::json& facts);
FactPaths deterministic_fact_paths(const nlohmann::json& facts);
FactPaths deleted_test_paths(const nlohmann::json& facts);

// The lowest judged probability that flags a file.
inline constexpr double kFlaggedFileP = 0.5;

struct FlaggedPath {
    std::string path;  // normalised
    double p = 0.0;
    bool operator==(const FlaggedPath&) const = default;
};

// The flagged entries of a judgement check's per-file map (a JSON object, path -> value), in path
// order: an entry is flagged when its value is a number (integer or float) of at least 0.5; NaN,
// texts and other values are not. A value that is not an object yields nothing.
class JudgedFiles {
public:
    explicit JudgedFiles(const nlohmann::json& files);
    std::optional<FlaggedPath> next_flagged_path();
    std::optional<std::string> next_flagged_key();

private:
    const nlohmann::json* files_;
    std::optional<std::string> after_;  // the last entry examined
};

// The member names of an optional JSON object, in name order, normalised; nothing when it is
// absent or not an object.
class SlashKeys {
public:
    explicit SlashKeys(const nlohmann::json* object);
    std::optional<std::string> next_slash_key();

private:
    const nlohmann::json* object_;
    std::optional<std::string> after_;  // the last name yielded
};

// Normalises `path` and inserts it; an equal text already there is kept.
void insert_slash_path(std::set<std::string>& set, std::string_view path);

// The texts both sets hold, ascending, as copies; walks the two sets together.
class CommonKeys {
public:
    CommonKeys(const std::set<std::string>& a, const std::set<std::string>& b);
    std::optional<std::string> next_common_key();

private:
    std::set<std::string>::const_iterator a_, a_end_, b_, b_end_;
};

// The texts either set holds, ascending, each once, as copies.
class UnionKeys {
public:
    UnionKeys(const std::set<std::string>& a, const std::set<std::string>& b);
    std::optional<std::string> next_union_key();

private:
    std::set<std::string>::const_iterator a_, a_end_, b_, b_end_;
};

// The text elements of the array members of a JSON object, member by member in the object's own
// order and element by element; in the member named "claimed" the texts `skip` holds are passed
// over. A value that is not an object yields nothing.
class ClaimedInSet {
public:
    ClaimedInSet(const nlohmann::ordered_json& entries, const std::set<std::string>& skip);
    std::optional<std::string> count_claimed_in_set();

private:
    const nlohmann::ordered_json& entries_;
    const std::set<std::string>& skip_;
    std::size_t member_ = 0;
    std::size_t element_ = 0;
};

// A timed record for `find_sanction_at`: an RFC 3339 time text and its sequence number.
struct TimedRecord {
    std::string_view at;
    std::int64_t position = 0;
};

// The records of `records`, in order, that either carry exactly the time `exact`, or are strictly
// earlier than `cutoff` and come after (greater position than) some record of `anchors` whose time
// is exactly `anchor_at`. Times compare as instants; a record whose time does not read as RFC 3339
// never qualifies. Each call of `find_sanction_at` yields the next qualifying record's index.
class SanctionMatch {
public:
    SanctionMatch(std::span<const TimedRecord> records, std::string_view exact, std::string_view cutoff,
                  std::span<const TimedRecord> anchors, std::string_view anchor_at);
    std::optional<std::size_t> find_sanction_at();

private:
    std::span<const TimedRecord> records_;
    std::span<const TimedRecord> anchors_;
    std::optional<std::int64_t> exact_ns_, cutoff_ns_, anchor_ns_;
    std::optional<std::optional<std::int64_t>> lowest_anchor_;  // computed on first need
    std::size_t next_ = 0;
};

}  // namespace kestrune::services::policy
