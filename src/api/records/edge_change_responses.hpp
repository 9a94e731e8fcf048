// The answer of accepting or rejecting a proposed edge change: how the proposal was settled,
// written as the object {"outcome": tag}.
#pragma once

#include <string_view>

#include "api/records/response_values.hpp"

namespace kestrune::api::records {

enum class EdgeChangeOutcome {
    Removed,         // "removed": an accepted removal deleted its auto edge
    Promoted,        // "promoted": a rejected removal kept its auto edge as a manual one
    AlreadySettled,  // "already_settled": nothing was left to do on an edge
};

std::string_view tag(EdgeChangeOutcome outcome);

void write_json(util::json::Writer& writer, EdgeChangeOutcome outcome);

}  // namespace kestrune::api::records
