// Scope inference of import items: project-wide categories, generic folders skipped, folders
// tried from the deepest, the project's synonym before a global one, domain against feature.
#include <gtest/gtest.h>

#include "import_db.hpp"
#include "services/project_import/scope_inference.hpp"

namespace kestrune::services::project_import {
namespace {

TEST(ImportScopeTextTest, MatchPathsAndSlugs) {
    EXPECT_EQ(normalize_match_path(" \u00a0Docs\\API.md\t"), "docs/api.md");
    EXPECT_EQ(normalize_match_path("Ü/README.md"), "Ü/readme.md");
    EXPECT_EQ(scope_slug("Billing_API (Beta)"), "billing-api-beta");
    EXPECT_EQ(scope_slug("--Über  cart--"), "ber-cart");
    EXPECT_EQ(scope_slug("___"), "");
    EXPECT_EQ(scope_slug("v2"), "v2");
}

TEST(ImportScopeInferenceTest, FoldersDecideWithTheTaxonomy) {
    import_db::ImportDb store("/w/p");
    store.exec(R"(INSERT INTO taxonomy_entry (id, project_id, canonical, synonym, domain, source, active) VALUES
        ('t1', NULL, 'billing', 'billing', 'payments', 'user', 1),
        ('t2', 'P', 'billing', 'billing', 'Billing', 'user', 1),
        ('t3', NULL, 'checkout', 'checkout', 'payments', 'user', 1),
        ('t4', NULL, 'orders', 'orders', 'orders', 'user', 1),
        ('t5', NULL, 'shell', 'src-tauri', 'src-tauri', 'user', 1),
        ('t6', NULL, 'gone', 'legacy', 'legacy', 'user', 0),
        ('t7', NULL, 'schemas', 'schema.sql', 'schema.sql', 'user', 1),
        ('t8', 'Q', 'cart', 'cart', 'cart', 'user', 1);)");
    struct Case {
        const char* category;
        const char* path;
        ItemScope scope;
    };
    const Case cases[] = {
        // Project-wide categories never look at the path.
        {"doc", "billing/README.md", {"project", ""}},
        {"directory_tree", "billing/x", {"project", ""}},
        // The project's own synonym wins over the global one, and names its domain.
        {"route", "src/billing/routes.ts", {"domain", "Billing"}},
        {"route", "src\\Billing\\routes.ts", {"domain", "Billing"}},
        // A synonym of another domain makes the folder a feature, named by its slug.
        {"entry_point", "checkout/main.ts", {"feature", "checkout"}},
        // Deepest folder first: orders before checkout.
        {"schema", "checkout/orders/x.sql", {"domain", "orders"}},
        {"schema", "orders/unknown/x.sql", {"domain", "orders"}},
        // Generic layout folders (the desktop shell's native folder among them) are skipped.
        {"entry_point", "src-tauri/main.rs", {"project", ""}},
        {"route", "SRC/App/lib/x.ts", {"project", ""}},
        // Inactive entries and other projects' entries do not count.
        {"route", "legacy/x.ts", {"project", ""}},
        {"route", "cart/x.ts", {"project", ""}},
        // A lone segment is looked up itself; a file name below a folder never is.
        {"schema", "schema.sql", {"domain", "schema.sql"}},
        {"schema", "misc/schema.sql", {"project", ""}},
        {"spec", "", {"project", ""}},
    };
    auto held = db::db_lock_guard(*store.db(), "test::scopes");
    ScopeInference scopes(*held.guard, "P");
    for (const auto& c : cases) {
        auto scope = scopes.infer(c.category, c.path);
        ASSERT_TRUE(scope) << c.path << ": " << scope.error();
        EXPECT_EQ(*scope, c.scope) << c.category << " " << c.path << " gave " << scope->level << "/" << scope->name;
    }
}

}  // namespace
}  // namespace kestrune::services::project_import
