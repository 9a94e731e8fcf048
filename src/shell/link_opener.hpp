// Opening a link outside the window: the desktop's opener program gets the address as its one
// argument (started directly, never through a shell) and opens it with the user's default
// application for its kind.
//
// Only http, https and mailto addresses are opened. An address with a control character (C0,
// DEL or C1), one that is not UTF-8, and one that begins with "-" (which the opener would read as
// an option) are refused before anything starts. The opener is "xdg-open" unless the setting
// KESTRUNE_OPENER names another program (tests point it at a recorder). Opening returns once the
// opener has started; an opener that then fails is logged, since the page has moved on by then.
#pragma once

#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::shell {

inline constexpr std::string_view kOpenerSetting = "KESTRUNE_OPENER";
inline constexpr std::string_view kDefaultOpener = "xdg-open";

// Nothing when the address may be opened, else the refusal (`invalid`).
Result<void> check_link(std::string_view url);

// Checks the address and starts the opener on it; the refusal, or the start failure
// (`unavailable`).
Result<void> open_link(std::string_view url);

}  // namespace kestrune::shell
