// Shared helpers of the migration tests: a partial run of the main database's steps, the older
// build's file, and the step headers the tests call one by one.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/schema/foreign_steps.hpp"
#include "db/schema/later_tables.hpp"
#include "db/schema/main_base_schema.hpp"
#include "db/schema/main_column_steps.hpp"
#include "db/schema/main_migrations.hpp"
#include "db/schema/rebuilds.hpp"
#include "db/schema/versioned_steps_claims.hpp"
#include "db/schema/versioned_steps_hooks.hpp"
#include "db/schema/versioned_steps_policy.hpp"
#include "db/schema/versioned_steps_sessions.hpp"
#include "db/schema/versioned_steps_worktrees.hpp"
#include "schema_dump.hpp"
#include "support/test_paths.hpp"

namespace kestrune::db::testing {

namespace schema = kestrune::db::schema;

inline bool ok(const Result<void>& r) {
    if (!r) ADD_FAILURE() << r.error().to_string();
    return r.has_value();
}

// Runs the main database's steps before the one named `stop_before` (all steps when it is not found).
inline Result<void> run_steps_until(Connection& conn, std::string_view stop_before) {
    for (const auto& step : schema::main_migration_steps()) {
        if (step.name == stop_before) break;
        if (auto r = step.run(conn); !r) return r;
    }
    return {};
}

// A repository with a linked work tree nested at .worktrees/feat, made with the git CLI.
inline std::filesystem::path make_repo_with_worktree(const std::filesystem::path& dir) {
    const auto repo = dir / "repo";
    std::filesystem::create_directories(repo);
    const std::string git = "GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 git -c user.name=t -c user.email=t@e -C '" +
                            repo.string() + "' ";
    const std::string script = git + "init -q && " + git + "commit -q --allow-empty -m init && " + git +
                               "worktree add -q .worktrees/feat 2>/dev/null";
    EXPECT_EQ(std::system(script.c_str()), 0);
    return repo;
}

// The main database as an older build left it (tests/db/fixtures/legacy_main.sql), its
// repository connection pointing at `repo`.
inline std::string legacy_main_sql(const std::filesystem::path& repo) {
    std::ifstream in(kestrune::testing::source_dir() / "tests/db/fixtures/legacy_main.sql");
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string sql = buffer.str();
    if (sql.empty()) ADD_FAILURE() << "missing fixture legacy_main.sql";
    constexpr std::string_view kRepo = "@REPO@";
    const std::string path = repo.string();
    for (std::size_t at = sql.find(kRepo); at != std::string::npos; at = sql.find(kRepo, at + path.size())) {
        sql.replace(at, kRepo.size(), path);
    }
    return sql;
}

}  // namespace kestrune::db::testing
