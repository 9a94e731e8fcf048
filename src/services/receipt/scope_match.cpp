/*
 * Finds which touched files a free-text statement names by comparing slashed, lower-cased text.
 * path_index prepares the touched paths once; each statement is then cut into path-like tokens,
 * and a file counts as named when one token fits it by the rules in token_names. Results are taken
 * from the index's case-kept list, so a set they are looked up in, such as `allowed`, must hold
 * slashed paths in that same case.
 */
#include "services/receipt/scope_match.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "services/receipt/path_rules.hpp"
#include "services/receipt/rules_scan.hpp"
#include "util/case_map.hpp"
#include "util/json/reader.hpp"
#include "util/text.hpp"

namespace kestrune::services::receipt {

namespace {

// One token of a statement, with what the naming rules ask of it worked out once.
struct StatementToken {
    std::string_view text;
    bool has_slash = false;
    std::size_t paths_ending_in_it = 0;  // lowered paths ending in "/" + text
};

// Matches whole folder or file names only: "src/run.cpp" ends in "run.cpp", but "src/prerun.cpp"
// does not, and a path does not end in itself. The size test comes first so that the index of the
// slash cannot wrap below zero.
bool ends_with_segment(std::string_view path, std::string_view tail) {
    return path.size() > tail.size() && path.ends_with(tail) && path[path.size() - tail.size() - 1] == '/';
}

// "run.cpp" passes; ".gitignore", "makefile" and "name." do not.
bool has_real_extension(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    return dot != std::string_view::npos && dot != 0 && dot + 1 != name.size();
}

bool token_names(const StatementToken& token, std::string_view lowered_path, const PathIndex& index) {
    const std::string_view t = token.text;
    if (t == lowered_path) return true;
    if (token.has_slash) {
        // An absolute token is the longer side: "/work/repo/src/a.cpp" names the touched
        // "src/a.cpp".
        if (t.starts_with('/')) return ends_with_segment(t, lowered_path);
        return token.paths_ending_in_it == 1 && ends_with_segment(lowered_path, t);
    }
    // A bare name must be unique among the touched files: with "a/run.cpp" and "b/run.cpp" the
    // count is 2 and "run.cpp" names neither. An ordinary word such as "makefile" names a file
    // only by the exact match above.
    const std::string_view name = file_name_of(lowered_path);
    if (t != name || !has_real_extension(name)) return false;
    const auto count = index.name_counts.find(std::string(name));
    return count != index.name_counts.end() && count->second == 1;
}

std::vector<std::string> statement_paths_of_lowered(std::string_view lowered_statement, const PathIndex& index) {
    std::vector<StatementToken> tokens;
    for (const std::string_view text : path_like_tokens(lowered_statement)) {
        StatementToken token{text, text.find('/') != std::string_view::npos, 0};
        if (token.has_slash && !text.starts_with('/')) {
            // Counted once per token here, because token_names needs the number again for each
            // path.
            for (const auto& lowered : index.lowered) token.paths_ending_in_it += ends_with_segment(lowered, text) ? 1 : 0;
        }
        tokens.push_back(token);
    }
    std::vector<std::string> named;
    // Walking the paths, not the tokens, keeps index order and adds a file once even when several
    // tokens name it. `paths` and `lowered` must stay parallel for this.
    for (std::size_t i = 0; i < index.paths.size(); ++i) {
        const bool hit = std::any_of(tokens.begin(), tokens.end(),
                                     [&](const StatementToken& token) { return token_names(token, index.lowered[i], index); });
        if (hit) named.push_back(index.paths[i]);
    }
    return named;
}

// Has to treat text the same way as path_index does, or equal paths would stop matching.
std::string lowered_statement(std::string_view statement) { return util::to_lower_unicode(slash_path(statement)); }

}  // namespace

std::vector<std::string> attestation_strings(const std::optional<std::string>& claims_json, std::string_view member) {
    std::vector<std::string> strings;
    if (!claims_json) return strings;
    const auto parsed = util::json::parse(*claims_json);
    if (!parsed || !parsed->is_object()) return strings;
    const auto array = parsed->find(member);
    if (array == parsed->end() || !array->is_array()) return strings;
    for (const auto& element : *array) {
        if (!element.is_string()) continue;
        // get_ref throws on a value that is not a string, so the check above must come first.
        const std::string_view trimmed = util::text::trim_unicode(element.get_ref<const std::string&>());
        if (!trimmed.empty()) strings.emplace_back(trimmed);
    }
    return strings;
}

std::set<std::string> attested_files_touched(const std::optional<std::string>& claims_json) {
    std::set<std::string> files;
    for (const auto& path : attestation_strings(claims_json, "files_touched")) files.insert(slash_path(path));
    return files;
}

PathIndex path_index(const std::vector<std::string>& paths) {
    PathIndex index;
    index.paths.reserve(paths.size());
    for (const auto& path : paths) index.paths.push_back(slash_path(path));
    std::sort(index.paths.begin(), index.paths.end());
    // unique drops only neighbours, so the sort comes first. Duplicates must go before names are
    // counted: one file listed twice would give its name a count of 2, and the bare name would no
    // longer match.
    index.paths.erase(std::unique(index.paths.begin(), index.paths.end()), index.paths.end());
    index.lowered.reserve(index.paths.size());
    for (const auto& path : index.paths) {
        index.lowered.push_back(util::to_lower_unicode(path));
        ++index.name_counts[std::string(file_name_of(index.lowered.back()))];
    }
    return index;
}

std::vector<std::string> statement_paths(std::string_view statement, const PathIndex& index) {
    return statement_paths_of_lowered(lowered_statement(statement), index);
}

std::set<std::string> out_of_scope_paths(const std::optional<std::string>& claims_json,
                                         const std::vector<std::string>& touched_paths) {
    std::set<std::string> named;
    const auto statements = attestation_strings(claims_json, "out_of_scope");
    if (statements.empty()) return named;
    const PathIndex index = path_index(touched_paths);
    for (const auto& statement : statements) {
        for (auto& path : statement_paths(statement, index)) named.insert(std::move(path));
    }
    return named;
}

std::vector<ReceiptFact> admission_facts_with_paths(const std::optional<std::string>& claims_json,
                                                    const std::vector<std::string>& touched_paths,
                                                    const std::set<std::string>& allowed) {
    std::vector<ReceiptFact> facts;
    const auto statements = attestation_strings(claims_json, "out_of_scope");
    if (statements.empty()) return facts;
    const PathIndex index = path_index(touched_paths);
    for (const auto& statement : statements) {
        // Each statement gives a fact even when it names no allowed file; its evidence is then
        // empty.
        ReceiptFact fact{std::string(kAdmittedPrefix) + statement, {}, std::nullopt};
        if (!allowed.empty()) {
            for (auto& path : statement_paths(statement, index)) {
                if (allowed.contains(path)) fact.evidence.push_back(std::move(path));
            }
        }
        facts.push_back(std::move(fact));
    }
    return facts;
}

std::vector<std::string> listed_members(const std::vector<std::string>& list, const std::set<std::string>& set,
                                        const std::vector<std::string>& among) {
    // These views point into `among`, which outlives them here.
    const std::set<std::string_view> wanted(among.begin(), among.end());
    std::vector<std::string> members;
    for (const auto& text : list) {
        if (set.contains(text) && wanted.contains(text)) members.push_back(text);
    }
    return members;
}

}  // namespace kestrune::services::receipt
