// Line caps of a project's constraints ("keep every file under 300 lines", "a 400-line limit")
// and the files over them. Pure functions, any thread; the line count comes from the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "services/receipt/clause_split.hpp"

namespace kestrune::services::receipt {

// The constraint texts of the project's constraints value: each string element of an array, and
// the string member "constraint" of each object element, in order; nothing for any other value.
std::vector<std::string> constraint_texts(const nlohmann::json& constraints);

// The caps the two line-cap patterns capture in one clause: every hit of the comparative form
// ("under 300 lines"), then every hit of the compound form ("300-line cap").
std::vector<std::uint64_t> collect_pattern_hits(std::string_view clause);

// The smallest cap stated by any clause of any constraint text; none when none states one.
std::optional<std::uint64_t> constraint_line_cap(const nlohmann::json& constraints);

// True when no constraint text speaks of docs, documentation or markdown.
bool constraints_silent_on_docs(const nlohmann::json& constraints);

// A Markdown file under the top-level "docs" folder (any case).
bool is_docs_markdown(std::string_view path);

// A file the cap never applies to: a hub (well-known shared name, or a hub file of the project,
// as path keys from `hub_file_set`).
bool exempt_from_line_cap(std::string_view path, const std::set<std::string>& hub_keys);

// Line count of a file in the working tree; none when unknown. A file too large to be read is
// reported with a count above any cap (such as UINT64_MAX), so that it counts as over the cap.
using LineCounter = std::function<std::optional<std::uint64_t>(const std::string& path)>;

// The files, in the given order, whose line count is greater than `cap`: lock files, hubs and (when
// the constraints are silent on docs) docs Markdown are skipped, and so is a file whose count is
// unknown. The steps of `next_file_over_cap`.
std::vector<std::string> files_over_cap(const std::vector<std::string>& files, std::uint64_t cap, bool silent_on_docs,
                                        const std::set<std::string>& hub_keys, const LineCounter& count_lines);

}  // namespace kestrune::services::receipt
