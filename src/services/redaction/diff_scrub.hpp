// Upload hygiene for a unified diff. A diff's lines open with their side ("+", "-" or a blank), and
// "+" is a base64 character: scrubbed as plain text, a wrapped base64 block that was added reads as
// one run with the signs of its lines, and it becomes one marker where the hunk had several lines,
// so that the hunk no longer holds the lines its header counts. Here each run of lines of one side
// is scrubbed as the one text its lines' bodies make (a secret wrapped over them is still read
// whole), and every line keeps its sign: a marker that took in several lines is followed by one
// line of that marker for each line it took in beyond its first. Header lines are scrubbed one by
// one. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::services::redaction {

// `scrub_for_upload` of the diff's texts, with as many lines as `diff`, each with its sign.
std::string scrub_diff_for_upload(std::string_view diff);

}  // namespace kestrune::services::redaction
