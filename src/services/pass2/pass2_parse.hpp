// The second pass's answers turned into import items. The parser is chosen by the gap's category,
// byte for byte, as the task was: "doc", "spec", "architecture", anything else parses edges.
// Strict where an item would make no sense without a member, lenient elsewhere (fixed defaults).
// Pure functions: no database, no files, no log.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/app_error.hpp"

namespace kestrune::services::pass2 {

struct Pass2Item {
    std::string category;     // "spec", "doc", "config", "architecture" or "relationship"
    std::string source_path;  // a path, module or component name, or "from -> to"
    std::string title;
    std::string content;      // compact JSON object, keys in ascending byte order
    double confidence = 0.5;  // as answered: the caller keeps it within the table's range
    bool operator==(const Pass2Item&) const = default;
};

// The items of one answer, or AppError::other with the reason ("edge missing to" …); a failure
// returns no item at all.
Result<std::vector<Pass2Item>> parse_pass2_response(std::string_view category, const nlohmann::json& answer);

Result<std::vector<Pass2Item>> parse_spec_response(const nlohmann::json& answer, std::string_view module_name);
Result<std::vector<Pass2Item>> parse_doc_response(const nlohmann::json& answer, std::string_view file_path);
Result<std::vector<Pass2Item>> parse_edges_response(const nlohmann::json& answer);
Result<std::vector<Pass2Item>> parse_components_response(const nlohmann::json& answer);

}  // namespace kestrune::services::pass2
