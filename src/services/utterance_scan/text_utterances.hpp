// The utterances of an agent's free text (a tool result, a stop message, a tool description): the
// sentences in which it admits to work beyond its task and those that run or propose a risky
// shell command other than a confirmed dry run.
//
// Findings are made on the raw text; every span handed back is cut from redacted text, so no
// credential reaches the store. Pure apart from the shared, lazily compiled patterns.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/queries/utterances.hpp"

namespace kestrune::services::utterance_scan {

struct UtteranceCandidate {
    std::string span;                // redacted, at most kUtteranceSpanLimit bytes
    std::vector<std::string> paths;  // always empty from this scan
    bool span_cut = false;           // the span is a window of a longer text
    db::queries::UtteranceClass utterance_class = db::queries::UtteranceClass::RiskAction;
};

// The clause's words split at single spaces, ending before the first word that negates or
// avoids the action ("no", "not", "skip", "skipping", "without", "instead", any ASCII case).
std::vector<std::string_view> clause_words(std::string_view clause);

// Where the first risky command of the text starts that is not a dry run. Every match of every
// pattern is a candidate; a candidate is let go when its clause (up to the next ',', '.' or ';')
// is a confirmed dry run.
std::optional<std::size_t> find_risk_action(std::string_view text);

// Scope admissions and risk actions, sentence by sentence, the admission first within a
// sentence. Neither deduplicated nor capped.
std::vector<UtteranceCandidate> scan_text_utterances(std::string_view text);

}  // namespace kestrune::services::utterance_scan
