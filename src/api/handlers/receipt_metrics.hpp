// GET /receipts/metrics?project_id=P (internal set): the project's receipt figures, computed afresh
// under one hold of the main lock. An unknown project is 404 "project not found: P".
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint receipt_metrics_endpoint();

}  // namespace kestrune::api::handlers
