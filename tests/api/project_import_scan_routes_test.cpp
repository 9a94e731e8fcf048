// The scan route with the real project scanner through the real router: a first scan of a
// folder, a rescan against nodes mapped by hand (unchanged and orphaned items, reviewed items of
// the earlier scan kept), and the gaps of an empty folder.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "support/isolated_home.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::api {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::kTestToken;

// Scans real folders on disk and follows the results through the import routes. SetUp writes a
// small repository and an empty folder and adds one project for each; a test connects a project,
// starts a scan, and reads items and gaps back by the returned scan id. The rescan test also
// inserts context nodes directly into the database, because the change types come from comparing a
// scan with mapped nodes. Connecting must come before scanning, and the nodes must be in place
// before the second scan.
class ProjectImportScanRoutesTest : public ::testing::Test {
protected:
    // No ingestion rows are seeded, so the first scan of P really is its first. HOME lies beside
    // the scanned folders, not above them, so it does not stand in the way of connecting them.
    void SetUp() override {
        fs::create_directories(folder_ / "home");
        fs::create_directories(folder_ / "repo" / "docs");
        fs::create_directories(folder_ / "empty");
        env_.set("HOME", (folder_ / "home").string());
        write("repo/README.md", "# Web\n\nThe shop's web front.\n");
        write("repo/docs/architecture.md", "# Architecture\n\nOne page app.\n");
        state_ = testing::test_state_with_main_db(
            "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', ''), ('E', 'E', '');");
    }

    // The parent folder must already exist: an ofstream does not create it, and the failed open
    // would go unnoticed here. The temporary stream closes at the end of the statement, so the
    // file is complete before any scan.
    void write(const std::string& relative, const std::string& text) { std::ofstream(folder_ / relative) << text; }
    Response call(std::string method, std::string path, std::string body = {}) {
        const Router router = build_router(state_);
        std::vector<std::pair<std::string, std::string>> headers = {
            {"X-Kestrune-Local-Token", kTestToken}, {"X-Kestrune-UI-Capability", state_->ui_capability}};
        if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
        return testing::run(router, testing::make_request(std::move(method), "/api/v1/internal" + path, headers),
                            std::move(body));
    }
    // A wrong status is recorded as a failure with the body shown, and a null json is returned in
    // place of parsing an error body as a result.
    json ok_json(Response answer, int status = 200) {
        EXPECT_EQ(answer.status(), status) << answer.http.body;
        return answer.status() == status ? json::parse(answer.http.body) : json();
    }
    json scan(const std::string& project) {
        return ok_json(call("POST", "/import/scan", json{{"project_id", project}}.dump()), 201);
    }
    // The node goes in before the mapping that refers to its id. A failed ASSERT leaves only this
    // helper; the calling test goes on with the failure recorded.
    void add_mapped_node(const std::string& id, const std::string& name, const std::string& content,
                         const std::string& mapping) {
        auto held = db::db_lock_guard(*state_->db, "test::node");
        ASSERT_TRUE(held.guard->execute("INSERT INTO context_node (id, project_id, name, type, scope_level, content) "
                                        "VALUES (?1, 'P', ?2, 'spec', 'project', ?3)", id, name, content));
        ASSERT_TRUE(held.guard->execute("INSERT INTO file_mapping (project_id, glob_pattern, context_node_id) "
                                        "VALUES ('P', ?1, ?2)", mapping, id));
    }
    // The pointer refers into the array passed in, so that array must outlive it; a temporary
    // would leave it dangling. Returns the first match, or nullptr when no item has the path.
    static const json* find_item(const json& items, std::string_view path) {
        for (const auto& item : items) {
            if (item["source_path"] == path) return &item;
        }
        return nullptr;
    }

    kestrune::testing::TempFolder folder_{"import-scan-routes"};
    kestrune::testing::ScopedEnv env_;
    std::shared_ptr<app::AppState> state_;
};

TEST_F(ProjectImportScanRoutesTest, RescanComparesWithMappedNodesAndKeepsReviewedItems) {
    ASSERT_EQ(call("POST", "/import/connect", json{{"project_id", "P"}, {"path", (folder_ / "repo").string()}}.dump())
                  .status(), 201);
    const json first = scan("P");
    EXPECT_EQ(first["is_rescan"], false);
    const std::string first_id = first["scan_id"];
    const json first_items = ok_json(call("GET", "/import/items?scan_id=" + first_id));
    EXPECT_EQ(first_items.size(), first["items_count"]);
    const json* readme = find_item(first_items, "README.md");
    ASSERT_NE(readme, nullptr) << first_items.dump();
    EXPECT_TRUE((*readme)["content"].is_string());
    const std::string accepted_id = (*readme)["id"];
    // Accepting the README item before the rescan is what later sets it apart from the pending
    // items of the first scan.
    ASSERT_EQ(call("PUT", "/import/items/" + accepted_id + "/status", R"({"status":"accepted"})").status(), 200);
    for (const auto& item : first_items) EXPECT_EQ(item["change_type"], "new");

    // A node mapped at a file the scan does not report, and one at README.md with its content.
    add_mapped_node("old", "Old notes", "x", "docs/old.md");
    // The node gets exactly the content the first scan stored, and the file is not touched in
    // between, so the second scan finds it "unchanged".
    add_mapped_node("rd", "Readme node", (*readme)["content"].get<std::string>(), "README.md");
    const json second = scan("P");
    EXPECT_EQ(second["is_rescan"], true);
    const json items = ok_json(call("GET", "/import/items?scan_id=" + second["scan_id"].get<std::string>()));
    // The orphaned entry is listed with the scan but not counted in items_count, hence the one
    // extra.
    ASSERT_EQ(items.size(), second["items_count"].get<std::size_t>() + 1);
    for (const auto& item : items) {
        if (item["category"] == "orphaned") {
            EXPECT_EQ(item["title"], "Old notes");
            EXPECT_EQ(item["source_path"], "docs/old.md");
            EXPECT_EQ(item["content"], "");
            EXPECT_EQ(item["confidence"], 1.0);
            EXPECT_EQ(item["change_type"], "orphaned");
        } else {
            // docs/architecture.md was in the first scan too, yet is "new" again: no node is
            // mapped to it, and the comparison is with nodes, not with earlier items.
            EXPECT_EQ(item["change_type"], item["source_path"] == "README.md" ? "unchanged" : "new") << item.dump();
        }
    }
    // The earlier scan keeps its accepted item; its pending ones are gone.
    const json kept = ok_json(call("GET", "/import/items?scan_id=" + first_id));
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]["id"], accepted_id);
}

// With no files there are no items at all, so the gaps are all the scan has to offer. Comparing
// whole vectors pins both which categories appear and their order.
TEST_F(ProjectImportScanRoutesTest, AnEmptyFolderGivesTheGapsInOrderAndNoTree) {
    ASSERT_EQ(call("POST", "/import/connect", json{{"project_id", "E"}, {"path", (folder_ / "empty").string()}}.dump())
                  .status(), 201);
    const json started = scan("E");
    EXPECT_EQ(started["items_count"], 0);
    const json gaps = ok_json(call("GET", "/import/gaps?scan_id=" + started["scan_id"].get<std::string>()));
    std::vector<std::string> categories;
    for (const auto& gap : gaps) categories.push_back(gap["category"]);
    EXPECT_EQ(categories, (std::vector<std::string>{"architecture", "spec", "doc", "schema", "environment"}));
    // Stops the test before gaps[0], since indexing past the end of a const json array is
    // undefined.
    ASSERT_FALSE(gaps.empty());
    // suggested_sources is a string, not an array, so it is searched as text.
    EXPECT_NE(gaps[0]["suggested_sources"].get<std::string>().find("README.md"), std::string::npos);
    EXPECT_EQ(gaps[0]["selected"], 0);
    EXPECT_TRUE(ok_json(call("GET", "/import/items?scan_id=" + started["scan_id"].get<std::string>())).empty());
}

}  // namespace
}  // namespace kestrune::api
