// The flat JSON line form of a record, for a supervised child whose parent reads its standard
// error record by record: one compact object per line, no trailing newline.
//
// Members in this order: "level" (lower case: "error", "warn", "info", "debug", "trace"),
// "message", "target", "ts" (UTC, RFC 3339, six fractional digits, "Z"), then the record's fields
// in emission order at the top level. A field named like one of the four fixed members, or
// repeating an earlier field, is left out, so that no member is ever given twice (a reader that
// refuses duplicate members would otherwise drop the whole line). Spans are not written.
#pragma once

#include <string>
#include <string_view>

#include "logging/log.hpp"

namespace kestrune::logging {

// "error", "warn", "info", "debug", "trace".
std::string_view lower_level_name(Level level);

std::string format_flat_json_line(const Record& record);

}  // namespace kestrune::logging
