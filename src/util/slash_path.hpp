// The one slash normalisation of stored and compared paths: every '\' read as '/', nothing else
// changed (no trimming, case folding or dot-segment removal). Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::util {

std::string slash_path(std::string_view path);

}  // namespace kestrune::util
