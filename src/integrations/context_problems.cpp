#include "integrations/context_problems.hpp"

#include <utility>

namespace kestrune::integrations {
namespace {
thread_local std::optional<std::vector<ContextProblem>> t_problems;
}  // namespace

void record_context_problem(std::string message, std::string file) {
    if (t_problems) t_problems->push_back(ContextProblem{std::move(message), std::move(file)});
}

ContextProblemCollector::ContextProblemCollector()
    : previous_(std::exchange(t_problems, std::vector<ContextProblem>())) {}

ContextProblemCollector::~ContextProblemCollector() { t_problems = std::move(previous_); }

std::vector<ContextProblem> ContextProblemCollector::take() { return std::exchange(*t_problems, {}); }

}  // namespace kestrune::integrations
