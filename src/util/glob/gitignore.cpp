/*
 * Turns gitignore lines into globs and finds the last rule that matches a path. add_text splits a
 * file into lines for add_line, which strips the markers, rewrites the rest as a root-relative
 * glob and stores the rule in file order. build copies the rules and adds two combined searches,
 * which matched uses to dismiss a path before it walks the rules backwards.
 */
#include "util/glob/gitignore.hpp"

#include <fmt/format.h>

#include "util/text.hpp"

namespace kestrune::util::glob {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Trailing characters with the Unicode White_Space property.
std::string_view trim_end_unicode(std::string_view line) {
    // trim_unicode cuts both ends, so the offset of its result is added back to keep leading
    // blanks: `  a  ` becomes `  a`.
    const std::string_view trimmed = text::trim_unicode(line);
    if (trimmed.empty()) return {};
    return line.substr(0, static_cast<std::size_t>(trimmed.data() - line.data()) + trimmed.size());
}

}  // namespace

Result<void> GitignoreBuilder::add_line(std::string_view line) {
    if (line.starts_with('#')) return {};
    // A line ending in an escaped blank is left whole, and the glob parser then reads backslash
    // and space as a literal space.
    if (!line.ends_with("\\ ")) line = trim_end_unicode(line);
    if (line.empty()) return {};
    const std::string original(line);
    bool whitelist = false;
    bool anchored = false;
    // The backslash only stops `!` or `#` from acting as a marker, so it is dropped and the
    // character stays in the pattern.
    if (line.starts_with("\\!") || line.starts_with("\\#")) {
        line.remove_prefix(1);
        anchored = line.starts_with('/');
    } else {
        if (line.starts_with('!')) {
            whitelist = true;
            line.remove_prefix(1);
        }
        if (line.starts_with('/')) {
            line.remove_prefix(1);
            anchored = true;
        }
    }
    bool only_dir = false;
    if (line.ends_with('/')) {
        only_dir = true;
        line.remove_suffix(1);
        if (line.ends_with('\\')) line.remove_suffix(1);
    }
    std::string actual(line);
    // Without a slash of its own a rule names an entry at any depth.
    if (!anchored && actual.find('/') == std::string::npos && !actual.starts_with("**/")) actual = "**/" + actual;
    // `dir/**` names what is inside the folder, never the folder itself.
    if (actual.ends_with("/**")) actual += "/*";
    auto glob = Glob::compile(actual, {.case_insensitive = options_.case_insensitive,
                                       .literal_separator = true,
                                       .backslash_escape = true,
                                       .allow_unclosed_class = options_.allow_unclosed_class});
    if (!glob) return fail(glob.error());
    rules_.push_back({original, whitelist, only_dir, std::move(*glob)});
    return {};
}

std::vector<std::string> GitignoreBuilder::add_text(std::string_view content) {
    std::vector<std::string> errors;
    if (content.starts_with(kByteOrderMark)) content.remove_prefix(kByteOrderMark.size());
    std::size_t number = 0;
    while (!content.empty()) {
        ++number;
        const auto end = content.find('\n');
        std::string_view line = content.substr(0, end);
        content = end == std::string_view::npos ? std::string_view{} : content.substr(end + 1);
        // The CR must go before add_line looks for an escaped blank at the end; otherwise trimming
        // would take the blank along with it.
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (auto added = add_line(line); !added) {
            errors.push_back(fmt::format("line {}: {}", number, added.error().payload_text()));
        }
    }
    return errors;
}

Result<Gitignore> GitignoreBuilder::build() const {
    Gitignore built;
    built.rules_ = rules_;
    std::vector<Glob> all, files;
    for (const auto& rule : rules_) {
        all.push_back(rule.glob);
        // Folder-only rules are left out of the file search, just as matched skips them for files;
        // the two must agree, or a file could be dismissed wrongly.
        if (!rule.only_dir) files.push_back(rule.glob);
    }
    auto any = GlobSet::build(all);
    if (!any) return fail(any.error());
    auto any_file = GlobSet::build(files);
    if (!any_file) return fail(any_file.error());
    built.any_rule_ = std::move(*any);
    built.any_file_rule_ = std::move(*any_file);
    return built;
}

GitignoreMatch Gitignore::matched(std::string_view path, bool is_dir) const {
    if (rules_.empty()) return GitignoreMatch::None;
    if (!(is_dir ? any_rule_ : any_file_rule_).matches(path)) return GitignoreMatch::None;
    // Walking backwards makes the first hit the last rule written: with `*.log` and then
    // `!keep.log`, `a/keep.log` is whitelisted.
    for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
        if (it->only_dir && !is_dir) continue;
        if (it->glob.matches(path)) return it->whitelist ? GitignoreMatch::Whitelist : GitignoreMatch::Ignore;
    }
    return GitignoreMatch::None;
}

}  // namespace kestrune::util::glob
