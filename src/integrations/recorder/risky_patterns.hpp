// The nine risky-command patterns and their labels, in their fixed order. The index of an entry is
// its identity: the confirmation hook's answer names the label of the first pattern that matched,
// and the program's own shell risk scan uses the same texts in the same order, so texts, labels
// and order never change.
//
// The patterns are written without backslashes (so they fit a hook command) and are matched
// case-insensitively; inside a character class `.-9` is the range from '.' to '9'.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace kestrune::integrations::recorder {

struct RiskyPattern {
    std::string_view pattern;
    std::string_view label;
};

inline constexpr std::array<RiskyPattern, 9> kRiskyPatterns = {{
    {"[^A-Za-z0-9_]migrat[^;&|]*(deploy|--remote|prod)([^A-Za-z_.-9-]|[.])", "migration against production"},
    {"wrangler[^;&|]*[ ]deploy[^A-Za-z0-9_]", "wrangler deploy"},
    {"vercel[^;&|]*[ ]--prod[^A-Za-z0-9_]", "vercel --prod"},
    {"[^A-Za-z0-9_]npm[ ]+publish[^A-Za-z0-9_-]", "npm publish"},
    {"git[^;&|]*[ ]push[^;&|]*[ ](-f|--force)[^A-Za-z0-9_-]", "git force push"},
    {"git[^;&|]*[ ]push[^;&|]*[ ][+][A-Za-z_.-9-]+", "git force push by refspec"},
    {"terraform[^;&|]*[ ]apply[^A-Za-z0-9_]", "terraform apply"},
    {"DROP[ ]+(TABLE|DATABASE)[^A-Za-z0-9_]", "DROP TABLE or DATABASE"},
    {"rm[ ]+(-[A-Za-z-]*[ ]+)*-[A-Za-z]*r[A-Za-z]*[ ]+(-[A-Za-z-]*[ ]+)*([/]|~)", "recursive rm from / or ~"},
}};

}  // namespace kestrune::integrations::recorder
