// RFC 3986 percent-encoding of everything but the unreserved characters (A-Z a-z 0-9 - . _ ~),
// for one path segment or one query value: a "/" or "?" in the text can never split or end the
// segment it is put into.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::util {

std::string percent_encode(std::string_view text);

}  // namespace kestrune::util
