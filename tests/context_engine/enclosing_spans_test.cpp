#include "context_engine/topology/enclosing_spans.hpp"

#include <gtest/gtest.h>

namespace kestrune::context_engine::topology {
namespace enclosing_spans_test {
namespace {

// The names of the spans that hold `offset` strictly inside (start < offset < end), in list order:
// what the sweep must answer, found the slow way.
std::vector<std::string> enclosing_span_names(const std::vector<NamedSpan>& spans, std::size_t offset) {
    std::vector<std::string> names;
    for (const NamedSpan& span : spans) {
        if (span.start < offset && offset < span.end) names.push_back(span.name);
    }
    return names;
}

// The sweep answers what the span list answers, at every offset of a text with nested,
// neighbouring and unclosed blocks.
TEST(EnclosingSpanSweepTest, AgreesWithTheSpanListAtEveryOffset) {
    const std::string text =
        "mod a { mod b { x } mod c { mod d { y } } z }\nmod e { }\nfn f() { mod g { } }\nmod h { mod i {";
    const LexedSource lexed = lex_rust(text);
    const std::vector<NamedSpan> spans = inline_mod_spans(lexed);
    ASSERT_EQ(spans.size(), 8u);
    EnclosingSpanSweep sweep(spans);
    for (std::size_t offset = 0; offset <= text.size(); ++offset) {
        sweep.advance_to(offset);
        const std::vector<std::string> expected = enclosing_span_names(spans, offset);
        const std::vector<std::string> names(sweep.names().begin(), sweep.names().end());
        ASSERT_EQ(names, expected) << "at " << offset;
        std::string joined;
        for (const auto& name : expected) joined += (joined.empty() ? "" : "/") + name;
        ASSERT_EQ(sweep.joined_with_slashes(), joined) << "at " << offset;
        for (std::size_t count = 0; count <= expected.size(); ++count) {
            std::size_t bytes = 0;
            for (std::size_t i = 0; i < count; ++i) bytes += expected[i].size();
            ASSERT_EQ(sweep.name_bytes(count), bytes) << "at " << offset;
        }
    }
}

}  // namespace
}  // namespace enclosing_spans_test
}  // namespace kestrune::context_engine::topology
