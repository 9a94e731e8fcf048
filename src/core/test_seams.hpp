// Whether this build carries the seams that tests and measurements use to hold or drive the
// program from outside (a hold on the change consumer, a script run in the window's page). The test
// build carries them; the program as it ships does not read their settings at all.
#pragma once

namespace kestrune::core {

bool test_seams_built();

}  // namespace kestrune::core
