// The recorder script template, already joined into one line, with its ten placeholders
// (@O@ @N@ @S@ @C@ @P@ @A@ @E@ @R@ @K@ @H@) still in place. Built once; safe to call from any thread.
#pragma once

#include <string>

namespace kestrune::integrations::recorder {

const std::string& recorder_template();

}  // namespace kestrune::integrations::recorder
