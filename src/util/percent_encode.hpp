// RFC 3986 percent-encoding of everything but the unreserved characters (A-Z a-z 0-9 - . _ ~), for
// one path segment or one query value: the text can then neither add a segment nor end the path.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::util {

std::string percent_encode(std::string_view text);

}  // namespace kestrune::util
