// Row ids and the stored-timestamp parser.
//
// All work on a connection the caller already holds (the main one through the labelled lock) and
// take no lock of their own. Database failures come back unchanged as AppError Database; the
// absence of a row is an answer, not an error.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "util/time.hpp"

namespace kestrune::db {

class Connection;

// 32 lower-case hex characters from 16 random bytes made by SQLite on this connection.
Result<std::string> new_row_id(Connection& connection);

// The same shape, ordered by creation: the first 12 characters are the milliseconds of `now` since
// the epoch, the other 20 come from 10 random bytes. For the tables every hook call inserts into,
// and the rows a topology pass inserts in bulk: a random id puts each new row on a random page of
// the id's index, so a batch of N rows changes N pages of it; ids in creation order land together
// at its end.
Result<std::string> new_time_ordered_row_id(Connection& connection,
                                            std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// A stored RFC 3339 date-time: the instant and the UTC offset it was written with.
using util::time::OffsetTimestamp;

// Reads a stored timestamp with util::time's one RFC 3339 reader.
// Error: AppError Other "<field> is not an RFC 3339 timestamp (<text>): <why>".
Result<OffsetTimestamp> parse_rfc3339_field(std::string_view field, std::string_view text);

}  // namespace kestrune::db
