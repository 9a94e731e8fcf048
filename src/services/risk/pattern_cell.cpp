/*
 * Fills a pattern cell on first use and then hands out its expression without a lock; racing
 * threads may each compile, but one result is kept.
 */
#include "services/risk/pattern_cell.hpp"

#include <memory>
#include <string>

#include "logging/log.hpp"

namespace kestrune::services::risk {

const util::Regex* compiled_risk_pattern(PatternCell& cell, std::string_view pattern) {
    if (const auto* ready = cell.regex_.load(std::memory_order_acquire)) return ready;
    auto compiled = util::Regex::compile(pattern);
    if (!compiled) {
        logging::error(kRulesLogTarget, "risk scan pattern does not compile",
                       {{"pattern", std::string(pattern)}, {"error", compiled.error().to_string()}});
        return nullptr;
    }
    auto fresh = std::make_unique<const util::Regex>(std::move(*compiled));
    const util::Regex* expected = nullptr;
    // The cell takes ownership through release(). On a lost race, `expected` has received the
    // stored pointer and `fresh` frees the spare copy.
    if (cell.regex_.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel)) return fresh.release();
    return expected;
}

}  // namespace kestrune::services::risk
