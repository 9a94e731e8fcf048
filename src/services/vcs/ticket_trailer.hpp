// The `Kestrune-Ticket` trailer of commit messages: the line by which whoever commits work for a
// ticket names the ticket (agents are told to end their commit messages with it). Change stamping
// attributes a commit's records to the tasks its trailers name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrune::services::vcs {

// The values of every trailer line of `message`, in order. A trailer line is, on a line of its
// own: blanks (spaces, tabs), "Kestrune-Ticket" in any ASCII letter case, blanks, ':', blanks, a
// value without white space, blanks and an optional carriage return. A line with anything else
// after the value is no trailer.
std::vector<std::string> ticket_trailer_values(std::string_view message);

}  // namespace kestrune::services::vcs
