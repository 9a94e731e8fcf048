// The file mapping store: exact-text rows, identity lookups by the normalised glob, and paging.
#include "db/queries/file_mappings.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::db::queries {
namespace {

// No mapping is seeded, so the rows a test finds are its own. P has two nodes, which lets a lookup
// show by its node which of two competing rows it chose.
constexpr std::string_view kMappingStoreSeed = R"sql(
INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Project', 'goal'), ('Q', 'Other', 'goal');
INSERT INTO context_node (id, project_id, name, type, scope_level, content)
    VALUES ('n1', 'P', 'One', 'spec', 'project', 't'), ('n2', 'P', 'Two', 'rule', 'project', 't'),
           ('nQ', 'Q', 'Q spec', 'spec', 'project', 't');
)sql";

// Every test works on its own migrated database. Rows come in either through insert_file_mapping,
// when the store's own id and time matter, or through put, when the test must choose them.
class MappingStore : public ::testing::Test {
protected:
    // folder_ must stay declared before db_, since the path is taken from it while db_ is being
    // constructed. The seed goes through exec because an ASSERT may stand in a void function but
    // not in a constructor.
    MappingStore() : db_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")) {
        exec(kMappingStoreSeed);
    }

    void exec(std::string_view sql) { ASSERT_TRUE(db_.execute_batch(sql)) << sql; }

    // A mapping with a chosen id and creation time, so that order and ties are under the test's hand.
    void put(std::string_view id, std::string_view project, std::string_view glob, std::string_view node,
             std::string_view created_at) {
        auto done = db_.execute(
            "INSERT INTO file_mapping (id, project_id, glob_pattern, context_node_id, created_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5)",
            id, project, glob, node, created_at);
        ASSERT_TRUE(done) << done.error();
    }

    std::vector<std::string> globs_of(std::string_view project) {
        auto all = list_project_file_mappings(db_, std::string(project));
        EXPECT_TRUE(all) << all.error();
        std::vector<std::string> out;
        for (const auto& m : *all) out.push_back(m.glob_pattern);
        std::sort(out.begin(), out.end());
        return out;
    }

    kestrune::testing::TempFolder folder_{"file-mappings"};
    Connection db_;
};

TEST_F(MappingStore, InsertStoresTheExactTextAndReadsItBack) {
    // The text holds one leading space and one backslash; the doubling is C++ escaping. Both
    // survive, so normalising belongs to the lookup and not to the stored row.
    auto created = insert_file_mapping(db_, "P", " Src\\**", "n1");
    ASSERT_TRUE(created) << created.error();
    EXPECT_EQ(created->glob_pattern, " Src\\**");
    EXPECT_EQ(created->project_id, "P");
    EXPECT_EQ(created->context_node_id, "n1");
    EXPECT_EQ(created->id.size(), 32u);
    // A stamp such as 2026-01-01T00:00:00.000Z has 24 characters. This is an ASSERT so that back()
    // below is not called on an empty string.
    ASSERT_EQ(created->created_at.size(), 24u) << created->created_at;
    EXPECT_EQ(created->created_at.back(), 'Z');
    auto loaded = load_file_mapping(db_, created->id);
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, *created);

    // The store accepts an empty pattern; a caller that wants to forbid one has to check before it
    // gets here.
    auto empty = insert_file_mapping(db_, "P", "", "n1");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(empty->glob_pattern, "");
    // Another letter case or slash direction is a second row; the exact same text is refused.
    EXPECT_TRUE(insert_file_mapping(db_, "P", " src/**", "n1"));
    auto again = insert_file_mapping(db_, "P", " Src\\**", "n1");
    ASSERT_FALSE(again);
    EXPECT_NE(again.error().database(), nullptr);
    EXPECT_EQ(globs_of("P"), (std::vector<std::string>{"", " Src\\**", " src/**"}));
}

TEST_F(MappingStore, MissingRowsAndForeignKeysAreErrors) {
    auto missing = load_file_mapping(db_, "nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), AppError::Kind::NotFound);
    EXPECT_EQ(missing.error().to_string(), "file_mapping not found: nope");
    // Each pair breaks one reference and keeps the other valid, so neither refusal can hide behind
    // the other.
    for (auto [project, node] : {std::pair{"P", "no-node"}, std::pair{"no-project", "n1"}}) {
        auto refused = insert_file_mapping(db_, project, "src/**", node);
        ASSERT_FALSE(refused) << project << " " << node;
        EXPECT_NE(refused.error().database(), nullptr);
    }
    EXPECT_TRUE(globs_of("P").empty());
}

TEST_F(MappingStore, IdentityLookupsPreferTheOldestThenTheSmallerId) {
    // The older row has the larger id, so age and id point to different rows. With m2 at second 2
    // and m1 at second 3, age wins and the answer is n2. The row in Q is older than both and must
    // not be seen from P.
    put("m2", "P", "src/App.ts", "n2", "2026-01-01T00:00:02.000Z");
    put("m1", "P", "SRC\\APP.TS", "n1", "2026-01-01T00:00:03.000Z");
    put("mQ", "Q", "src/app.ts", "nQ", "2026-01-01T00:00:01.000Z");
    // The question uses a backslash and small letters and still meets "src/App.ts". What comes
    // back is the stored spelling, not the text that was asked for.
    auto found = find_mapping_by_glob(db_, "P", "src\\app.ts");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, (std::optional<MappingOfGlob>{MappingOfGlob{"n2", "src/App.ts"}}));

    // Equal times: the smaller id decides.
    exec("UPDATE file_mapping SET created_at = '2026-01-01T00:00:02.000Z' WHERE id = 'm1'");
    // Both rows now carry second 2, and "m1" sorts before "m2", so the same path now leads to n1.
    auto node = find_mapping_by_glob(db_, "P", "src/app.ts");
    ASSERT_TRUE(node) << node.error();
    ASSERT_TRUE(node->has_value());
    EXPECT_EQ((*node)->context_node_id, "n1");

    // Only ASCII letters fold, and only spaces are trimmed.
    for (std::string_view other : {"src/app.t", "src/app.ts\t", "src//app.ts"}) {
        auto none = find_mapping_by_glob(db_, "P", std::string(other));
        ASSERT_TRUE(none) << none.error();
        EXPECT_FALSE(none->has_value()) << other;
    }
    auto in_q = find_mapping_by_glob(db_, "Q", "SRC/APP.TS");
    ASSERT_TRUE(in_q) << in_q.error();
    EXPECT_EQ(*in_q, (std::optional<MappingOfGlob>{MappingOfGlob{"nQ", "src/app.ts"}}));
}

TEST_F(MappingStore, NodeReadsStayInTheirProject) {
    put("a", "P", "src/**", "n1", "2026-01-01T00:00:01.000Z");
    put("b", "P", "lib/**", "n1", "2026-01-01T00:00:02.000Z");
    put("c", "Q", "other/**", "nQ", "2026-01-01T00:00:03.000Z");
    auto globs = list_node_mapping_globs(db_, "P", "n1");
    ASSERT_TRUE(globs) << globs.error();
    // Sorted before comparing, because the order of these globs is not what the test fixes.
    std::sort(globs->begin(), globs->end());
    EXPECT_EQ(*globs, (std::vector<std::string>{"lib/**", "src/**"}));
    // n1 has two mappings, but they belong to P. Asked for under Q it gives an empty list and no
    // error.
    auto crossed = list_node_mapping_globs(db_, "Q", "n1");
    ASSERT_TRUE(crossed) << crossed.error();
    EXPECT_TRUE(crossed->empty());
    for (auto [project, node, has] : {std::tuple{"P", "n1", true}, std::tuple{"P", "n2", false},
                                      std::tuple{"Q", "n1", false}, std::tuple{"Q", "nQ", true}}) {
        auto mapped = node_has_file_mapping(db_, project, node);
        ASSERT_TRUE(mapped) << mapped.error();
        EXPECT_EQ(*mapped, has) << project << " " << node;
    }
}

TEST_F(MappingStore, PagesRunNewestFirstWithAnExclusiveCursor) {
    for (int i = 1; i <= 5; ++i) {
        put("m" + std::to_string(i), "P", "g" + std::to_string(i), "n1",
            "2026-01-01T00:00:0" + std::to_string(i) + ".000Z");
    }
    // This is the newest row of all, so it would head the first page if the project filter let it
    // through.
    put("q", "Q", "g", "nQ", "2026-01-01T00:00:09.000Z");
    auto ids = [](const Result<std::vector<FileMapping>>& page) {
        EXPECT_TRUE(page) << page.error();
        std::vector<std::string> out;
        for (const auto& m : *page) out.push_back(m.id);
        return out;
    };
    // A limit of 3 returns up to four rows. The one beyond the limit lets a caller see that
    // another page follows without a count; it is not part of the page itself.
    EXPECT_EQ(ids(list_file_mappings_page(db_, "P", 3, std::nullopt)), (std::vector<std::string>{"m5", "m4", "m3", "m2"}));
    // The cursor is the time of m3, and m3 itself is left out: the page holds rows strictly older
    // than it.
    EXPECT_EQ(ids(list_file_mappings_page(db_, "P", 3, std::string("2026-01-01T00:00:03.000Z"))),
              (std::vector<std::string>{"m2", "m1"}));
    // An empty cursor is still a cursor, unlike nullopt. No stored time sorts before the empty
    // text, so the page has no rows.
    EXPECT_TRUE(ids(list_file_mappings_page(db_, "P", 3, std::string())).empty());
    EXPECT_TRUE(ids(list_file_mappings_page(db_, "nobody", 3, std::nullopt)).empty());
    // The full list of a project runs the opposite way to the pages: oldest first, from m1 to m5,
    // with no limit.
    auto all = list_project_file_mappings(db_, "P");
    ASSERT_TRUE(all) << all.error();
    ASSERT_EQ(all->size(), 5u);
    EXPECT_EQ(all->front().id, "m1");
    EXPECT_EQ(all->back().id, "m5");
}

}  // namespace
}  // namespace kestrune::db::queries
