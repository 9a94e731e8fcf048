// The retention of kept judgement packets, per project: packets cited by a claim label, or behind
// a receipt the developer labelled or gave a verdict, always stay; packets used within the last
// hour always stay; packets unused for 90 days go; while the project's packets exceed 200 MiB the
// oldest of the rest go. A project's pass runs at most once an hour per process.
//
// The caller holds the main connection under the labelled lock (the outcome store's hold, or the
// start-up sweep's). The process-wide throttle and over-cap warning sets have their own mutexes,
// taken after the database lock and never across a statement.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::judgement {

inline constexpr std::uint64_t kPacketStoreCapBytes = 209'715'200;  // 200 MiB per project

// The throttled pass: none when this project's last successful pass in this process was less than
// an hour before `now` (nothing read), else the number of packets deleted. A failed pass is not
// recorded, so the next call runs it again. `now` is RFC 3339.
Result<std::optional<std::uint64_t>> prune_zerk_packets(db::Connection& connection, std::string_view project_id,
                                                        std::string_view now);

// One pass with the given cap; the number of packets deleted. Deletes in statements of at most
// 200 hashes; batches already run stay deleted when a later one fails.
Result<std::uint64_t> run_packet_retention(db::Connection& connection, std::string_view project_id,
                                           std::string_view now, std::uint64_t cap_bytes);

}  // namespace kestrune::services::judgement
