// The interruption bucket of a project: at most one token, refilled continuously at one token per
// week (604800 s, counted in whole elapsed milliseconds); asking the developer takes a whole token.
// A new bucket starts full. A clock that goes back never lowers the level.
//
// Every operation takes the current time as RFC 3339 text (any offset) so callers and tests own
// the clock, runs on the caller's thread on the main connection the caller holds through the
// labelled lock, and refills before it reads: a take is a refill and an update within that one
// hold, so two callers cannot take the same token. A `now` or stored `refilled_at` that is not
// RFC 3339 fails with AppError Other "<field> is not an RFC 3339 timestamp ("<text>"): <why>".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}
namespace kestrune::util::json {
class Writer;
}

namespace kestrune::services::policy {

inline constexpr double kBucketCapacity = 1.0;
inline constexpr double kBucketRefillSeconds = 604800.0;

struct BucketLevel {
    double tokens = kBucketCapacity;
    std::string refilled_at;  // UTC milliseconds with "Z"
    bool operator==(const BucketLevel&) const = default;
};

struct BucketState {
    double tokens = kBucketCapacity;
    std::optional<std::string> next_refill;  // when it is full again; none while full
    bool operator==(const BucketState&) const = default;
};

// Creates the bucket full on first use, refills it up to `now` and gives the level.
Result<BucketLevel> refill_bucket(db::Connection& connection, std::string_view project_id, std::string_view now);
// Refills, then reports the level and when the bucket is full again.
Result<BucketState> bucket_state(db::Connection& connection, std::string_view project_id, std::string_view now);
// Refills, then takes one whole token if there is one; true when a token was taken.
Result<bool> set_bucket_tokens(db::Connection& connection, std::string_view project_id, std::string_view now);

// Writes the member `name` of the caller's open object: {"tokens": <number or null when not
// finite>, "next_refill": <text or null>}.
void serialize_bucket_view(util::json::Writer& writer, std::string_view name, const BucketState& state);

}  // namespace kestrune::services::policy
