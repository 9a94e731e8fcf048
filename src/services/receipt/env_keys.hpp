// Variable names of a dotenv text, read one at a time.
#pragma once

#include <optional>
#include <string_view>

namespace kestrune::services::receipt {

// The next variable name of the dotenv text `rest`, consuming it line by line from the front;
// none once `rest` is used up. A line ends at '\n' (a trailing '\r' is dropped). Blank lines,
// comment lines (beginning with '#' once trimmed) and lines without '=' name nothing; any other
// line names its text before the first '=', trimmed of white space, which may be empty and keeps
// an "export " prefix as written. The name views `rest`'s text.
std::optional<std::string_view> next_env_key(std::string_view& rest);

}  // namespace kestrune::services::receipt
