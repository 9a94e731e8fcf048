/*
 * Links each thread's open tallies through `outer_`, so they must end in reverse order of
 * construction, on the thread that made them.
 */
#include "context_engine/topology/walk_regex_give_ups.hpp"

namespace kestrune::context_engine::topology {

namespace {

thread_local RegexGiveUpTally* t_open_tally = nullptr;

}  // namespace

RegexGiveUpTally::RegexGiveUpTally() : outer_(t_open_tally) { t_open_tally = this; }

RegexGiveUpTally::~RegexGiveUpTally() { t_open_tally = outer_; }

void note_regex_give_up(std::string_view source_path) {
    if (t_open_tally == nullptr) return;
    // The transparent comparator looks up the view directly; a string is built only for a new
    // path.
    if (!t_open_tally->paths_.contains(source_path)) t_open_tally->paths_.emplace(source_path);
}

}  // namespace kestrune::context_engine::topology
