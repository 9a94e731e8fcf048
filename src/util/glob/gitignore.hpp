// Gitignore rules: parsing rule lines and matching root-relative paths against them.
//
// Rules follow the gitignore format: `#` comments, trailing blanks dropped unless escaped, `!`
// whitelists, a leading `/` anchors at the root, a trailing `/` matches folders only, a rule
// without an inner `/` matches at any depth, and `*` never crosses `/`. The last rule that matches
// decides. Only the path given is tested: callers that want "inside an ignored folder" test the
// ancestors themselves. Case folding and the treatment of an unclosed `[` are builder options.
//
// A built `Gitignore` is immutable and may be matched from any number of threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "util/glob/glob.hpp"

namespace kestrune::util::glob {

enum class GitignoreMatch { None, Ignore, Whitelist };

struct GitignoreRule {
    std::string original;  // the line as it was written, trailing blanks dropped
    bool whitelist = false;
    bool only_dir = false;
    Glob glob;
};

class Gitignore {
public:
    Gitignore() = default;

    // The decision of the last rule that matches `path` (relative to the root, `/`-separated, no
    // leading "./"); rules for folders only take part when `is_dir` is set.
    GitignoreMatch matched(std::string_view path, bool is_dir) const;
    bool empty() const { return rules_.empty(); }
    std::size_t size() const { return rules_.size(); }

private:
    friend class GitignoreBuilder;
    std::vector<GitignoreRule> rules_;
    // One search that tells whether any rule (for a folder) or any file rule matches at all, so a
    // path that no rule names costs one search instead of one per rule.
    GlobSet any_rule_;
    GlobSet any_file_rule_;
};

class GitignoreBuilder {
public:
    struct Options {
        bool case_insensitive = false;
        bool allow_unclosed_class = false;
    };
    explicit GitignoreBuilder(Options options) : options_(options) {}

    // Adds one line. Comments and blank lines add nothing; a line whose glob is malformed is
    // refused (Invalid, with the glob's error) and adds nothing.
    Result<void> add_line(std::string_view line);
    // Adds every line of a file's text (LF or CRLF ends, a leading UTF-8 byte-order mark skipped).
    // Lines that fail are skipped; their errors are returned, one text per line ("line N: …").
    std::vector<std::string> add_text(std::string_view text);

    Result<Gitignore> build() const;

private:
    Options options_;
    std::vector<GitignoreRule> rules_;
};

}  // namespace kestrune::util::glob
