// A process-wide slot for one lazily compiled pattern of the risk scan. The first successful
// compile is kept for the life of the process and read without locks; a compile that fails is
// logged and tried again at the next use, so a cell never stays empty for a transient reason.
#pragma once

#include <atomic>
#include <string_view>

#include "util/regex.hpp"

namespace kestrune::services::risk {

inline constexpr std::string_view kRulesLogTarget = "kestrune_lib::services::risk_scan::rules";

class PatternCell {
public:
    PatternCell() = default;
    PatternCell(const PatternCell&) = delete;
    PatternCell& operator=(const PatternCell&) = delete;
    ~PatternCell() { delete regex_.load(std::memory_order_acquire); }

private:
    friend const util::Regex* compiled_risk_pattern(PatternCell& cell, std::string_view pattern);
    std::atomic<const util::Regex*> regex_{nullptr};
};

// The cell's expression, compiling `pattern` (case-sensitive, Unicode) when the cell is empty.
// Null when it does not compile: logged at ERROR "risk scan pattern does not compile" with the
// fields `pattern` and `error`. When two threads compile at once the first stored copy wins.
const util::Regex* compiled_risk_pattern(PatternCell& cell, std::string_view pattern);

}  // namespace kestrune::services::risk
