// The log file's line form: one compact JSON object per record, no trailing newline.
//
// Members in this order: "timestamp" (UTC, RFC 3339, six fractional digits, "Z"), "level"
// ("INFO"…), "fields" ("message" first, left out for a record without one, then the record's
// fields in emission order; a field named "message" is never written), "target";
// inside spans also "span" (the innermost span) and "spans" (every span the record is in,
// outermost first), each span an object of "name" followed by its fields. A key that repeats
// within one object keeps its first value.
#pragma once

#include <chrono>
#include <string>

#include "logging/log.hpp"

namespace kestrune::logging {

std::string format_json_line(const Record& record);

}  // namespace kestrune::logging
