// POST /receipts/export?project_id=P[&include_packets=true] (internal set): writes the project's
// receipt export and answers {"path": "<file>", "count": <receipts>}; never the document itself.
// The project export goes into "<root>/.kestrune", the export with packets under the data folder.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint export_receipts_endpoint();

}  // namespace kestrune::api::handlers
