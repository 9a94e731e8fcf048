#include "context_engine/topology/enclosing_spans.hpp"

namespace kestrune::context_engine::topology {

EnclosingSpanSweep::EnclosingSpanSweep(const std::vector<NamedSpan>& spans) : spans_(spans) {}

void EnclosingSpanSweep::pop() {
    open_.pop_back();
    names_.pop_back();
    joined_.resize(joined_lengths_.back());
    joined_lengths_.pop_back();
}

void EnclosingSpanSweep::advance_to(std::size_t offset) {
    for (; next_ < spans_.size() && spans_[next_].start < offset; ++next_) {
        const NamedSpan& span = spans_[next_];
        // Blocks that closed before this one opened are done with: spans nest, so what stays on
        // the stack always holds the span above it.
        while (!open_.empty() && open_.back()->end <= span.start) pop();
        joined_lengths_.push_back(joined_.size());
        if (!joined_.empty()) joined_ += '/';
        joined_ += span.name;
        open_.push_back(&span);
        names_.push_back(span.name);
    }
    while (!open_.empty() && open_.back()->end <= offset) pop();
}

}  // namespace kestrune::context_engine::topology
