/*
 * Answers questions about repository paths: whether a scan keeps them, what stem and extension
 * they have, whether they are hub files, and whether a ticket's text mentions them. Paths are
 * brought to forward slashes first, and stems, extensions and keys are also lower-cased. For a
 * mention, path_variants picks the distinctive names of a path, mentions_stem finds them in the
 * text and stem_tail_ends_name judges what follows each hit. The token functions go the other way
 * and pull path-like pieces out of free text. Functions that return string_view point into the
 * text they were given, which has to outlive the result.
 */
#include "services/receipt/path_rules.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "util/case_map.hpp"
#include "util/unicode_class.hpp"
#include "util/text.hpp"
#include "util/utf8_chars.hpp"

namespace kestrune::services::receipt {

namespace {

namespace text = util::text;

// Whole file names, compared exactly with an already lowered name, so an entry with a capital
// letter would never match.
constexpr std::array<std::string_view, 18> kHubFileNames = {
    "mod.rs",     "ci.yml",      "app.tsx",      "main.rs",        "uv.lock",         "types.ts",
    "index.ts",   "specs.md",    "server.ts",    "routes.rs",      "schema.rs",       "bridge.ts",
    "cargo.lock", "poetry.lock", "releasing.md", "pnpm-lock.yaml", "architecture.md", "package-lock.json"};

// Folder and file names too common to tell one ticket's files apart; "tauri" is the window-shell
// framework the desktop program is built on, whose name fills every shell folder.
constexpr std::array<std::string_view, 22> kGenericWords = {
    "ui",    "db",    "src",   "app",    "mod",     "lib",      "api",      "test",     "main",       "tests", "index",
    "tools", "types", "utils", "hooks",  "panels",  "sidecar",  "kestrune", "handlers", "services", "components",
    "tauri"};

// Extensions a name may end in after a mentioned stem (compared exactly, as written).
constexpr std::array<std::string_view, 98> kKnownExtensions = {
    "rs",     "ts",    "tsx",   "js",       "jsx",    "mjs",   "cjs",   "mts",      "cts",          "cs",
    "csproj", "fs",    "fsproj", "vb",      "vbproj", "vcxproj", "sln", "props",    "targets",      "resx",
    "settings", "nuspec", "config", "xaml", "cshtml", "razor", "py",    "pyi",      "go",           "java",
    "kt",     "kts",   "swift", "rb",       "php",    "c",     "h",     "cc",       "cpp",          "hpp",
    "m",      "mm",    "md",    "mdx",      "txt",    "json",  "jsonc", "yml",      "yaml",         "toml",
    "xml",    "html",  "htm",   "css",      "scss",   "sass",  "less",  "sql",      "sh",           "bash",
    "ps1",    "psm1",  "bat",   "cmd",      "lock",   "env",   "ini",   "cfg",      "conf",         "vue",
    "svelte", "astro", "wasm",  "snap",     "map",    "graphql", "gql", "proto",    "tf",           "tfvars",
    "gradle", "pem",   "csv",   "tsv",      "svg",    "png",   "jpg",   "jpeg",     "gif",          "webp",
    "ico",    "icns",  "pdf",   "plist",    "entitlements", "ttf", "woff", "woff2"};

// Words that may stand between a stem and its extension ("foo.test.ts", "foo.d.ts").
constexpr std::array<std::string_view, 14> kInfixWords = {"test",   "tests", "spec",  "d",    "min",      "e2e",       "stories",
                                                          "module", "mock",  "mocks", "g",    "designer", "generated", "partial"};

template <std::size_t N>
bool is_one_of(const std::array<std::string_view, N>& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_lower_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// ".tmp.<digits>.<lower hex>" reaching the end of the name.
bool has_tmp_tail(std::string_view name) {
    // Every ".tmp." is tried, since an early one may fail and a later one fit: in
    // "a.tmp.x.tmp.12.9f" the first is followed by "x", the second by "12.9f". Searching on from
    // at + 1 also finds a marker that shares its first dot with the end of the previous one.
    for (std::size_t at = name.find(".tmp."); at != std::string_view::npos; at = name.find(".tmp.", at + 1)) {
        std::size_t pos = at + 5;
        const std::size_t digits = pos;
        while (pos < name.size() && name[pos] >= '0' && name[pos] <= '9') ++pos;
        if (pos == digits || pos >= name.size() || name[pos] != '.') continue;
        ++pos;
        // all_of is true for an empty range, so without this check "a.tmp.12." would pass with no
        // hex digits at all.
        if (pos == name.size()) continue;
        if (std::all_of(name.begin() + static_cast<std::ptrdiff_t>(pos), name.end(), is_lower_hex_digit)) return true;
    }
    return false;
}

// Callers make sure that pos lies inside s before asking.
bool alnum_at(std::string_view s, std::size_t pos) { return util::is_alphanumeric(text::char_at(s, pos).value); }

// Byte length of the run of letters and digits starting at `pos`.
std::size_t alnum_run(std::string_view s, std::size_t pos) {
    std::size_t end = pos;
    while (end < s.size()) {
        const auto c = text::char_at(s, end);
        if (!util::is_alphanumeric(c.value)) break;
        end += c.length;
    }
    return end - pos;
}

// Whether what follows a stem occurrence lets it stand as a name (the tail rules of `mentions_stem`).
bool stem_tail_ends_name(std::string_view rest, std::optional<std::string_view> extension) {
    // The path's own extension, given with its dot, is tried first, so one that kKnownExtensions
    // lacks can still end a name: with ".foo", the tail ".foo" is accepted here, while the walk
    // below would reject it. If a dot, letter or digit follows, the walk decides.
    if (extension && !extension->empty() && rest.starts_with(*extension)) {
        const std::string_view after = rest.substr(extension->size());
        if (after.empty()) return true;
        if (after[0] != '.' && !alnum_at(after, 0)) return true;
    }
    if (rest.empty()) return true;
    // Takes one dotted segment per round. For ".test.ts", "test" is an infix word with a further
    // segment behind it, then "ts" is a known extension that ends the text, so the name stands.
    // For ".bar" the segment is neither, so the text names some other file and the answer is
    // false.
    while (!rest.empty() && rest[0] == '.') {
        if (rest.size() == 1) return true;
        const std::size_t seg_len = alnum_run(rest, 1);
        // A dot with no letter or digit behind it is punctuation, as in "late. Then", and is
        // dropped before looking on.
        if (seg_len == 0) {
            rest.remove_prefix(1);
            if (rest.empty()) return true;
            continue;
        }
        const std::string_view seg = rest.substr(1, seg_len);
        const std::string_view after = rest.substr(1 + seg_len);
        if (is_one_of(kKnownExtensions, seg)) {
            rest = after;
            if (rest.empty()) return true;
            continue;
        }
        if (after.empty() || after[0] != '.') return false;
        if (!is_one_of(kInfixWords, seg) || after.size() < 2 || !alnum_at(after, 1)) return false;
        rest = after;
    }
    // rest is not empty here and does not start with a dot. A letter or digit means the stem is
    // just the beginning of a longer word; a space, comma or slash ends it.
    return !alnum_at(rest, 0);
}

}  // namespace

// The common form for comparing paths. Both sides of a comparison need it, as in hub_file_set and
// is_hub_path, or case and slash differences would hide a match.
std::string path_key(std::string_view path) { return util::to_lower_unicode(slash_path(path)); }

// Expects forward slashes already, and returns an empty name for a path that ends in one. The
// result is a view, which is why callers keep the converted path in a local variable.
std::string_view file_name_of(std::string_view slashed_path) {
    const std::size_t slash = slashed_path.rfind('/');
    return slash == std::string_view::npos ? slashed_path : slashed_path.substr(slash + 1);
}

bool is_temporary_file_name(std::string_view name) {
    for (const std::string_view suffix : {".new", ".orig", ".bak", ".swp", ".swo", "~", "_wpftmp.csproj"}) {
        if (name.ends_with(suffix)) return true;
    }
    if (has_tmp_tail(name)) return true;
    // "sed" followed by exactly six ASCII letters or digits, such as "sedAb12Cd".
    return name.size() == 9 && name.starts_with("sed") && std::all_of(name.begin() + 3, name.end(), is_ascii_alnum);
}

// Works in two passes, because a folder is recognised by another path lying below it and that path
// may come later in the list. From "src", "src/a.rs" and "b.bak" just "src/a.rs" is kept. Input
// order and duplicates are preserved.
std::vector<std::string> scan_file_paths(const std::vector<std::string>& paths) {
    std::vector<std::string> slashed;
    slashed.reserve(paths.size());
    for (const auto& path : paths) slashed.push_back(slash_path(path));
    // These views point into the strings of slashed, so that vector must not change once the set
    // is being filled; kept therefore receives copies, not moved strings.
    std::unordered_set<std::string_view> folders;
    for (const auto& path : slashed) {
        // The search starts at index 1 so that a leading slash does not add an empty folder name.
        for (std::size_t k = path.find('/', 1); k != std::string::npos; k = path.find('/', k + 1)) {
            folders.insert(std::string_view(path).substr(0, k));
        }
    }
    std::vector<std::string> kept;
    kept.reserve(slashed.size());
    for (const auto& path : slashed) {
        if (!is_temporary_file_name(file_name_of(path)) && !folders.contains(path)) kept.push_back(path);
    }
    return kept;
}

std::optional<std::string> extension_of(std::string_view path) {
    const std::string slashed = slash_path(path);
    const std::string_view name = file_name_of(slashed);
    const std::size_t dot = name.rfind('.');
    // A sole leading dot or a final dot makes no extension: ".gitignore" and "a." give none,
    // "a.tar.GZ" gives ".gz".
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
    return util::to_lower_unicode(name.substr(dot));
}

std::string name_stem(std::string_view path) {
    const std::string slashed = slash_path(path);
    std::string_view name = file_name_of(slashed);
    const std::size_t dot = name.rfind('.');
    // Cuts the last extension only, so "late.test.ts" becomes "late.test". A name such as ".env"
    // gives an empty stem, which is_distinctive_word and mentions_stem both turn down, and "a."
    // keeps its dot.
    if (dot != std::string_view::npos && dot + 1 != name.size()) name = name.substr(0, dot);
    return util::to_lower_unicode(name);
}

std::optional<std::string> test_subject_stem(std::string_view path) {
    std::string stem = name_stem(path);
    // The size checks here and below keep the result from being empty when the stem is nothing but
    // the marker. The prefix is handled first and alone: "test_foo_test.py" gives "foo_test".
    if (stem.size() > 5 && stem.starts_with("test_")) return stem.substr(5);
    // The earliest position wins, so the longer suffixes are tried first.
    for (const std::string_view suffix : {"_tests", ".tests", "-tests", "_test", ".test", "-test", ".spec"}) {
        if (stem.size() > suffix.size() && stem.ends_with(suffix)) return stem.substr(0, stem.size() - suffix.size());
    }
    const std::string slashed = slash_path(path);
    std::string_view rest = slashed;
    // Without a marker in the name, a test folder above the file is enough: "tests/foo.py" gives
    // "foo". The last component is not looked at as a folder, and folder names are compared as
    // written, so "Tests/" does not count.
    for (std::size_t slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
        const std::string_view segment = rest.substr(0, slash);
        if (segment == "tests" || segment == "__tests__") return stem;
        rest.remove_prefix(slash + 1);
    }
    return std::nullopt;
}

bool is_hub_file_name(std::string_view lowered_name) { return is_one_of(kHubFileNames, lowered_name); }

std::set<std::string> hub_file_set(const std::vector<std::string>& hub_files) {
    std::set<std::string> keys;
    for (const auto& path : hub_files) keys.insert(path_key(path));
    return keys;
}

// Either the bare name or the full key is enough, so "src/Mod.rs" is a hub even with an empty set.
// hub_keys must hold path_key forms, as hub_file_set builds them.
bool is_hub_path(std::string_view path, const std::set<std::string>& hub_keys) {
    const std::string key = path_key(path);
    return is_hub_file_name(file_name_of(key)) || hub_keys.contains(key);
}

// A UTF-8 character takes at most four bytes, so three fill at most 12 and a word of 13 bytes
// needs no counting. The generic words are lower case, so the word has to come in lowered.
bool is_distinctive_word(std::string_view word) {
    // More than three characters: four bytes at least, and a count only when a character is wider.
    if (word.size() < 4 || (word.size() < 13 && text::count_chars(word) <= 3)) return false;
    return !is_one_of(kGenericWords, word);
}

// The stem comes first, then the folders from the root down, without removing repeats.
// "src/receipt/late.cpp" gives "late" and "receipt"; "src" is too short.
std::vector<std::string> path_variants(std::string_view path) {
    std::vector<std::string> names;
    std::string stem = name_stem(path);
    if (is_distinctive_word(stem)) names.push_back(std::move(stem));
    const std::string slashed = slash_path(path);
    std::string_view rest = slashed;
    for (std::size_t slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
        std::string segment = util::to_lower_unicode(rest.substr(0, slash));
        if (is_distinctive_word(segment)) names.push_back(std::move(segment));
        rest.remove_prefix(slash + 1);
    }
    return names;
}

// Compares bytes as they stand, so text and stem must already be in the same case. A hit that
// fails on either side does not end the search: in "translate late" the first "late" follows a
// letter, and the second one counts.
bool mentions_stem(std::string_view text, std::string_view stem, std::optional<std::string_view> extension) {
    if (stem.empty() || text.empty()) return false;
    for (std::size_t at = text.find(stem); at != std::string_view::npos; at = text.find(stem, at + 1)) {
        if (at > 0) {
            const auto before = text::char_before_at(text, at);
            if (before.value == '.' || util::is_alphanumeric(before.value)) continue;
        }
        if (stem_tail_ends_name(text.substr(at + stem.size()), extension)) return true;
    }
    return false;
}

bool ticket_text_names_path(std::string_view path, std::string_view lowered_text) {
    const auto extension = extension_of(path);
    // suffix points into extension, which therefore has to live until the loop is done.
    const std::optional<std::string_view> suffix =
        extension ? std::optional<std::string_view>(*extension) : std::nullopt;
    // One name is enough, and a folder counts as much as the stem: "fix the receipt folder" names
    // "src/receipt/late.cpp" through "receipt".
    for (const auto& name : path_variants(path)) {
        if (mentions_stem(lowered_text, name, suffix)) return true;
    }
    return false;
}

std::optional<std::string_view> next_path_like_token(PathTokenCursor& cursor) {
    const std::string_view s = cursor.text;
    while (cursor.position < s.size()) {
        const std::size_t start = cursor.position;
        std::size_t end = start;
        while (end < s.size()) {
            const auto c = text::char_at(s, end);
            const bool path_char =
                c.value == '_' || c.value == '-' || c.value == '.' || c.value == '/' || util::is_alphanumeric(c.value);
            if (!path_char) break;
            end += c.length;
        }
        // Step over the separator that ends the run (or reach the end).
        cursor.position = end < s.size() ? end + text::char_at(s, end).length : end;
        // Trailing dots are removed as sentence punctuation, then leading "./" pairs:
        // "./src/a.rs." becomes "src/a.rs".
        std::string_view token = s.substr(start, end - start);
        while (!token.empty() && token.back() == '.') token.remove_suffix(1);
        while (token.size() >= 2 && token.starts_with("./")) token.remove_prefix(2);
        // A run that is trimmed to nothing, such as "...", or an empty run between two separators
        // is passed over. The position has already moved on, so the loop still ends.
        if (!token.empty()) return token;
    }
    return std::nullopt;
}

std::vector<std::string_view> path_like_tokens(std::string_view s) {
    std::vector<std::string_view> tokens;
    std::size_t pos = 0;
    while (pos < s.size()) {
        std::size_t start = pos;
        while (start < s.size()) {
            const auto c = text::char_at(s, start);
            if (c.value == U'\uFFFD' || !text::is_unicode_space(c.value)) break;
            start += c.length;
        }
        std::size_t end = start;
        while (end < s.size()) {
            const auto c = text::char_at(s, end);
            // This is the exact opposite of the test in the loop above, so the character that
            // stopped that loop is taken into the word and each round makes progress. U+FFFD
            // counts as part of a word in both.
            if (c.value != U'\uFFFD' && text::is_unicode_space(c.value)) break;
            end += c.length;
        }
        pos = end;
        const std::string_view word = s.substr(start, end - start);
        // Splitting at whitespace first lets a word with "://" be dropped whole; otherwise the
        // cursor would return its pieces as paths. Other words go to the cursor, which takes
        // "src/b.rs" out of "(src/b.rs),".
        if (word.empty() || word.find("://") != std::string_view::npos) continue;
        PathTokenCursor cursor{word};
        while (auto token = next_path_like_token(cursor)) tokens.push_back(*token);
    }
    return tokens;
}

}  // namespace kestrune::services::receipt
