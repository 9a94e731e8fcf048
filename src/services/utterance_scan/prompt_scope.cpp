/*
 * Extracts from a prompt the risky commands that it plainly approves, and returns nothing when in
 * doubt. A negation check over the whole prompt comes first and can refuse everything. The lines
 * are then walked for two forms: a lead-in with one command in backticks, or a lead-in above a
 * fenced block with a single non-blank line. Both forms pass their command through the same
 * candidate check, which decides whether it may become a scope. The patterns are compiled once and
 * shared, and one that does not compile leads to an empty result.
 */
#include "services/utterance_scan/prompt_scope.hpp"

#include <unicode/uchar.h>

#include "logging/log.hpp"
#include "services/utterance_scan/risky_commands.hpp"
#include "services/utterance_scan/utterance_redact.hpp"
#include "util/regex.hpp"
#include "util/utf8_chars.hpp"

namespace kestrune::services::utterance_scan {

namespace {

constexpr std::string_view kLogTarget = "kestrune_lib::services::prompt_scope";

// One match anywhere refuses the whole prompt, and the command's own words count too: "run `git
// push origin dev`" is refused for "dev". Word boundaries keep "notify" from matching "not". The
// contraction branches expect a straight apostrophe.
constexpr std::string_view kNegation =
    R"(\b(not|no|nope|never|cannot|avoid|without|skip|stop|nor|neither|rather|except|instead|insteadof|however|hold|dont|doesnt|didnt|wont|cant|shouldnt|wouldnt|couldnt|isnt|arent|wasnt|havent|hasnt|dnt|if|unless|whether|until|before|after|once|when|provided|assuming|wait|later|eventually|maybe|perhaps|cancel|forget|revert|roll\s*back|rollback|undo|ignore|disable|prevent|block|prohibit|forbid|refrain|nobody|nothing|none|in\s+case|should|will|would|going\s+to|gonna|yesterday|tomorrow|already|earlier|ran|deployed|pushed|published|applied|migrated|failed|broke|said|told|asked|is|are|was|were|be|been|am|has|have|had|kidding|jk|nvm|nevermind|never\s+mind|scratch\s+that|disregard|abort|belay|lol|haha|lmao|nah|wrong\s+thread|staging|stage|dev|preview|sandbox|fork|local|locally|mock|fake|shadow|test|tests|testing|dry[- ]run)\b|n't\b|'(ll|d|ve|re|m)\b|--env\b|--dry-run|\?)";
// A bare alternation, so each user must wrap it in a group or the anchors would bind to the outer
// alternatives only. It must hold no capturing group, since the inline pattern reads the command
// from group 1.
constexpr std::string_view kLeadIns =
    R"(run|please\s+run|go\s+ahead\s+and\s+run|approved:|approve|you\s+can\s+run|ok\s+to\s+run|okay\s+to\s+run|yes,\s*run|yes\s+run)";
// One of these anywhere refuses the candidate, even inside quotes; "git push && ls" fails at the
// first '&'.
constexpr std::string_view kForbidden = ";&|<>$()\\`";

std::optional<util::Regex> compile_prompt_scope_pattern(const std::string& pattern) {
    auto regex = util::Regex::compile(pattern, {.case_insensitive = true});
    if (!regex) {
        logging::error(kLogTarget, "prompt scope pattern does not compile",
                       {{"pattern", pattern}, {"error", regex.error().to_string()}});
        return std::nullopt;
    }
    return std::move(*regex);
}

// The static local is initialised on the first call, so a failed compilation is also kept, and
// logged once instead of on every prompt.
const std::optional<util::Regex>& negation_pattern() {
    static const auto pattern = compile_prompt_scope_pattern(std::string(kNegation));
    return pattern;
}
// Anchored at both ends, so the line may hold nothing else: "Run `git push origin main`." matches,
// but "Run `a` and `b`" does not.
const std::optional<util::Regex>& inline_approval_pattern() {
    static const auto pattern =
        compile_prompt_scope_pattern(R"(^\s*(?:)" + std::string(kLeadIns) + R"()\s*`([^`\n]+)`\s*[.!]?\s*$)");
    return pattern;
}
const std::optional<util::Regex>& block_lead_in_pattern() {
    static const auto pattern = compile_prompt_scope_pattern(R"(^\s*(?:)" + std::string(kLeadIns) + R"()\s*:?\s*$)");
    return pattern;
}

// The negation words are all ASCII, so prompt_negated uses this to refuse text in which they could
// miss a refusal. Symbols and digits outside ASCII do not count, but one accented letter does.
bool has_non_ascii_letter(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const auto c = util::text::char_at(text, pos);
        if (c.value >= 0x80 && u_hasBinaryProperty(static_cast<UChar32>(c.value), UCHAR_ALPHABETIC)) return true;
        pos += c.length;
    }
    return false;
}

// The lines are views without their line ends, and a final newline adds no empty line: "a\r\nb\n"
// gives "a" and "b".
std::vector<std::string_view> prompt_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        if (last) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (last) break;
        start = end + 1;
    }
    return lines;
}

// Only leading white space is skipped: a fence's own line may run on (an info string).
bool is_fence(std::string_view line) {
    std::size_t pos = 0;
    while (pos < line.size()) {
        const auto c = util::text::char_at(line, pos);
        if (!util::text::is_unicode_space(c.value)) break;
        pos += c.length;
    }
    const std::string_view lead = line.substr(pos);
    return lead.starts_with("```") || lead.starts_with("~~~");
}

bool is_blank(std::string_view line) { return util::text::trim_unicode(line).empty(); }

}  // namespace

// Lets "don’t" match the negation pattern's straight-apostrophe form. Curly double quotes stay as
// they are.
std::string normalize_curly_quotes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const auto c = util::text::char_at(text, pos);
        if (c.value == U'\u2018' || c.value == U'\u2019') out.push_back('\'');
        else util::text::append_char(out, text, pos, c.length);
        pos += c.length;
    }
    return out;
}

std::string collapse_whitespace(std::string_view text) {
    std::string out;
    bool pending_space = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const auto c = util::text::char_at(text, pos);
        if (util::text::is_unicode_space(c.value)) {
            // The space is only noted here and written before the next visible character, so
            // leading and trailing white space vanish: "  git   push " becomes "git push".
            pending_space = !out.empty();
        } else {
            if (pending_space) out.push_back(' ');
            pending_space = false;
            util::text::append_char(out, text, pos, c.length);
        }
        pos += c.length;
    }
    return out;
}

// False only when the search ran to its end and found nothing; a missing pattern counts as
// negated.
bool prompt_negated(std::string_view prompt) {
    const std::string text = normalize_curly_quotes(prompt);
    if (has_non_ascii_letter(text)) return true;
    const auto& negation = negation_pattern();
    if (!negation) return true;
    // A search that gives up cannot vouch for the prompt.
    return negation->first_match(text).first != util::SearchStatus::NotFound;
}

// Collapsing comes first, so the size limit and all later checks apply to exactly the text that is
// returned.
std::optional<std::string> scope_candidate(std::string_view text) {
    std::string scope = collapse_whitespace(text);
    if (scope.empty() || scope.size() > kMaxScopeBytes) return std::nullopt;
    for (const char c : scope) {
        if (static_cast<unsigned char>(c) >= 0x80 || kForbidden.find(c) != std::string_view::npos) return std::nullopt;
    }
    const RiskyMatches risky = risky_command_matches(scope);
    // A scope must match some risky pattern, with every pattern answered; a match at
    // kRecursiveRmIndex refuses it even beside other matches.
    if (risky.indices.empty() || risky.gave_up || risky.contains(kRecursiveRmIndex)) return std::nullopt;
    // If redaction would alter the command it is dropped, not masked, so a returned scope equals
    // its own redacted form.
    if (redact_utterance(scope, false) != scope) return std::nullopt;
    return scope;
}

std::vector<std::string> extract_prompt_scopes(std::string_view prompt) {
    std::vector<std::string> scopes;
    if (prompt_negated(prompt)) return scopes;
    const auto& inline_approval = inline_approval_pattern();
    const auto& block_lead_in = block_lead_in_pattern();
    if (!inline_approval || !block_lead_in) return scopes;
    // The lines and the candidates cut from them are views into this string, so it must outlive
    // the loop.
    const std::string text = normalize_curly_quotes(prompt);
    const auto lines = prompt_lines(text);
    for (std::size_t i = 0; i < lines.size() && scopes.size() < kMaxPromptScopes;) {
        // Either fence marker closes a block, whichever opened it. Lines inside are never tried as
        // inline approvals, because the index jumps past the closer.
        if (is_fence(lines[i])) {
            std::size_t closer = i + 1;
            while (closer < lines.size() && !is_fence(lines[closer])) ++closer;
            if (closer >= lines.size()) break;  // an unclosed fence ends the scan
            std::optional<std::string_view> only;
            std::size_t content = 0;
            for (std::size_t k = i + 1; k < closer; ++k) {
                if (is_blank(lines[k])) continue;
                ++content;
                only = lines[k];
            }
            // A block with two commands gives no scope at all, not just its first.
            if (content == 1) {
                std::size_t before = i;
                while (before > 0 && is_blank(lines[before - 1])) --before;
                // Only the nearest non-blank line above the fence can approve it; a fence with
                // nothing but blanks above is skipped.
                if (before > 0 && block_lead_in->search(lines[before - 1])) {
                    if (auto scope = scope_candidate(*only)) scopes.push_back(std::move(*scope));
                }
            }
            i = closer + 1;
            continue;
        }
        util::RegexMatches match(*inline_approval, lines[i]);
        if (match.next() == util::SearchStatus::Found) {
            if (auto group = match.group(1)) {
                // The group's offsets count from the start of this line, not of the prompt.
                if (auto scope = scope_candidate(lines[i].substr(group->begin, group->end - group->begin))) {
                    scopes.push_back(std::move(*scope));
                }
            }
        }
        ++i;
    }
    return scopes;
}

}  // namespace kestrune::services::utterance_scan
