/*
 * Compiles one fixed pattern under the given per-byte step allowance and moves the finished regex
 * out to the caller, throwing when compilation fails.
 */
#include "context_engine/topology/cached_regex.hpp"

#include <stdexcept>

namespace kestrune::context_engine::topology {

util::Regex compile_fixed_regex(std::string_view pattern, std::uint32_t match_steps_per_byte) {
    auto compiled = util::Regex::compile(pattern, {.match_steps_per_byte = match_steps_per_byte});
    if (!compiled) throw std::logic_error("valid regex");
    return std::move(*compiled);
}

}  // namespace kestrune::context_engine::topology
