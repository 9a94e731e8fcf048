// The MCP server child's output, turned into the program's own log records.
//
// Every line the child writes lands in the program's log under the target `kestrune::sidecar`.
// A standard-error line that is exactly one JSON object with string "message" and "level" is the
// child's structured record: its level and message are kept, a few well-known members become
// fields, the rest travel as one compact JSON text, and a failed tool call is a WARN when its code
// is an expected refusal, else an ERROR grouped for crash reports by target, tool and code. Any
// other line is a DEBUG record with its stream. Holds no state and takes no lock; call it from
// the thread that reads the child's output, one line at a time.
#pragma once

#include <string_view>

namespace kestrune::sidecar {

enum class OutputStream { Stdout, Stderr };

inline constexpr std::string_view kSidecarLogTarget = "kestrune::sidecar";

// `line` is the raw bytes of one line (a trailing line end is harmless); invalid UTF-8 becomes U+FFFD.
void log_sidecar_line(std::string_view line, OutputStream stream);

}  // namespace kestrune::sidecar
