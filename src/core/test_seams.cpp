#include "core/test_seams.hpp"

namespace kestrune::core {

// Set by the build for this file alone: 1 in the test build, 0 in the program as it ships.
bool test_seams_built() { return KESTRUNE_TEST_SEAMS != 0; }

}  // namespace kestrune::core
