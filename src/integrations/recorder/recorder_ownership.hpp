// Whose hook definition is this: the commands inside a hook value found in an agent's file, and
// whether Kestrune wrote it (every command is one of its `node -e "/*kestrune-hook*/…"` commands
// and the value has the plain shape Kestrune writes), it is the developer's, or both are mixed.
// Read on `OrderedJson`, so that repeated keys are all seen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "integrations/ordered_json.hpp"

namespace kestrune::integrations::recorder {

// Every `command` text in the value, depth first in file order (a `command` text is not looked
// into; any other member is).
std::vector<std::string> collect_hook_commands(const OrderedJson& value);

enum class RecorderOwnership : std::uint8_t {
    Foreign,  // no command, or none of Kestrune's
    Mixed,    // some commands are Kestrune's, or all are but the value's shape is not its own
    Owned,    // an object whose members (but `enabled`) are non-empty lists of hook entries, all Kestrune's
};

RecorderOwnership recorder_ownership(const OrderedJson& definition);

}  // namespace kestrune::integrations::recorder
