// The standard-error line form: one human-readable line per record, ending in "\n".
//
// "<timestamp> <LEVEL> <span>{k=v}:<span>: <target>: <message> k=v …". String field values are
// quoted and escaped and control characters in the message are escaped, so one record is always
// one line. With `colour`, ANSI colours mark the level, dim the timestamp and target and embolden
// span names.
#pragma once

#include <string>

#include "logging/log.hpp"

namespace kestrune::logging {

std::string format_text_line(const Record& record, bool colour);

}  // namespace kestrune::logging
