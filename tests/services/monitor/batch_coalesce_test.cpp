// Folding a debounced batch to one event per file: which sequences fold, which are kept as they
// came, and that the kept events stay in batch order.
#include "services/monitor/batch_coalesce.hpp"

#include <gtest/gtest.h>

namespace kestrune::services::monitor {
namespace {

using platform::FsEvent;
using platform::FsEventKind;

// "add a" creates a, "mod a" writes it, "meta a" changes its mode, "del a" removes it,
// "mv a b" renames a to b.
FsEvent event_of(const std::string& text) {
    const auto space = text.find(' ');
    const auto kind = text.substr(0, space);
    std::string rest = text.substr(space + 1);
    FsEvent e{FsEventKind::ModifyData, {}};
    if (kind == "add") e.kind = FsEventKind::Create;
    if (kind == "meta") e.kind = FsEventKind::ModifyMetadata;
    if (kind == "del") e.kind = FsEventKind::Remove;
    if (kind == "mv") {
        e.kind = FsEventKind::Rename;
        const auto second = rest.find(' ');
        e.paths.push_back("/r/" + rest.substr(0, second));
        rest = rest.substr(second + 1);
    }
    e.paths.push_back("/r/" + rest);
    return e;
}

std::string text_of(const FsEvent& e) {
    static const char* kinds[] = {"add", "mod", "meta", "mv", "del"};
    std::string out = kinds[static_cast<int>(e.kind)];
    for (const auto& p : e.paths) out += " " + p.filename().string();
    return out;
}

TEST(CoalesceBatch, OneEventPerFileWithoutLosingDeletesOrRecreations) {
    struct Case {
        std::vector<std::string> in, out;
    };
    const Case cases[] = {
        // A new file reported as created, then written (often twice).
        {{"add a", "mod a", "mod a"}, {"add a"}},
        {{"mod a", "mod a"}, {"mod a"}},
        // Born and gone within the batch: nothing happened to the tree.
        {{"add a", "mod a", "del a"}, {}},
        // An existing file removed and made again, or edited then removed: both steps matter.
        {{"del a", "add a", "mod a"}, {"del a", "add a"}},
        {{"mod a", "del a"}, {"mod a", "del a"}},
        {{"add a", "del a", "add a"}, {"add a"}},
        // Metadata changes neither fold nor break a run.
        {{"add a", "meta a", "mod a"}, {"add a", "meta a"}},
        // Renames are never folded and end the runs of both paths.
        {{"add a", "mv a b", "mod b", "mod a"}, {"add a", "mv a b", "mod b", "mod a"}},
        // Other files keep their place in the batch.
        {{"add a", "add b", "mod a", "mod b", "del c"}, {"add a", "add b", "del c"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        std::vector<FsEvent> batch;
        std::string trace;
        for (const auto& t : c.in) {
            batch.push_back(event_of(t));
            trace += t + "; ";
        }
        SCOPED_TRACE(trace);
        std::vector<std::string> got;
        for (const auto& kept : coalesce_batch(std::move(batch))) got.push_back(text_of(kept));
        EXPECT_EQ(got, c.out);
    }
}

}  // namespace
}  // namespace kestrune::services::monitor
