#include "context_engine/topology/cached_regex.hpp"

#include <stdexcept>
#include <string>
#include <unordered_set>

namespace kestrune::context_engine::topology {
namespace {

std::unordered_set<std::string>& give_ups() {
    thread_local std::unordered_set<std::string> files;
    return files;
}

}  // namespace

util::Regex compile_fixed_regex(std::string_view pattern, std::uint32_t match_steps_per_byte) {
    auto compiled = util::Regex::compile(pattern, {.match_steps_per_byte = match_steps_per_byte});
    if (!compiled) throw std::logic_error("valid regex");
    return std::move(*compiled);
}

void note_regex_give_up(std::string_view path) { give_ups().emplace(path); }

std::size_t take_regex_give_ups() {
    const std::size_t count = give_ups().size();
    give_ups().clear();
    return count;
}

}  // namespace kestrune::context_engine::topology
