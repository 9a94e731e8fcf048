// GET /receipts?project_id=P[&awaiting=true|&no_evidence=true|&quiet=true] (internal set): the
// project's newest receipt per ticket in one selection, {"receipts": [view, …]}, newest first.
// Without a flag: the ones waiting for the developer. A flag given as false, or quiet with another
// flag, is 400 before the project is looked at; an unknown project is 404.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint list_receipts_endpoint();

}  // namespace kestrune::api::handlers
