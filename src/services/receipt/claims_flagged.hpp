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

namespace kestrune::db::queries {
struct ZerkCheck;
}

namespace kestrune::services::receipt {

inline constexpr double kFlaggedAtLeast = 0.5;

// One flagged file of a claim: its slash-normalised path and the judgement's number for it.
struct FlaggedPath {
    std::string path;
    double p = 0.0;
    bool operator==(const FlaggedPath&) const = default;
};

// A finished check has a time and no error; any other check counts as no judgement.
bool check_finished(const db::queries::ZerkCheck& check);

// Flagged path -> number, ordered by path. An absent map is empty; an unreadable one (not JSON,
// not an object) is empty too and logs WARN "zerk files_json unreadable; no claims".
std::map<std::string, double> flagged_path_map(const db::queries::ZerkCheck& check);

// The keys of `flagged_path_map`.
std::set<std::string> flagged_claims(const db::queries::ZerkCheck& check);

}  // namespace kestrune::services::receipt
