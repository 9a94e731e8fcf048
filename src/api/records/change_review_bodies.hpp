// The body of the review verdict on one recorded change (PUT /changes/:id/action). The reader
// checks shape only: "accepted", "dismissed" and "flagged" are the operation's to admit.
#pragma once

#include <string>
#include <string_view>

#include "util/json/record.hpp"

namespace kestrune::api::records {

// Array form: its one element.
struct SetActionRequest {
    static constexpr std::string_view kRecordName = "SetActionRequest";
    std::string user_action;

    bool operator==(const SetActionRequest&) const = default;
    static util::json::RecordRead<SetActionRequest> read_json(util::json::Parser& parser, const std::string& path);
};

}  // namespace kestrune::api::records
