// Compiled alone, so that only this file depends on the build's release host.
#include "app/builtin_config.hpp"

#ifndef KESTRUNE_RELEASE_HOST
#define KESTRUNE_RELEASE_HOST ""
#endif

namespace kestrune::app {

std::string_view release_feed_host() { return KESTRUNE_RELEASE_HOST; }

}  // namespace kestrune::app
