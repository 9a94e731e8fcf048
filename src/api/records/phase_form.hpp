// The JSON form of a phase, as the phase routes and pages of phases answer it: thirteen members
// in field order, none optional. The JSON-array columns (deliverables, dependencies, path_globs)
// stay strings holding the stored text.
#pragma once

#include "db/queries/phases.hpp"

namespace kestrune::util::json {
class Writer;
}

namespace kestrune::api::records {

// The row as the phase readers give it.
using Phase = db::queries::Phase;

void serialize_phase(util::json::Writer& writer, const Phase& phase);

}  // namespace kestrune::api::records
