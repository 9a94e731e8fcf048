// A JSON array answered as it is read: for lists too large to build whole in memory.
//
// The answer (200, "application/json") goes out at once and a thread of its own (`thread_name`)
// then asks `next` for one item's JSON text at a time and writes "[", the items separated by ",",
// and "]": the same bytes the compact writer gives for the whole array. It waits while more than
// `kQueuedBytesLimit` are still unsent, so at most that much beyond the item in hand is held
// however long the list. A client that leaves ends the walk at its next item. A failing `next`
// after the head went out can only cut the body short: the array is left unclosed, so no client
// takes the part for the whole, and the failure is logged (WARN "streamed list cut short").
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "core/app_error.hpp"
#include "net/http_server.hpp"

namespace kestrune::api {

inline constexpr std::size_t kQueuedBytesLimit = 1u << 20;

// The next item's JSON text; none after the last. Called only from the stream's thread.
using JsonItemSource = std::function<Result<std::optional<std::string>>()>;

net::HttpResponse json_array_response(JsonItemSource next, std::string thread_name);

}  // namespace kestrune::api
