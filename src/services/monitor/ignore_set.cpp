/*
 * Builds the ignore rules of a project root and answers whether a path falls under them. A rule
 * file goes through a bounded read, a cut to the rule budget and a gitignore builder, whose result
 * sits in a set beside the built-in globs. The path tests then work on that set alone, except the
 * nested one, which reads rule files from disk at each call. Trouble with a file or pattern ends
 * in a log line and fewer rules, not in an error for the caller. The list of folder names is
 * separate and takes no part in these tests.
 */
#include "services/monitor/ignore_set.hpp"

#include <sys/stat.h>

#include <fstream>
#include <optional>

#include <fmt/format.h>

#include "logging/log.hpp"

namespace kestrune::services::monitor {

namespace fs = std::filesystem;
using util::glob::GitignoreMatch;

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::ignore_set";

std::string_view strip_dot_slash(std::string_view path) {
    while (path.starts_with("./")) path.remove_prefix(2);
    return path;
}

// The root's ignore files, in the order their rules apply.
std::vector<fs::path> ignore_files(const fs::path& root) { return {root / ".gitignore", root / ".git" / "info" / "exclude"}; }

// Checked before the file is opened, since opening a fifo for reading would block until a writer
// appears. A missing file or a dangling link gives false.
bool is_regular_file_following_links(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// At most `max_bytes + 1` bytes of the file, so that an oversized one is told apart without being
// read whole; none when it cannot be opened.
std::optional<std::string> read_prefix(const fs::path& file, std::size_t max_bytes) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string content(max_bytes + 1, '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    // A file shorter than the buffer ends the read early and sets the stream's fail state; that is
    // the normal case, and gcount tells how much arrived.
    content.resize(static_cast<std::size_t>(in.gcount()));
    return content;
}

// The line comes with its line feed, so a blank one shrinks to "\n" or to nothing: "\r\n" loses
// its "\r" and counts as blank. A "!" line counts as a rule.
bool carries_rule(std::string_view line) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r')) line.remove_prefix(1);
    return !line.empty() && line.front() != '#' && line != "\n";
}

// The text up to its first `max_rules` lines that carry a rule (blank and comment lines are
// free), counted into `rules`; `more` is set when a further rule line was left out.
std::string_view first_rules(std::string_view text, std::size_t max_rules, std::size_t& rules, bool& more) {
    // `end` stays just behind the last accepted line, so the result never splits one. With a limit
    // of 2, "a\n# x\nb\nc\n" gives "a\n# x\nb\n", `rules` 2 and `more` true. The result is a view
    // into `text`, which must outlive it.
    std::size_t end = 0;
    rules = 0;
    more = false;
    while (end < text.size()) {
        const auto feed = text.find('\n', end);
        const std::size_t next = feed == std::string_view::npos ? text.size() : feed + 1;
        if (carries_rule(text.substr(end, next - end))) {
            // Tested only at a line that carries a rule, so comments after the last allowed rule
            // are still taken and do not set `more`.
            if (rules == max_rules) {
                more = true;
                break;
            }
            ++rules;
        }
        end = next;
    }
    return text.substr(0, end);
}

// Adds the file's rules, within what is left of the root's budget.
void add_ignore_file(util::glob::GitignoreBuilder& builder, const fs::path& file, std::size_t& rules_left) {
    if (!is_regular_file_following_links(file)) return;
    auto content = read_prefix(file, kMaxIgnoreFileBytes);
    if (!content) {
        logging::debug(kTarget, "ignore file could not be read", {{"file", file.string()}});
        return;
    }
    // The read asks for one byte over the limit, so a file of exactly the limit does not count as
    // cut.
    const bool cut = content->size() > kMaxIgnoreFileBytes;
    if (cut) {
        // The last line may be cut in two: it ends at the last whole line instead.
        const auto feed = content->rfind('\n', kMaxIgnoreFileBytes - 1);
        // The search starts at the last byte within the limit. With a limit of 8, "abc\ndefgh" has
        // its feed at index 3 and shrinks to 4 bytes, "abc\n". Without a feed nothing is kept, as
        // even the first line is incomplete.
        content->resize(feed == std::string::npos ? 0 : feed + 1);
    }
    std::size_t rules = 0;
    bool more = false;
    const std::string_view kept = first_rules(*content, rules_left, rules, more);
    // Cannot wrap below zero, because `first_rules` stops at `rules_left`. The files share the
    // budget in order: 4000 rules in the first leave 1000 for the second.
    rules_left -= rules;
    if (cut || more) {
        // Each rule is compiled into the matcher of every watch and walk: a huge file would cost
        // its memory and time on every activation, so only its beginning applies.
        logging::warn(kTarget,
                      fmt::format("ignore file too large: only its first {} rules apply (limits: {} bytes per file, {} "
                                  "rules per project)",
                                  rules, kMaxIgnoreFileBytes, kMaxIgnoreRules),
                      {{"file", file.string()}, {"rules_applied", rules}});
    }
    // `kept` points into `content`, which must not be changed or released before this call.
    const auto errors = builder.add_text(kept);
    if (errors.empty()) return;
    std::string joined;
    for (const auto& e : errors) joined += (joined.empty() ? "" : "; ") + e;
    logging::debug(kTarget, "ignore file has lines that could not be parsed", {{"file", file.string()}, {"error", joined}});
}

// A pattern that does not compile is left out and the others still apply; only a failure of the
// whole set leaves it empty.
util::glob::GlobSet build_builtin_set() {
    std::vector<util::glob::Glob> globs;
    for (auto pattern : builtin_ignore_globs()) {
        auto glob = util::glob::Glob::compile(pattern);
        if (!glob) {
            logging::warn(kTarget, "hardcoded ignore pattern rejected",
                          {{"pattern", pattern}, {"error", glob.error().to_string()}});
            continue;
        }
        globs.push_back(std::move(*glob));
    }
    auto set = util::glob::GlobSet::build(globs);
    if (!set) {
        logging::warn(kTarget, "hardcoded ignore set failed to build; only the project's gitignore applies",
                      {{"error", set.error().to_string()}});
        return {};
    }
    return std::move(*set);
}

}  // namespace

const std::vector<std::string_view>& builtin_ignore_globs() {
    static const std::vector<std::string_view> globs = {
        "**/.git",         "**/.git/**",    "**/node_modules", "**/node_modules/**", "**/target", "**/target/**",
        "**/dist",         "**/dist/**",    "**/build",        "**/build/**",        "**/.next",  "**/.next/**",
        "**/__pycache__",  "**/__pycache__/**", "**/*.pyc",    "**/*.png",           "**/*.jpg",  "**/*.jpeg",
        "**/*.gif",        "**/*.ico",      "**/*.wasm",       "**/*.exe",           "**/*.dll",  "**/*.so",
        "**/*.dylib",      "**/*.zip",      "**/*.tar",        "**/*.gz",
    };
    return globs;
}

IgnoreSet build_ignore_set(const fs::path& root) {
    // The built-in part is the same for every root: compile it once per process.
    static const util::glob::GlobSet builtin = build_builtin_set();
    IgnoreSet set;
    set.builtin = builtin;
    util::glob::GitignoreBuilder builder({.case_insensitive = true, .allow_unclosed_class = true});
    std::size_t rules_left = kMaxIgnoreRules;
    for (const auto& file : ignore_files(root)) add_ignore_file(builder, file, rules_left);
    auto rules = builder.build();
    if (!rules) {
        logging::warn(kTarget, "gitignore rules failed to build; only the hardcoded list applies",
                      {{"root", root.string()}, {"error", rules.error().to_string()}});
    } else {
        set.gitignore = std::move(*rules);
    }
    return set;
}

bool is_ignored_in_kept_folder(const IgnoreSet& set, std::string_view path, bool is_dir) {
    path = strip_dot_slash(path);
    if (path.empty()) return false;
    if (set.builtin.matches(path)) return true;
    if (path.starts_with('/')) return false;
    return set.gitignore.matched(path, is_dir) == GitignoreMatch::Ignore;
}

// The ancestors matter for rules that name a folder: with the rule "logs/", the file "logs/a.txt"
// is ignored because "logs" matches as a folder, though the file itself does not.
bool is_ignored(const IgnoreSet& set, std::string_view path, bool is_dir) {
    path = strip_dot_slash(path);
    if (path.empty()) return false;
    if (set.builtin.matches(path)) return true;
    if (path.starts_with('/')) return false;
    if (set.gitignore.empty()) return false;
    // "a/b/c.txt" tests "a", then "a/b"; the full path follows after the loop.
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
        const auto ancestor = path.substr(0, slash);
        // A doubled slash would test the same folder again: "a//b" yields "a" and then "a/", which
        // is skipped.
        if (ancestor.empty() || ancestor.ends_with('/')) continue;
        if (set.gitignore.matched(ancestor, true) == GitignoreMatch::Ignore) return true;
    }
    return set.gitignore.matched(path, is_dir) == GitignoreMatch::Ignore;
}

bool is_ignored_by_nested_gitignore(const fs::path& root, std::string_view path, bool is_dir) {
    path = strip_dot_slash(path);
    if (path.empty() || path.starts_with('/')) return false;
    // For "x/y/z.log" this tests "y/z.log" against the rules in "x", then "z.log" against those in
    // "x/y". Each step goes to the disk, so the cost grows with the depth of the path.
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
        const auto folder = path.substr(0, slash);
        const auto below = path.substr(slash + 1);
        if (folder.empty() || folder.ends_with('/') || below.empty()) continue;
        const auto nested = nested_ignore_set(root / std::string(folder) / ".gitignore");
        if (nested && is_ignored(*nested, below, is_dir)) return true;
    }
    return false;
}

std::optional<IgnoreSet> nested_ignore_set(const fs::path& file) {
    if (!is_regular_file_following_links(file)) return std::nullopt;
    util::glob::GitignoreBuilder builder({.case_insensitive = true, .allow_unclosed_class = true});
    // Each nested file gets a full budget of its own; it does not draw on the root's.
    std::size_t rules_left = kMaxIgnoreRules;
    add_ignore_file(builder, file, rules_left);
    auto rules = builder.build();
    // A file with only comments or blank lines counts as no rules, which spares the walk a stack
    // entry that could match nothing.
    if (!rules || rules->empty()) return std::nullopt;
    // The built-in globs stay empty here, so a match on this set comes from the file's own rules.
    IgnoreSet nested;
    nested.gitignore = std::move(*rules);
    return nested;
}

bool is_ignore_policy_file(const fs::path& changed, const fs::path& root) {
    for (const auto& file : ignore_files(root)) {
        // The cheap name test comes first, so changes to other files cost no file system lookup. A
        // link with a different name is therefore not recognised, even if it leads to a rule file.
        if (changed.filename() != file.filename()) continue;
        // Compared as written before resolving, because canonical fails on a path that no longer
        // exists: a deleted rule file can only match here.
        if (changed.lexically_normal() == file.lexically_normal()) return true;
        std::error_code a, b;
        const auto resolved_changed = fs::canonical(changed, a);
        const auto resolved_file = fs::canonical(file, b);
        if (!a && !b && resolved_changed == resolved_file) return true;
    }
    return false;
}

// Wider than the built-in globs: "vendor" and ".venv" are listed here but have no glob, so
// `is_ignored` alone does not drop them.
const std::set<std::string>& default_ignored_dirs() {
    static const std::set<std::string> names = {
        "node_modules", ".git",        ".next",        "dist",           "build",         "target",
        "__pycache__",  ".venv",       "vendor",       ".cache",         "~",             ".worktrees",
        "worktrees",    ".vercel",     ".turbo",       ".svelte-kit",    ".nuxt",         ".angular",
        ".parcel-cache", ".astro",     ".cache-loader", ".docusaurus",   ".rollup.cache", ".medusa",
        ".wrangler",    ".serverless", ".gradle",      "__generated__",  "coverage",      "htmlcov",
        ".pytest_cache", ".tox",       ".mypy_cache",  ".ruff_cache",    "_build",
    };
    return names;
}

std::set<std::string> skipped_dir_names(const std::set<std::string>& extra) {
    std::set<std::string> names = default_ignored_dirs();
    names.insert(extra.begin(), extra.end());
    return names;
}

}  // namespace kestrune::services::monitor
