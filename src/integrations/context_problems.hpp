// Context files an agent's connect could not bring up to date (rules, instructions, envelopes).
// Such a problem never fails the connect; the connect records it here, and a caller that wants to
// show it (re-synchronisation, a Gemini CLI install) opens a collector around the call on its own
// thread and takes what was recorded. Outside an open collector a record is dropped.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::integrations {

struct ContextProblem {
    std::string message;  // "<file> was left as it is: <reason>. <remedy>"
    std::string file;     // relative to the project root, "/" separators
};

// Appends to the calling thread's open collector, if there is one.
void record_context_problem(std::string message, std::string file);

// Opening one hides the thread's previous collector until this one goes.
class ContextProblemCollector {
public:
    ContextProblemCollector();
    ~ContextProblemCollector();
    ContextProblemCollector(const ContextProblemCollector&) = delete;
    ContextProblemCollector& operator=(const ContextProblemCollector&) = delete;

    // The problems recorded so far; the collector stays open and empty.
    std::vector<ContextProblem> take();

private:
    std::optional<std::vector<ContextProblem>> previous_;
};

}  // namespace kestrune::integrations
