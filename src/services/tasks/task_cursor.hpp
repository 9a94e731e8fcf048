// The cursor of a phase's task pages. A page hands out its last task's full sort key
// "<task_order>|<created_at>|<id>", so tasks sharing an order are never skipped at a page boundary.
// A bare decimal order (what older clients hold) is still read: the page then starts after every
// task of that order. Any other text is one no page handed out: refused (invalid "invalid cursor in
// `after`: not one this list handed out").
#pragma once

#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "db/queries/tasks.hpp"

namespace kestrune::services::tasks {

std::string encode_task_cursor(const db::queries::Task& last);

Result<db::queries::TaskPageKey> decode_task_cursor(std::string_view cursor);

}  // namespace kestrune::services::tasks
