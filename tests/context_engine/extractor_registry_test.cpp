/*
 * Pins down the pieces the topology readers share: which readers the registry builds and in what
 * order, what a reader returns when it is given no files, how a node key is taken from a draft,
 * which paths count as tests, and how fixed patterns are compiled and cached. Each test builds the
 * registry, draft or paths it needs, so no test relies on another having run first.
 */
#include "context_engine/topology/cached_regex.hpp"
#include "context_engine/topology/extraction.hpp"
#include "context_engine/topology/test_paths.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace kestrune::context_engine::topology {
namespace {

TEST(ExtractorRegistryTest, HoldsTheBuiltReadersInTheFixedOrder) {
    const ExtractorRegistry registry = build_extractor_registry();
    std::vector<std::string_view> names;
    for (const auto& reader : registry) names.push_back(reader->name());
    EXPECT_EQ(names, (std::vector<std::string_view>{"db_fk", "go_import", "kotlin_import", "python_import", "rust_routes",
                                                    "rust_use", "tauri_ipc", "ts_import", "ui_rest"}));
}

TEST(ExtractorRegistryTest, AReaderHandedNothingGivesNothing) {
    for (const auto& reader : build_extractor_registry()) {
        // A new pass for each reader keeps whatever one reader leaves in it from reaching the
        // next.
        ExtractionPass pass;
        const Extraction extraction = reader->extract_shared({}, pass);
        EXPECT_TRUE(extraction.nodes.empty() && extraction.edges.empty() && extraction.warnings.empty()) << reader->name();
    }
}

TEST(ExtractorRegistryTest, NodeKeyCopiesTheIdentityOnly) {
    const NodeDraft draft{.kind = "route", .name = "/a", .qualifier = "", .source_file = "f.rs", .source_line = 3, .attrs_json = "{}"};
    const NodeKey key = node_key(draft);
    EXPECT_EQ(key, (NodeKey{"route", "/a", ""}));
    EXPECT_NE(key, (NodeKey{"route", "/a", std::nullopt}));  // absent and empty qualifiers differ
}

TEST(ExtractorRegistryTest, TestPaths) {
    for (const std::string_view path : {"src/__tests__/a.ts", "pkg/foo_test.go", "a.spec.ts", "tests.rs", "test.py",
                                        "tests/a.rs", "a/test/b.rs", "x_tests.rs", "a/b.test.tsx", "test"}) {
        EXPECT_TRUE(is_test_path(path)) << path;
    }
    // The near misses fix the rule's edges: case matters ("Tests/"), a folder must match as a
    // whole segment ("testing/"), "spec.ts" has no stem before "spec", and a plural ".tests."
    // infix does not count although a "tests.rs" file does.
    for (const std::string_view path : {"testing/a.rs", "contest.rs", "Tests/a.rs", "spec.ts",
                                        "a.tests.ts", "latest.rs", "a_testx.rs"}) {
        EXPECT_FALSE(is_test_path(path)) << path;
    }
}

TEST(ExtractorRegistryTest, CachedRegexCompilesOncePerPattern) {
    // Each thread writes its own slot and both are joined before the slots are read, so the array
    // needs no lock.
    const util::Regex* seen[2] = {};
    std::jthread a([&] { seen[0] = &cached_regex<R"(\bfoo\b)">(); });
    std::jthread b([&] { seen[1] = &cached_regex<R"(\bfoo\b)">(); });
    a.join();
    b.join();
    EXPECT_EQ(seen[0], seen[1]);
    // A third call, now from the test's own thread, must give the same address: the compiled
    // object belongs to the pattern and not to the calling thread.
    EXPECT_EQ(seen[0], &cached_regex<R"(\bfoo\b)">());
    EXPECT_TRUE(seen[0]->search("a foo b"));
    EXPECT_THROW(compile_fixed_regex("(unclosed", 0), std::logic_error);
}

}  // namespace
}  // namespace kestrune::context_engine::topology
