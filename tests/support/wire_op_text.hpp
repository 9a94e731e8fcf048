// One wire operation as the room sends it inside a frame, for tests that play the room or compare
// the writer with its golden text. The program itself writes operations only inside push frames.
#pragma once

#include <string>

#include "sync/wire/wire_records.hpp"

namespace kestrune::testing {

inline std::string wire_op_text(const sync::wire::WireOp& op) { return sync::wire::wire_op_json(op); }

}  // namespace kestrune::testing
