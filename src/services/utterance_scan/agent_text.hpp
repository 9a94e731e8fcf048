// What every text an agent writes into the plan passes before it is stored: texts that later
// agents are handed as instructions (decisions, tasks, comments, reports, work intents) refuse the
// characters that would hide or reorder what they say, and every such text is stored redacted as
// the agent's prompts and commands are. A developer's own text through the page is neither.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::services::utterance_scan {

// Every CR LF becomes LF, then every remaining CR is removed.
std::string normalize_line_endings(std::string_view text);

// Invalid "<member> contains a disallowed character U+E0049" for the first character a reader
// cannot see where it stands (util/unseen_chars.hpp: controls other than tab and LF, the bidi
// class, the line and paragraph separators, the tag block, the invisible format and other
// default-ignorable characters where their script does not shape by them, noncharacters, private
// use and unassigned code points), run after `normalize_line_endings`.
Result<void> check_agent_text(std::string_view member, std::string_view text);

// The text as stored: `redact_utterance` of it.
std::string redact_agent_text(std::string_view text);

// The whole pass in place, as the text is stored: line endings normalised, refused as
// `check_agent_text` refuses, then redacted.
Result<void> take_agent_text(std::string_view member, std::string& text);

// The pass for a member that holds a JSON document (a tech stack, a list of constraints): each
// string in it, member names included, is normalised, checked (the error names `member`) and
// redacted, since an escape in the document may spell any character and every string is read
// back decoded. The document's text is kept as sent unless a string changed, and then written
// again whole. A text that is no JSON document takes the plain pass.
Result<void> take_agent_json_text(std::string_view member, std::string& text);

// One member of a record an agent writes: its name in errors, its text (null when the request
// leaves it out) and whether it holds a JSON document.
struct AgentMember {
    std::string_view name;
    std::string* text = nullptr;
    bool json = false;
};
// The pass over each given member in order; the first refusal is the answer.
Result<void> take_agent_texts(std::initializer_list<AgentMember> members);
// The member's text inside an optional, or null when absent.
inline std::string* present(std::optional<std::string>& text) { return text ? &*text : nullptr; }

}  // namespace kestrune::services::utterance_scan
