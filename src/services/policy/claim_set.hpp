// Small lazy steps over receipt facts and sorted sets of paths that the policy shares. Each cursor yields its next item or none, and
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

// Normalises `path` and inserts it; an equal text already there is kept.
void insert_slash_path(std::set<std::string>& set, std::string_view path);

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
