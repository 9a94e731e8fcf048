// The grade of each file a receipt places in its own ticket: a new dependency, a weighty category
// (lockfile, manifest, ci, migration, container, config), or a deleted test; and whether it is a
// shared hub file. Pure; any thread.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "services/receipt/receipt_types.hpp"
#include "services/receipt/sections.hpp"

namespace kestrune::services::policy {

inline constexpr std::string_view kGradeNewDependency = "new_dependency";
inline constexpr std::string_view kGradeTestDeleted = "test_deleted";

// Only graded paths get an entry, keyed by the path as given. `hub_keys` are the project's hub
// files as path keys (`hub_file_set`).
std::map<std::string, receipt::Grade> grade_paths(const std::vector<std::string>& this_ticket,
                                                  const std::vector<receipt::ReceiptFact>& facts,
                                                  const std::set<std::string>& hub_keys);

}  // namespace kestrune::services::policy
