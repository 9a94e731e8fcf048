// Kept only for the tests not yet moved to tests/support/isolated_home.hpp; remove once none
// includes it.
#pragma once

#include "support/isolated_home.hpp"

namespace kestrune::test {

using TempHome = testing::IsolatedHome;
using ScopedEnv = testing::ScopedEnv;

}  // namespace kestrune::test
