// The request body of POST /version/rollback (internal set): roll the plan back to a stored
// snapshot.
//
// Object or array form (one element); unknown members dropped. `snapshot_id` is any signed
// 64-bit integer, zero and negatives included: whether the snapshot exists is the rollback
// operation's concern. A quoted number, a fraction or an exponent is a wrong type; an integer
// above the signed range but within the unsigned one is a wrong value, and one beyond either
// end a wrong type (the reader can no longer hold it as an integer).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "util/json/record.hpp"

namespace kestrune::api::records {

struct RollbackRequest {
    static constexpr std::string_view kRecordName = "RollbackRequest";
    std::int64_t snapshot_id = 0;
    static util::json::RecordRead<RollbackRequest> read_json(util::json::Parser& parser, const std::string& path);
};

}  // namespace kestrune::api::records
