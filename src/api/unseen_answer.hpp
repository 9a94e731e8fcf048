// What an agent reads of the local API holds no character a reader of the page cannot see.
//
// Texts reach the plan by roads that take them as typed (the developer's page, git's commit
// messages and paths, an import), and the page shows what they show; an agent handed the same
// text must read no more. The layer rewrites a JSON answer's strings, member names included,
// without the characters `util::without_unseen_chars` takes out, and so the strings of a JSON
// document a string holds (an agent decodes those too); an answer that holds none, or is no JSON,
// is sent as it stands. Any thread.
#pragma once

#include <string>
#include <string_view>

#include "api/request.hpp"

namespace kestrune::api {

// `json_text` with every string of it read as the agent reads it (escapes decoded) and written
// again without unseen characters; the text itself when no string held one or it is no JSON.
std::string without_unseen_json_strings(std::string_view json_text);

// The layer for the routes agents read.
Outcome leave_out_unseen_chars(Request& request, const Next& next);

}  // namespace kestrune::api
