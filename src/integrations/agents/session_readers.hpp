// The session-start readers of GitHub Copilot and Antigravity: fixed `node -e` scripts that print
// the project digest (from the agent's session-start envelope under `.kestrune/hooks/`) into a new
// session, with the sentence that hands the agent its Kestrune session id when the input carries
// a plain one. They take no placeholders: the project folder comes from the hook input, so the
// command text never changes with the project. Both exit 0 on every error and answer within a
// second even when their input never ends.
#pragma once

#include <string>

namespace kestrune::integrations::agents {

// Copilot: walks up from the input's `cwd` (at most 32 folders, stopping at a `.git` entry) to
// `copilot-session-start.json`; prints {"additionalContext": …} or nothing. A sub-agent's session
// (non-empty `parentAgentId`) gets the digest without the id sentence.
const std::string& copilot_session_reader_command();

// Antigravity: reads `antigravity-session-start.json` under the input's `cwd` (else the first of
// `workspacePaths`); prints {"injectSteps":[{"systemMessage":{"systemMessage": …}}]}, or `{}`.
const std::string& antigravity_session_reader_command();

}  // namespace kestrune::integrations::agents
