// The project and plan groups of the internal set: projects with their related projects, phases,
// tasks with their order and comments, the active ticket and work intents, task reports,
// decisions, a project's architecture text and the project vocabulary.
//
// Each function returns one resource group with its routes in table order; the internal set
// merges them in its own group order (api/routes.cpp) and puts the local-token check on them.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::routes {

// Projects, then the related-project routes: the add and remove routes carry the UI-capability check, the
// GET on the POST's path does not.
Router project_routes();
Router phase_routes();
Router task_routes();
Router active_ticket_routes();  // with the work intents
Router task_report_routes();
Router decision_routes();
Router architecture_routes();
Router taxonomy_routes();

}  // namespace kestrune::api::routes
