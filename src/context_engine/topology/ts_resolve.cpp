/*
 * Turns an import specifier into one of the handed files by comparing path text with a set of
 * known paths. discover_import_aliases lexes the configuration files and returns a sorted alias
 * list in the form ImportResolver takes. resolve then works in two stages: candidate joins the
 * specifier to a base folder, giving a path that need not exist, and probe looks up that path and
 * its variants in the known set. The order of the tables and of the alias list decides which file
 * wins.
 */
#include "context_engine/topology/ts_resolve.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

#include "context_engine/topology/cached_regex.hpp"
#include "context_engine/topology/lexers.hpp"
#include "context_engine/topology/route_path.hpp"
#include "context_engine/topology/walk_regex_give_ups.hpp"

namespace kestrune::context_engine::topology {
namespace {

constexpr std::array<std::string_view, 2> kConfigPrefixes = {"vite.config.", "vitest.config."};
// Tried in this order: with both util.ts and util.js handed in, an import of "./util" leads to
// util.ts.
constexpr std::array<std::string_view, 7> kProbeExtensions = {".ts", ".tsx", ".d.ts", ".js", ".jsx", ".mjs", ".cjs"};

// A specifier may name the script while the handed file is its source: "./view.js" can stand for
// view.ts or view.tsx, tried in that order.
struct ScriptToSource {
    std::string_view script;
    std::array<std::string_view, 2> sources;  // "" ends the list
};
constexpr std::array<ScriptToSource, 4> kScriptToSource = {{
    {".js", {".ts", ".tsx"}},
    {".jsx", {".tsx", ""}},
    {".mjs", {".mts", ""}},
    {".cjs", {".cts", ""}},
}};

// The folder of a repository-relative path: before its last '/', empty at the root.
std::string_view folder_of(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view{} : path.substr(0, slash);
}

// The end of an object member's value starting at `from`: the first ',' or closing bracket that
// is not nested inside it, or the end of the text.
std::size_t member_value_end(std::string_view code, std::size_t from) {
    std::size_t depth = 0;
    for (std::size_t i = from; i < code.size(); ++i) {
        const char c = code[i];
        if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            // At depth 0 the bracket belongs to the enclosing object, so it ends the value;
            // testing before the decrement also keeps the unsigned depth from wrapping.
            if (depth == 0) return i;
            --depth;
        } else if (c == ',' && depth == 0) {
            return i;
        }
    }
    return code.size();
}

// The folder text an "@" key's value names, when the value builds it from the configuration's
// own location (`__dirname` or `import.meta.url`): the content of the value's last literal.
std::optional<std::string_view> alias_folder_text(const LexedSource& lexed, std::size_t value_start) {
    // Structure is read from lexed.code, where literal contents are blanked, so a comma or bracket
    // inside a string cannot end the value. The folder text itself has to come from lexed.source
    // at the same offsets.
    const std::string_view code = lexed.code;
    const std::size_t value_end = member_value_end(code, value_start);
    const std::string_view value = code.substr(value_start, value_end - value_start);
    if (value.find("__dirname") == std::string_view::npos && value.find("import.meta.url") == std::string_view::npos) {
        return std::nullopt;
    }
    // The binary search relies on literals being ordered by opening offset. It finds the first one
    // at or past the value's end; the one before it is the last inside the value, or one from
    // earlier in the file, which the check against value_start rejects. Both
    // `path.resolve(__dirname, "./src")` and `new URL("./src", import.meta.url)` give "./src".
    const auto after = std::lower_bound(lexed.literals.begin(), lexed.literals.end(), value_end,
                                        [](const LiteralSpan& span, std::size_t at) { return span.open < at; });
    if (after == lexed.literals.begin()) return std::nullopt;
    const LiteralSpan& last = *std::prev(after);
    if (last.open < value_start) return std::nullopt;
    const std::string_view folder = lexed.source.substr(last.content_start, last.content_end - last.content_start);
    if (folder.starts_with('/')) return std::nullopt;
    return folder;
}

// The "@" alias a configuration file defines, as a folder relative to `config_dir`.
std::optional<std::string> alias_of_config(const SourceFile& file, std::string_view config_dir) {
    const LexedSource lexed = lex_js(file.content);
    const std::string_view code = lexed.code;
    // Matches the closing quote and colon of a quoted key. The "@" cannot be part of the pattern
    // because the searched text has it blanked.
    const util::Regex& key = cached_regex<R"(["']\s*:)", 16>();
    util::RegexMatches matches(key, code);
    util::SearchStatus status;
    while ((status = matches.next()) == util::SearchStatus::Found) {
        const std::size_t close = matches.group(0)->begin;
        // The key's literal must be exactly "@" and end on this quote: its opening quote is then
        // two bytes back, with the blanked '@' between them.
        if (close < 2 || code[close - 1] == '"' || code[close - 1] == '\'') continue;
        const LiteralSpan* literal = lexed.literal_at(close - 2);
        if (literal == nullptr || literal->content_end != close || lexed.source.substr(close - 1, 1) != "@") continue;
        const auto folder = alias_folder_text(lexed, matches.group(0)->end);
        // The first "@" key settles the file: when its value names no usable folder, later keys
        // are not tried.
        if (!folder) return std::nullopt;
        return join_relative_path(config_dir, *folder);
    }
    if (status == util::SearchStatus::GaveUp) note_regex_give_up(file.path);
    return std::nullopt;
}

}  // namespace

std::vector<ImportAlias> discover_import_aliases(const SourceFiles& files) {
    std::vector<ImportAlias> aliases;
    for (const std::string_view prefix : kConfigPrefixes) {
        for (const SourceFile* file : files) {
            const std::string_view config_dir = folder_of(file->path);
            // After the last '/'; with none, npos + 1 is 0: the whole path.
            const std::string_view name = std::string_view(file->path).substr(file->path.rfind('/') + 1);
            if (!name.starts_with(prefix)) continue;
            // A folder is known only once an alias was found in it, so a configuration without a
            // usable "@" leaves the folder open to the next file or prefix.
            const bool known = std::any_of(aliases.begin(), aliases.end(),
                                           [&](const ImportAlias& alias) { return alias.config_dir == config_dir; });
            if (known) continue;
            if (auto alias_dir = alias_of_config(*file, config_dir)) {
                aliases.push_back({std::string(config_dir), std::move(*alias_dir)});
            }
        }
    }
    // candidate takes the first alias that applies, so the longer folder must come first: with
    // aliases for "" and "web", a file under web/ has to meet "web" before the root.
    std::stable_sort(aliases.begin(), aliases.end(), [](const ImportAlias& a, const ImportAlias& b) {
        return a.config_dir.size() > b.config_dir.size();
    });
    return aliases;
}

ImportResolver::ImportResolver(const SourceFiles& files, std::vector<ImportAlias> aliases)
    : aliases_(std::move(aliases)) {
    known_.reserve(files.size());
    // The set holds views, not copies, so the storage behind the files' paths must outlive the
    // resolver and the views that resolve returns.
    for (const SourceFile* file : files) known_.insert(file->path);
}

std::optional<std::string_view> ImportResolver::resolve(std::string_view importer, std::string_view specifier) const {
    // Without a '?' find gives npos and substr keeps the whole specifier; "./icon.svg?raw" becomes
    // "./icon.svg".
    const auto joined = candidate(importer, specifier.substr(0, specifier.find('?')));
    if (!joined) return std::nullopt;
    return probe(*joined);
}

std::optional<std::string> ImportResolver::candidate(std::string_view importer, std::string_view specifier) const {
    const std::string_view folder = folder_of(importer);
    if (!specifier.starts_with("@/")) return join_relative_path(folder, specifier);
    const std::string_view inside = specifier.substr(2);
    for (const ImportAlias& alias : aliases_) {
        // The byte after the prefix must be '/', so config_dir "web" covers "web/src/a.ts" but not
        // "webapp/a.ts". The size test comes first to keep that index in range.
        const bool applies = alias.config_dir.empty() ||
                             (importer.size() > alias.config_dir.size() && importer.starts_with(alias.config_dir) &&
                              importer[alias.config_dir.size()] == '/');
        // The first alias that applies is final: if probe then finds nothing, the "src" fallback
        // is not tried.
        if (applies) return join_relative_path(alias.alias_dir, inside);
    }
    // No configuration speaks for this file: "@" is the nearest enclosing "src" folder.
    std::size_t cut = std::string_view::npos;
    std::size_t start = 0;
    // Compares whole segments from left to right and keeps the end of the last "src". For
    // "a/src/b/src/c" cut ends at 11, so "@/x" is joined to "a/src/b/src". On the last segment min
    // turns npos into the folder's size, which moves start past the end and stops the loop.
    while (start <= folder.size()) {
        const std::size_t slash = std::min(folder.find('/', start), folder.size());
        if (folder.substr(start, slash - start) == "src") cut = slash;
        start = slash + 1;
    }
    if (cut == std::string_view::npos) return std::nullopt;
    return join_relative_path(folder.substr(0, cut), inside);
}

std::optional<std::string_view> ImportResolver::probe(const std::string& candidate) const {
    const auto hit = [&](const std::string& path) -> std::optional<std::string_view> {
        const auto it = known_.find(path);
        if (it == known_.end()) return std::nullopt;
        // Returns the set's own view, since the path passed in may be a temporary.
        return *it;
    };
    // The exact path goes first, so "./data.js" stays with data.js when both it and data.ts were
    // handed in.
    if (auto found = hit(candidate)) return found;
    for (const ScriptToSource& map : kScriptToSource) {
        if (!candidate.ends_with(map.script)) continue;
        const std::string stem = candidate.substr(0, candidate.size() - map.script.size());
        for (const std::string_view source : map.sources) {
            if (source.empty()) break;
            if (auto found = hit(stem + std::string(source))) return found;
        }
    }
    // Extensions are appended, not swapped: "lib/user.model" is tried as "lib/user.model.ts". This
    // round finishes before the index round, so lib.ts wins over lib/index.ts.
    for (const std::string_view extension : kProbeExtensions) {
        if (auto found = hit(candidate + std::string(extension))) return found;
    }
    for (const std::string_view extension : kProbeExtensions) {
        if (auto found = hit(candidate + "/index" + std::string(extension))) return found;
    }
    return std::nullopt;
}

}  // namespace kestrune::context_engine::topology
