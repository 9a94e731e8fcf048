// Which files a finished judgement check flags as lying off the ticket's plan.
//
// A check's `files_json` maps file paths to numbers; a file is flagged when its value is a JSON
// number (not a quoted one) of at least 0.5. Paths are slash-normalised; when two keys normalise to
// the same path, the key later in byte order wins. Pure: nothing here touches the database.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>

namespace kestrune::services::receipt {

inline constexpr double kFlaggedAtLeast = 0.5;

// One flagged file of a claim: its slash-normalised path and the judgement's number for it.
struct FlaggedPath {
    std::string path;
    double p = 0.0;
    bool operator==(const FlaggedPath&) const = default;
};

// What the claim logic reads of a receipt's judgement check (`receipt_zerk_check`).
struct ClaimCheck {
    std::string receipt_id;
    std::optional<std::string> files_json;
    std::optional<std::string> checked_at;
    std::optional<std::string> error;
    // A finished check has a time and no error; any other check counts as no judgement.
    bool finished() const { return checked_at.has_value() && !error.has_value(); }
    bool operator==(const ClaimCheck&) const = default;
};

// Flagged path -> number, ordered by path. An absent map is empty; an unreadable one (not JSON,
// not an object) is empty too and logs WARN "zerk files_json unreadable; no claims".
std::map<std::string, double> flagged_path_map(const ClaimCheck& check);

// The keys of `flagged_path_map`.
std::set<std::string> flagged_claims(const ClaimCheck& check);

}  // namespace kestrune::services::receipt
