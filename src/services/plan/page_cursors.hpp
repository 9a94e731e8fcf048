// The cursors that pages of phases and decisions hand out as `next_cursor` and take back as
// `after`.
//
// A cursor names the last row of a page by its whole sort key with the tie-breakers, so rows that
// share an order or a creation time are never skipped at a page boundary:
//     phases     "<phase_order>|<created_at>|<id>"
//     decisions  "<created_at>|<id>"
// Older clients' cursors are still read: for phases a bare order (a signed 64-bit decimal), for
// decisions a bare creation time. A phase cursor of neither form is one no page handed out:
// refused (invalid "invalid cursor in `after`: not one this list handed out"), so that a client holding
// garbage is told so instead of being sent back to the first page for ever.
#pragma once

#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "db/queries/decisions.hpp"
#include "db/queries/phases.hpp"

namespace kestrune::services::plan {

std::string phase_cursor(const db::queries::Phase& last);
Result<db::queries::PhasePageStart> read_phase_cursor(std::string_view after);

std::string decision_cursor(const db::queries::Decision& last);
db::queries::DecisionPageStart read_decision_cursor(std::string_view after);

}  // namespace kestrune::services::plan
