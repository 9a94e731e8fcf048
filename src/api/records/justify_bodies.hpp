// The justify route's body, read from a JSON value (a member given twice counts once, with its
// last value): an object {files, agent_session_hint?} or the array [files, hint]; each file an
// object {path, answer, criterion?, task_id?} or the array [path, answer, criterion, task_id];
// `answer` a word or an object with that word as its single member set to null. Unknown members
// are refused.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kestrune::api::records {

struct JustifyFileBody {
    std::string path;
    std::string answer;  // "criterion", "reattribute" or "not_mine"
    std::optional<std::string> criterion;
    std::optional<std::string> task_id;
    bool operator==(const JustifyFileBody&) const = default;
};

struct JustifyBody {
    std::vector<JustifyFileBody> files;
    std::optional<std::string> agent_session_hint;
    bool operator==(const JustifyBody&) const = default;
};

// The body, or a description of the first problem found, naming the member ("missing field
// `path`", "unknown field `x`", …).
std::expected<JustifyBody, std::string> read_justify_body(const nlohmann::json& value);

}  // namespace kestrune::api::records
