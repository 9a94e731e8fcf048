// Which records the logging pipeline keeps: a lowest kept level per target prefix.
//
// A directive names a target prefix and a level ("kestrune_lib::db=debug") or is a bare level
// ("warn"); a directive's rule applies to every target that begins with its text, and the longest
// matching prefix wins. Targets no directive matches fall back to the bare level, or ERROR when
// there is none. "off" keeps nothing. Immutable after construction; safe to share between threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "logging/log.hpp"

namespace kestrune::logging {

// The variable whose directives replace the default filter entirely.
inline constexpr std::string_view kFilterVariable = "KESTRUNE_LOG";
// Our HTTP layer's request-log and CORS records; kept at INFO by the default filter.
inline constexpr std::string_view kHttpMiddlewareTarget = "kestrune_lib::api::request_log";

class Filter {
public:
    // INFO for targets beginning "kestrune" and for the HTTP middleware, WARN for everything else.
    static Filter default_filter();
    // Comma-separated directives; none when any non-empty directive does not parse.
    static std::optional<Filter> parse(std::string_view directives);
    // The directives of `kFilterVariable` when set, valid UTF-8 and parsing completely, else the default.
    static Filter from_env();

    bool enabled(Level level, std::string_view target) const;
    // The most verbose level any target can reach (0 when everything is off).
    int max_level() const { return max_level_; }

private:
    struct Rule {
        std::string prefix;
        int max_level;  // records with level <= this pass; 0 keeps nothing
    };
    Filter(std::vector<Rule> rules, int fallback);

    std::vector<Rule> rules_;  // longest prefix first
    int fallback_;
    int max_level_;
};

// "trace", "debug", "info", "warn"/"warning", "error", "off" (any case), or "1"-"5"/"0": the
// lowest kept level as a number (0 = off). None for anything else.
std::optional<int> parse_level_filter(std::string_view text);

}  // namespace kestrune::logging
