// The request bodies of the phase routes of the internal set: POST /phase (create) and
// PUT /phase/:id (update; the phase is named by the path, never by the body).
//
// Both records take the object or the array form (all nine positions present, null standing
// for an optional member not given) and drop unknown members. Null and absence are the same
// for every optional member, so an update cannot clear a field. Texts are handed over as sent:
// status words, orders and project ids are the phase operations' to judge.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/json/record.hpp"

namespace kestrune::api::records {

struct CreatePhaseRequest {
    static constexpr std::string_view kRecordName = "CreatePhaseRequest";
    std::string project_id;
    std::string name;
    std::int64_t phase_order = 0;
    std::optional<std::string> status;
    std::optional<std::string> description;
    std::optional<std::string> acceptance_criteria;
    std::optional<std::string> boundary;
    std::optional<std::string> deliverables;
    std::optional<std::string> dependencies;
    static util::json::RecordRead<CreatePhaseRequest> read_json(util::json::Parser& parser, const std::string& path);
};

// Every member optional: an empty object is a valid update. `path_globs` is one text, as are
// `deliverables` and `dependencies`; whatever structure a client keeps there travels inside it.
struct UpdatePhaseRequest {
    static constexpr std::string_view kRecordName = "UpdatePhaseRequest";
    std::optional<std::string> name;
    std::optional<std::int64_t> phase_order;
    std::optional<std::string> status;
    std::optional<std::string> description;
    std::optional<std::string> acceptance_criteria;
    std::optional<std::string> boundary;
    std::optional<std::string> deliverables;
    std::optional<std::string> dependencies;
    std::optional<std::string> path_globs;
    static util::json::RecordRead<UpdatePhaseRequest> read_json(util::json::Parser& parser, const std::string& path);
};

}  // namespace kestrune::api::records
