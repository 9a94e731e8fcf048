// Folding a debounced batch to one event per file: which sequences fold, which are kept as they
// came, that the kept events stay in batch order, and how a batch follows the one before it.
#include "services/monitor/batch_coalesce.hpp"

#include <algorithm>
#include <cstdint>

#include <gtest/gtest.h>

namespace kestrune::services::monitor {
namespace {

using namespace std::chrono_literals;
using platform::FsEvent;
using platform::FsEventKind;

const auto kEpoch = std::chrono::system_clock::time_point{} + 1000h;

// "add a" creates a, "mod a" writes it, "meta a" changes its mode, "del a" removes it,
// "mv a b" renames a to b, "mvdir a b" renames the folder a; "@<n>" at the end: read n ms in.
FsEvent event_of(std::string text) {
    FsEvent e{FsEventKind::ModifyData, {}};
    if (const auto at = text.find(" @"); at != std::string::npos) {
        e.read_at = kEpoch + std::chrono::milliseconds(std::stoi(text.substr(at + 2)));
        text = text.substr(0, at);
    }
    const auto space = text.find(' ');
    const auto kind = text.substr(0, space);
    std::string rest = text.substr(space + 1);
    if (kind == "add") e.kind = FsEventKind::Create;
    if (kind == "meta") e.kind = FsEventKind::ModifyMetadata;
    if (kind == "del") e.kind = FsEventKind::Remove;
    if (kind == "mv" || kind == "mvdir") {
        e.kind = FsEventKind::Rename;
        e.is_dir = kind == "mvdir";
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
    if (e.is_dir) out += "dir";
    for (const auto& p : e.paths) out += " " + p.filename().string();
    return out;
}

std::vector<std::string> fold(BatchCoalescer& coalescer, const std::vector<std::string>& batch) {
    std::vector<FsEvent> events;
    for (const auto& t : batch) events.push_back(event_of(t));
    std::vector<std::string> got;
    for (const auto& kept : coalescer.fold(std::move(events))) got.push_back(text_of(kept));
    return got;
}

std::string trace_of(const std::vector<std::vector<std::string>>& batches) {
    std::string trace;
    for (const auto& batch : batches) {
        for (const auto& t : batch) trace += t + "; ";
        trace += "| ";
    }
    return trace;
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
        // An existing file removed and made again (git checkout replaces it so) is one change of
        // its content; edited then removed, both steps matter.
        {{"del a", "add a", "mod a"}, {"mod a"}},
        {{"add b", "del a", "add a", "mod a", "mod b"}, {"add b", "mod a"}},
        {{"mod a", "del a"}, {"mod a", "del a"}},
        {{"add a", "del a", "add a"}, {"add a"}},
        // Metadata changes neither fold nor break a run.
        {{"add a", "meta a", "mod a"}, {"add a", "meta a"}},
        // Renames of files that were there before the batch are never folded and end the runs of
        // both paths.
        {{"mod a", "mv a b", "mod b", "mod a"}, {"mod a", "mv a b", "mod b", "mod a"}},
        {{"mv a b", "mv b c", "del c"}, {"mv a b", "mv b c", "del c"}},
        // Renamed back to a name it had in the batch: the renames since leave nothing, however
        // often; anything else of a name it passed through keeps them.
        {{"mv a b", "mv b a"}, {}},
        {{"mv a b", "mv b a", "mv a b", "mv b a", "mv a b"}, {"mv a b"}},
        {{"mv a b", "mv b c", "mv c a", "mv a b", "mv b c"}, {"mv a b", "mv b c"}},
        {{"mv a b", "mv b c", "mv c b"}, {"mv a b"}},
        {{"mv a b", "mod b", "mv b a"}, {"mv a b", "mod b", "mv b a"}},
        {{"mv a b", "add a", "mv b a"}, {"mv a b", "add a", "mv b a"}},
        {{"mv a b", "mv b c", "add b", "mv c b"}, {"mv a b", "mv b c", "add b", "mv c b"}},
        {{"mvdir a b", "mvdir b a"}, {"mvdir a b", "mvdir b a"}},
        // Other files keep their place in the batch.
        {{"add a", "add b", "mod a", "mod b", "del c"}, {"add a", "add b", "del c"}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(trace_of({c.in}));
        BatchCoalescer coalescer(100ms);
        EXPECT_EQ(fold(coalescer, c.in), c.out);
    }
}

TEST(CoalesceBatch, AFileWrittenAndRenamedIntoPlaceIsTheTargetsOwnChange) {
    struct Case {
        std::vector<std::string> in, out;
    };
    const Case cases[] = {
        // The program's own atomic write: a temporary file, written, its mode set, renamed over the
        // target. The temporary name leaves only its metadata event, which no filter records.
        {{"add .tmpX1", "mod .tmpX1", "meta .tmpX1", "mv .tmpX1 notes.md"}, {"meta .tmpX1", "mod notes.md"}},
        {{"add t", "mv t a", "mod a"}, {"mod a"}},
        // The target removed first: replaced, one change of it. Renamed away first: the write made it.
        {{"del a", "add t", "mod t", "mv t a"}, {"mod a"}},
        {{"mv a b", "add t", "mv t a"}, {"mv a b", "add a"}},
        // The target made or written earlier in the batch: still one event for it.
        {{"add a", "add t", "mv t a"}, {"add a"}},
        {{"mod a", "add t", "mv t a"}, {"mod a"}},
        // Replaced, then deleted: both kept, as for any other write.
        {{"add t", "mv t a", "del a"}, {"mod a", "del a"}},
        // A folder is never a temporary file.
        {{"add d", "mvdir d e"}, {"add d", "mvdir d e"}},
        // The two names exchanged (the target's file displaced onto the temporary name, to be
        // looked at), then the displaced file removed: one change of the target.
        {{"add t", "mod t", "mv t a", "mv a t", "del t"}, {"mod a"}},
        // The displaced file put back in place by a second exchange: still one change of the target.
        {{"add t", "mv t a", "mv a t", "mv t a", "mv a t", "del t"}, {"mod a"}},
        // The batch ends before the displaced file is removed: it is a file made in the batch.
        {{"add t", "mv t a", "mv a t"}, {"mod a", "add t"}},
        // Only the same call moves the target onto the temporary name: a later rename is the tree's.
        {{"add t", "mv t a", "mod a", "mv a t"}, {"mod a", "mv a t"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(trace_of({c.in}));
        BatchCoalescer coalescer(100ms);
        EXPECT_EQ(fold(coalescer, c.in), c.out);
    }
}

TEST(CoalesceBatch, AWriteSplitFromItsCreateByTheBatchLimitGivesNoSecondEvent) {
    struct Case {
        std::vector<std::vector<std::string>> batches;
        std::vector<std::string> last_out;  // what the last batch gives
    };
    const Case cases[] = {
        // The tail of the write that created the file, within the quiet period.
        {{{"add a @0"}, {"mod a @40"}}, {}},
        {{{"add a @0", "mod a @30"}, {"mod a @120", "mod a @125"}}, {}},
        {{{"add a @0"}, {"meta a @20", "mod a @40"}}, {"meta a"}},
        // A write after the quiet period, or a file that was not new, is a change of its own.
        {{{"add a @0"}, {"mod a @150"}}, {"mod a"}},
        {{{"mod a @0"}, {"mod a @40"}}, {"mod a"}},
        {{{"add a @0"}, {"add b @10", "mod a @40"}}, {"add b"}},
        // Only the write's tail folds: whatever else follows is kept.
        {{{"add a @0"}, {"mod a @40", "del a @50"}}, {"del a"}},
        {{{"add a @0"}, {"del a @40", "add a @45"}}, {"mod a"}},
        // Only the batch right after counts: a file written without pause gets its later writes.
        {{{"add a @0"}, {"mod a @40"}, {"mod a @80"}}, {"mod a"}},
        // A dropped batch breaks the chain (see `forget` below).
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(trace_of(c.batches));
        BatchCoalescer coalescer(100ms);
        std::vector<std::string> got;
        for (const auto& batch : c.batches) got = fold(coalescer, batch);
        EXPECT_EQ(got, c.last_out);
    }
    BatchCoalescer coalescer(100ms);
    fold(coalescer, {"add a @0"});
    coalescer.forget();
    EXPECT_EQ(fold(coalescer, {"mod a @40"}), std::vector<std::string>{"mod a"});
}

// Each kept event carries the number of the last event of its file (events are numbered in the
// order read): the consumer takes content written by a later-numbered event for a later write's. A
// `touch` or `chmod` heard after the write sets the file's times without a later write, so it counts
// too; another file's events say nothing.
TEST(CoalesceBatch, AKeptEventSaysWhenTheLastEventOfItsFileWasHeard) {
    struct Case {
        std::vector<std::string> batch;  // numbered from 1
        std::uint64_t heard_seq;  // of the first kept event
    };
    const Case cases[] = {
        {{"mod a"}, 1},
        {{"add a", "mod a", "mod a"}, 3},
        {{"del a", "add a", "mod a"}, 3},
        {{"mod a", "meta a"}, 2},
        {{"mod a", "mod b", "meta b"}, 1},
        {{"add t", "mod t", "mv t a"}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.batch));
        BatchCoalescer coalescer(50ms);
        std::vector<FsEvent> events;
        for (const auto& t : c.batch) {
            events.push_back(event_of(t));
            events.back().seq = events.size();
        }
        const auto kept = coalescer.fold(std::move(events));
        ASSERT_FALSE(kept.empty());
        EXPECT_EQ(std::max(kept.front().seq, kept.front().last_seq), c.heard_seq);
    }
}

}  // namespace
}  // namespace kestrune::services::monitor
