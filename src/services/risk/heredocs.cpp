/*
 * Takes heredoc bodies out of a command in one forward pass and judges whether the pipeline that
 * reads them is benign. The scanner alternates between copying bytes that need no decision and
 * stepping over one significant character; operators queue up until the next unquoted newline,
 * where their bodies are consumed in the same order. A body is stored with its operator line and
 * the output offset after that line, which ties it back to a command unit. When a pattern is
 * unavailable or its search gives up, the text stays unchanged or the answer is false.
 */
#include "services/risk/heredocs.hpp"

#include <algorithm>

#include "services/risk/pattern_cell.hpp"
#include "services/risk/risk_rules.hpp"
#include "services/risk/shell_words.hpp"
#include "util/text.hpp"
#include "util/utf8_chars.hpp"

namespace kestrune::services::risk {

namespace {

using util::text::char_at;

// Expects text already stripped: `"$(cat <<'EOF'⏎msg⏎EOF⏎)"` has become `"$(cat <<'EOF'⏎)"`, so
// the closing follows the operator's newline directly. The raw string needs its own `re` delimiter
// because the pattern contains `)"`.
constexpr std::string_view kCatHeredocClose = R"re(\$\(cat <<'[A-Za-z_][A-Za-z0-9_]*'\n\)")re";
constexpr std::string_view kCatHeredocOpen = R"(\$\(\s*cat\s+<<-?\s*'[A-Za-z_]\w*'\s*$)";

PatternCell cat_heredoc_close_cell;
PatternCell cat_heredoc_open_cell;

enum class Quote { None, Single, Double };

// `saved` is the quote state to restore at the closing parenthesis; `depth` counts the parentheses
// still open, the opening one included.
struct OpenSubstitution {
    Quote saved;
    int depth = 1;
};

bool is_ascii_word_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

bool ends_delimiter(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '|' || c == '<' || c == '>' || c == ')';
}

std::string_view trim_leading_space(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size()) {
        const auto ch = char_at(line, i);
        if (!is_shell_space(ch.value)) break;
        i += ch.length;
    }
    return line.substr(i);
}

// Replaces "$(" at the start of every match with two blanks; offsets stay where they were.
std::string blank_openers(std::string_view text, const util::Regex& regex) {
    std::string out(text);
    util::RegexMatches matches(regex, text);
    while (true) {
        const auto status = matches.next();
        // The search reads `text`, not `out`, so blanks already written cannot affect later
        // matches; giving up drops them all rather than returning a half-rewritten text.
        if (status == util::SearchStatus::GaveUp) return std::string(text);
        if (status == util::SearchStatus::NotFound) return out;
        const auto match = *matches.group(0);
        if (match.end - match.begin >= 2) out[match.begin] = out[match.begin + 1] = ' ';
    }
}

// Keeps only a view, so the text must outlive it, and run() moves the result out, so an instance
// serves once.
class Stripper {
public:
    explicit Stripper(std::string_view text) : text_(text) { out_.text.reserve(text.size()); }

    HeredocStrip run() {
        std::size_t i = 0;
        while (i < text_.size()) {
            i = copy_quiet_run(i);
            if (i < text_.size()) i = step(i);
        }
        if (!pending_.empty()) out_.malformed = true;
        return std::move(out_);
    }

private:
    // Copies the run from `i` that needs no decision: a comment up to its newline, quoted text up
    // to its closing quote (in double quotes also up to '\\', '$' and '('), and outside quotes bytes
    // without meaning. Returns where the run ends.
    std::size_t copy_quiet_run(std::size_t i) {
        std::size_t end = i;
        if (comment_) end = std::min(text_.find('\n', i), text_.size());
        else if (quote_ == Quote::Double) end = std::min(util::text::find_any_byte(text_, "\"\\$(", i), text_.size());
        else if (quote_ == Quote::Single) end = std::min(text_.find('\'', i), text_.size());
        else while (end < text_.size() && is_plain_shell_byte(text_[end])) ++end;
        if (end == i) return i;
        out_.text.append(text_, i, end - i);
        previous_ = static_cast<unsigned char>(text_[end - 1]);
        if (!comment_ && quote_ == Quote::None) word_start_ = false;
        return end;
    }

    // Handles the character at `i`; returns where the next one starts.
    std::size_t step(std::size_t i) {
        const auto ch = char_at(text_, i);
        const char32_t c = ch.value;
        const char32_t before = previous_;
        previous_ = c;
        std::size_t next = i + ch.length;
        // Tested before the comment state, so that a comment ends here and heredocs opened ahead
        // of its `#` still get their bodies. A newline inside quotes is ordinary text and leaves
        // the queue waiting.
        if (c == '\n' && quote_ == Quote::None) {
            copy(i, ch.length);
            comment_ = false;
            word_start_ = true;
            next = read_bodies(next);
            line_start_ = out_.text.size();
            return next;
        }
        if (comment_) return copy(i, ch.length), next;
        // The escaped character is copied along without being examined. A backslash-newline
        // therefore reads no bodies and leaves `line_start_` alone, so a continued command forms
        // one operator line.
        if (c == '\\' && quote_ != Quote::Single && next < text_.size()) {
            const auto escaped = char_at(text_, next);
            copy(i, ch.length + escaped.length);
            previous_ = escaped.value;
            word_start_ = false;
            return next + escaped.length;
        }
        copy(i, ch.length);
        const bool next_is_paren = next < text_.size() && text_[next] == '(';
        // In `"$(cat <<EOF`, Double is saved and scanning goes on unquoted, which lets the
        // operator be seen. `$((` opens no substitution.
        if (c == '(' && before == '$' && quote_ != Quote::Single && !next_is_paren) {
            substitutions_.push_back({quote_});
            quote_ = Quote::None;
            word_start_ = true;
            return next;
        }
        if (!substitutions_.empty() && quote_ == Quote::None && (c == '(' || c == ')')) {
            auto& top = substitutions_.back();
            top.depth += c == '(' ? 1 : -1;
            if (top.depth == 0) {
                quote_ = top.saved;
                substitutions_.pop_back();
            }
            word_start_ = true;
            return next;
        }
        if (quote_ != Quote::None) {
            if ((quote_ == Quote::Double && c == '"') || (quote_ == Quote::Single && c == '\'')) quote_ = Quote::None;
            return next;
        }
        if (c == '"' || c == '\'') {
            quote_ = c == '"' ? Quote::Double : Quote::Single;
            word_start_ = false;
            return next;
        }
        if (c == '#' && word_start_) {
            comment_ = true;
            return next;
        }
        if (c == '(') {
            // Outside a substitution, `$((1<<2))` sets the count to 2 at the second parenthesis
            // and brings it back to 0 at the last, so the shift between them is not taken for an
            // operator.
            if (arithmetic_ > 0) ++arithmetic_;
            else if (before == '(') arithmetic_ = 2;
        } else if (c == ')') {
            if (arithmetic_ > 0) --arithmetic_;
        } else if (c == '<' && arithmetic_ == 0 && before != '<' && next < text_.size() && text_[next] == '<' &&
                   !(next + 1 < text_.size() && text_[next + 1] == '<')) {
            // Reached once per `<<`, since the second `<` fails the `before` test. Each `<` of a
            // `<<<` fails one of the tests, so a here-string queues nothing.
            if (auto op = parse_heredoc_operator(text_, i)) pending_.push_back(std::move(*op));
            else out_.malformed = true;
        }
        word_start_ = starts_shell_word_after(c);
        return next;
    }

    void copy(std::size_t from, std::size_t length) { util::text::append_char(out_.text, text_, from, length); }

    // After an unquoted newline: the bodies of the heredocs opened on the line just ended. Returns
    // where scanning goes on.
    std::size_t read_bodies(std::size_t pos) {
        // Cut from the output, so it holds no body text, and it stops before the newline just
        // copied. Heredocs opened on the same line share it and the resume offset.
        const std::string line = out_.text.substr(line_start_, out_.text.size() - 1 - line_start_);
        for (auto& heredoc : pending_) {
            const std::size_t body_start = pos;
            std::string body;
            bool closed = false, first = true;
            while (pos < text_.size()) {
                const std::size_t newline = text_.find('\n', pos);
                const std::size_t line_end = newline == std::string_view::npos ? text_.size() : newline;
                std::string_view body_line = text_.substr(pos, line_end - pos);
                while (body_line.ends_with('\r')) body_line.remove_suffix(1);
                pos = newline == std::string_view::npos ? text_.size() : newline + 1;
                // Indentation is dropped for this comparison only; the stored body keeps it.
                const std::string_view key = heredoc.strip_indent ? trim_leading_space(body_line) : body_line;
                if (key == heredoc.delimiter) {
                    closed = true;
                    break;
                }
                // A flag rather than a test for an empty body keeps leading blank lines: an empty
                // line followed by `a` gives "\na".
                if (!first) body += '\n';
                body += body_line;
                first = false;
            }
            // Without its delimiter the body is not treated as data: scanning goes on from its
            // first line, so its text reaches the output as commands. Bodies already closed for
            // the same operator line stay removed.
            if (!closed) {
                out_.malformed = true;
                pending_.clear();
                return body_start;
            }
            out_.heredocs.push_back({std::move(body), line, out_.text.size(), heredoc.quoted});
        }
        pending_.clear();
        return pos;
    }

    std::string_view text_;
    HeredocStrip out_;
    Quote quote_ = Quote::None;
    bool comment_ = false, word_start_ = true;
    std::vector<OpenSubstitution> substitutions_;
    int arithmetic_ = 0;
    std::vector<PendingHeredoc> pending_;
    std::size_t line_start_ = 0;
    char32_t previous_ = 0;
};

}  // namespace

// Skips two bytes unchecked, so the caller must have found `<<` at `at`. The delimiter is made of
// ASCII word characters and starts with no digit: `<<-'EOF'` gives EOF with both flags set, while
// `<<$X`, `<<2` and `<<'A B'` give none.
std::optional<PendingHeredoc> parse_heredoc_operator(std::string_view text, std::size_t at) {
    std::size_t p = at + 2;
    PendingHeredoc op;
    if (p < text.size() && text[p] == '-') {
        op.strip_indent = true;
        ++p;
    }
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
    char quote = 0;
    if (p < text.size() && (text[p] == '\'' || text[p] == '"')) {
        quote = text[p++];
        op.quoted = true;
    } else if (p < text.size() && text[p] == '\\') {
        op.quoted = true;
        ++p;
    }
    const std::size_t start = p;
    while (p < text.size() && is_ascii_word_char(text[p])) ++p;
    op.delimiter = std::string(text.substr(start, p - start));
    if (quote != 0) {
        if (p >= text.size() || text[p] != quote) return std::nullopt;
        ++p;
    }
    if (p < text.size() && !ends_delimiter(text[p])) return std::nullopt;
    if (op.delimiter.empty() || (op.delimiter[0] >= '0' && op.delimiter[0] <= '9')) return std::nullopt;
    return op;
}

HeredocStrip strip_heredoc_bodies(std::string_view text) { return Stripper(text).run(); }

std::string blank_cat_heredoc_closings(std::string_view text) {
    const auto* regex = compiled_risk_pattern(cat_heredoc_close_cell, kCatHeredocClose);
    if (regex == nullptr) return std::string(text);
    return blank_openers(text, *regex);
}

// The pointer leads into `units`, so it is valid only while that vector is unchanged; null when no
// unit before the offset holds an operator.
const CommandUnit* heredoc_receiver(const std::vector<CommandUnit>& units, std::size_t resume_offset) {
    // Units are in text order: start from the last one that begins before the body.
    auto it = std::partition_point(units.begin(), units.end(),
                                   [&](const CommandUnit& unit) { return unit.start < resume_offset; });
    while (it != units.begin()) {
        --it;
        if (it->text.find("<<") != std::string::npos) return &*it;
    }
    return nullptr;
}

bool heredoc_line_feeds_benign_pipeline(std::string_view operator_line) {
    const auto* regex = compiled_risk_pattern(cat_heredoc_open_cell, kCatHeredocOpen);
    if (regex == nullptr) return false;
    const auto [status, match] = regex->first_match(operator_line);
    if (status == util::SearchStatus::GaveUp) return false;
    std::string line(operator_line);
    // `git commit -m "$(cat <<'EOF'` becomes `git commit -m "  cat <<'EOF'`, so the units are
    // split from a line without that substitution.
    if (status == util::SearchStatus::Found) line[match.begin] = line[match.begin + 1] = ' ';
    const auto units = split_command_units(line);
    std::size_t receiver = units.size();
    for (std::size_t k = units.size(); k-- > 0;) {
        if (units[k].text.find("<<") != std::string::npos) {
            receiver = k;
            break;
        }
    }
    if (receiver == units.size()) return false;
    for (std::size_t k = receiver; k < units.size(); ++k) {
        // In `cat <<EOF | grep x && ls`, cat and grep are judged and the walk stops at ls, which
        // is not joined by a pipe and so does not receive the body's data.
        if (k > receiver && units[k].joiner != UnitJoiner::Pipe) break;
        if (unit_not_benign(units[k].text)) return false;
    }
    return true;
}

bool heredoc_body_is_quiet(const HeredocBody& heredoc) {
    return heredoc.quoted || util::text::find_any_byte(heredoc.body, "$`") == std::string::npos;
}

}  // namespace kestrune::services::risk
