// The standard-error line form: one human-readable line per record, ending in "\n".
//
// "<timestamp> <LEVEL> <span>{k=v}:<span>: <target>: <message> k=v …". String field values are
// quoted. In every text of the record (message, target, span names, keys and values) control
// characters are escaped ("\n", "\r", "\t", else "\u{1b}" style, C1 included) and each
// ill-formed UTF-8 sequence shows as U+FFFD, so one record is always one line and no record can
// drive the terminal. With `colour`, ANSI colours (the only escape bytes written) mark the level,
// dim the timestamp and target and embolden span names.
#pragma once

#include <string>

#include "logging/log.hpp"

namespace kestrune::logging {

std::string format_text_line(const Record& record, bool colour);

}  // namespace kestrune::logging
