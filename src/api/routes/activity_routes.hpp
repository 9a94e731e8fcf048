// The activity group of the internal set: the reads behind the page's Activity panel.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::routes {

Router activity_routes();

}  // namespace kestrune::api::routes
