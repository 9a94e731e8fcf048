/*
 * Turns write_ledger file paths that start with a nested work tree's folder into paths relative to
 * that work tree, keeping the old text in path_raw. One pass relies on the worktree_root stored
 * with the row; the next asks libgit2 for the nested work trees and matches their prefixes. A null
 * path_raw marks a row as still to do, so a row rewritten by one pass or prefix is out of reach of
 * those that follow.
 */
#include "db/schema/versioned_steps_worktrees.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "db/connection.hpp"
#include "db/schema/column_probes.hpp"
#include "db/schema/versioned_steps_support.hpp"
#include "db/schema/worktree_paths.hpp"
#include "util/text.hpp"

namespace kestrune::db::schema {

namespace {

constexpr std::string_view kRecordedWorktreePairs =
    "SELECT DISTINCT w.project_id, w.worktree_root, c.path\n"
    "FROM write_ledger w JOIN repo_connection c ON c.project_id = w.project_id\n"
    "WHERE w.path_raw IS NULL AND w.kind = 'file' AND w.worktree_root IS NOT NULL";

// The right-hand sides see the row as it was before the update, so path_raw receives the full old
// path although path is cut in the same statement. The length test leaves out a path equal to the
// prefix, which would become empty.
constexpr std::string_view kRewriteRecorded =
    "UPDATE write_ledger SET path_raw = path, path = substr(path, ?3)\n"
    "WHERE project_id = ?1 AND worktree_root = ?2 AND kind = 'file' AND path_raw IS NULL\n"
    "AND substr(path, 1, ?4) = ?5 AND length(path) > ?4";

constexpr std::string_view kLegacyPairs =
    "SELECT DISTINCT w.project_id, c.path\n"
    "FROM write_ledger w JOIN repo_connection c ON c.project_id = w.project_id\n"
    "WHERE w.path_raw IS NULL AND w.kind = 'file'\n"
    "AND (w.path LIKE '.worktrees/%' OR w.path LIKE '.claude/worktrees/%')";

// Unlike the recorded form, this ignores ASCII case in the prefix and sets worktree_root. The
// numbering differs too: ?2 is the prefix length, ?3 the first character kept.
constexpr std::string_view kRewriteLegacy =
    "UPDATE write_ledger SET path_raw = path, path = substr(path, ?3), worktree_root = ?5\n"
    "WHERE project_id = ?1 AND kind = 'file' AND path_raw IS NULL\n"
    "AND lower(substr(path, 1, ?2)) = lower(?4) AND length(path) > ?2";

bool equal_ascii_ci(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

struct RecordedPair {
    std::string project_id;
    std::string worktree_root;
    std::string repo_path;
};

struct LegacyPair {
    std::string project_id;
    std::string repo_path;
};

Result<void> rewrite_recorded_worktrees(db::Connection& conn) {
    std::vector<RecordedPair> pairs;
    {
        // The statement ends with this block, before the updates below change the table it reads.
        auto stmt = conn.prepare(kRecordedWorktreePairs);
        if (!stmt) return fail(stmt.error());
        for (;;) {
            auto row = stmt->step();
            if (!row) return fail(row.error());
            if (!*row) break;
            pairs.push_back({stmt->column_text(0), stmt->column_text(1), stmt->column_text(2)});
        }
    }
    for (const auto& pair : pairs) {
        const auto w = normalize_root_path(pair.worktree_root);
        const auto r = normalize_root_path(pair.repo_path);
        // The size test comes first: it keeps w[r.size()] in range and demands a character after
        // the slash. With r = "/srv/app", "/srv/app/.worktrees/x" passes, while "/srv/app" and
        // "/srv/app2/x" are skipped.
        if (w.size() < r.size() + 2 || !equal_ascii_ci(std::string_view(w).substr(0, r.size()), r) || w[r.size()] != '/')
            continue;
        const std::string prefix = w.substr(r.size() + 1) + "/";
        // SQLite's substr counts characters from 1, not bytes. For ".worktrees/x/" n is 13, so
        // ".worktrees/x/src/a.c" is cut from character 14 and becomes "src/a.c".
        const auto n = support::utf8_char_count(prefix);
        // The WHERE clause compares stored text, so the root is bound as read, not normalized.
        auto updated = conn.execute(kRewriteRecorded, pair.project_id, pair.worktree_root, n + 1, n, prefix);
        if (!updated) return fail(updated.error());
    }
    return {};
}

Result<void> backfill_nested_worktree_paths(db::Connection& conn) {
    std::vector<LegacyPair> pairs;
    {
        auto stmt = conn.prepare(kLegacyPairs);
        if (!stmt) return fail(stmt.error());
        for (;;) {
            auto row = stmt->step();
            if (!row) return fail(row.error());
            if (!*row) break;
            pairs.push_back({stmt->column_text(0), stmt->column_text(1)});
        }
    }
    for (const auto& pair : pairs) {
        auto prefixes = nested_worktree_paths(pair.repo_path);
        // Longest first, so that a work tree inside another gets its own rows: ".worktrees/a/sub/"
        // claims them before ".worktrees/a/" can.
        std::stable_sort(prefixes.begin(), prefixes.end(),
                         [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
        for (const auto& prefix : prefixes) {
            const auto n = support::utf8_char_count(prefix);
            std::string_view trimmed = prefix;
            while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
            const auto folder = std::filesystem::path(pair.repo_path) / std::filesystem::path(trimmed);
            // Invalid UTF-8 becomes U+FFFD, the way a lossy path-to-text conversion reads.
            const auto root = util::text::to_utf8_lossy(worktree_root_for(pair.repo_path, folder).first.string());
            auto updated = conn.execute(kRewriteLegacy, pair.project_id, n, n + 1, prefix, root);
            if (!updated) return fail(updated.error());
        }
    }
    return {};
}

}  // namespace

std::string normalize_root_path(std::string_view path) {
    std::string out(util::text::trim_unicode(path));
    // Backslashes turn first, since the prefix test below knows only the slash form:
    // "\\?\C:\repo\" becomes "//?/C:/repo/" and ends as "C:/repo".
    std::replace(out.begin(), out.end(), '\\', '/');
    if (out.starts_with("//?/")) out.erase(0, 4);
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

Result<void> schema_v38(db::Connection& conn) {
    return support::in_savepoint(conn, "schema_v38", "schema_v38", 38, [&]() -> Result<void> {
        if (auto r = add_column_unless_present(
                conn, "SELECT 1 FROM pragma_table_info('write_ledger') WHERE name = 'path_raw'",
                "ALTER TABLE write_ledger ADD COLUMN path_raw TEXT NULL;");
            !r)
            return r;
        auto pending = probe_yields_row(conn, "SELECT 1 FROM write_ledger WHERE path_raw IS NULL LIMIT 1");
        if (!pending) return fail(pending.error());
        if (!*pending) return {};
        if (auto r = rewrite_recorded_worktrees(conn); !r) return r;
        if (auto r = backfill_nested_worktree_paths(conn); !r) return r;
        // Must come last: it fills path_raw on the rows neither pass claimed, whatever their kind,
        // and would hide them from both. A repeated run can then stop at the probe above.
        auto rest = conn.execute("UPDATE write_ledger SET path_raw = path WHERE path_raw IS NULL;");
        if (!rest) return fail(rest.error());
        return {};
    });
}

}  // namespace kestrune::db::schema
