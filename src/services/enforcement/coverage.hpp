// Enforcement coverage: for each kind of plan item, how many a project has and how many carry a
// machine-checkable part. Read-only.
//
//   constraints  entries of the `constraints` list; enforceable: an object whose `pattern` is a
//                non-empty string
//   non_goals    entries of the `non_goals` list; enforceable: an object whose `path_globs` is a
//                string with a non-blank comma-separated piece, or an array holding a string
//   decisions    the project's decisions; enforceable: `forbids` is an array holding a string
//   phases       the project's phases; enforceable: `path_globs` is an array holding a string
//   spec_docs    active context nodes of type `standard` or `spec`; enforceable: named by at
//                least one file mapping of the project
// A list column that is not a JSON array counts as empty; a malformed item is simply not
// enforceable. Never an error for stored data.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
class DbMutex;
}  // namespace kestrune::db

namespace kestrune::services::enforcement {

// The ten counters, in the order they are reported.
struct EnforcementCoverage {
    std::uint64_t constraints_total = 0;
    std::uint64_t constraints_enforceable = 0;
    std::uint64_t non_goals_total = 0;
    std::uint64_t non_goals_enforceable = 0;
    std::uint64_t decisions_total = 0;
    std::uint64_t decisions_enforceable = 0;
    std::uint64_t phases_total = 0;
    std::uint64_t phases_enforceable = 0;
    std::uint64_t spec_docs_total = 0;
    std::uint64_t spec_docs_enforceable = 0;
    bool operator==(const EnforcementCoverage&) const = default;
};

// On a connection the caller holds. An unknown project fails with NotFound "project not found:
// <id>"; a database failure is returned as such.
Result<EnforcementCoverage> compute_enforcement_coverage(db::Connection& connection, const std::string& project_id);

// Takes the main database lock for `holder` (static text naming the calling operation) and
// computes under that one hold, so the counters describe one state. A poisoned lock fails with
// "poisoned lock: another task failed inside"; no database with Unavailable.
Result<EnforcementCoverage> enforcement_coverage(const std::shared_ptr<db::DbMutex>& db, const char* holder,
                                                 const std::string& project_id);

}  // namespace kestrune::services::enforcement
