// The one strict JSON reader.
//
// Reads exactly one JSON value (RFC 8259) and refuses: duplicate object members, nesting deeper
// than the limit, bytes after the value (white space aside), invalid UTF-8 in strings, a BOM.
// Error texts follow the form "<what> at line L column C" (line 1-based; column is the byte
// column within the line, 0 for an empty input), e.g. "expected value at line 1 column 1",
// "trailing characters at line 1 column 5", "duplicate field `a` at line 1 column 12",
// "recursion limit exceeded at line 1 column 128", "EOF while parsing a value at line 1 column 0".
// A position names either the byte just consumed or the byte about to be read, so that texts
// and columns agree with what common JSON tooling (serde_json) reports for the same input.
//
// Numbers: a number without fraction or exponent is kept as an unsigned 64-bit integer when it
// is not negative and fits, as a signed 64-bit integer when it is negative and fits, otherwise
// as a double; a value beyond the double range is refused with "number out of range" (one that
// underflows reads as 0).
//
// `Parser` is the pull interface the whole-value functions are built on; record readers use it
// to read members one by one without building a tree. It holds a view of the text: the text
// must outlive it. Not thread-safe; one parser per input. Tree building recurses once per
// level, bounded by `max_depth`; skipping a value does not recurse at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/app_error.hpp"

namespace kestrune::util::json {

using core::JsonError;

struct ReadOptions {
    // The deepest nesting read: the top-level array or object is level 1, and opening level
    // max_depth + 1 is refused with "recursion limit exceeded".
    std::size_t max_depth = 127;
    // Accept bytes after the value (the caller reads on from `Parser::offset()`).
    bool allow_trailing = false;
    // Free-form values only: a member given twice keeps the value given last instead of being
    // refused with "duplicate field `k`".
    bool last_duplicate_wins = false;
    // JSON with comments, as editors write configuration files: `//` and `/* */` comments read as
    // white space, and one comma may follow the last item of an array or object.
    bool jsonc = false;
};

// Parses into an ordered tree (member order as written).
std::expected<nlohmann::ordered_json, JsonError> parse_ordered(std::string_view text, ReadOptions options = {});
// Parses into a tree whose object members are sorted by key bytes.
std::expected<nlohmann::json, JsonError> parse(std::string_view text, ReadOptions options = {});

// An answer from outside the program (the gateway, the sign-in provider, the release feed, the
// sync server), read as `parse` reads a free-form value: sorted members, a member given twice
// keeping its last value, nesting bounded by the default limit. When it cannot be read,
// `well_formed` tells JSON nested beyond the limit (an answer that is JSON but unusable here) from
// text that is no JSON at all; that test does not recurse either.
struct AnswerFault {
    JsonError error;
    bool well_formed = false;
};
std::expected<nlohmann::json, AnswerFault> parse_answer(std::string_view text);

// The kinds of value a parser can meet.
enum class ValueKind { Null, Boolean, Number, String, Array, Object };

// A JSON number as read: exactly one of the three forms.
struct Number {
    enum class Form { Unsigned, Signed, Double } form = Form::Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double d = 0.0;
};

class Parser {
public:
    explicit Parser(std::string_view text, ReadOptions options = {});

    template <typename T>
    using Expected = std::expected<T, JsonError>;

    // Skips white space and tells the kind of the next value without consuming it.
    // Refuses "EOF while parsing a value" at the end and "expected value" on any other byte.
    Expected<ValueKind> peek_kind();

    Expected<void> read_null();
    Expected<bool> read_bool();
    Expected<Number> read_number();
    Expected<std::string> read_string();

    // Consumes `[` / `{` (counting one nesting level); the caller has seen the kind.
    Expected<void> begin_array();
    Expected<void> begin_object();
    // Before each element: true when another element follows (its comma consumed), false when
    // `]` was consumed (leaving the level).
    Expected<bool> next_element();
    // Before each member: the member's key, or nullopt when `}` was consumed (leaving the
    // level). The caller then calls `member_colon()` before reading the value; a refusal of
    // the key itself (duplicate, unknown) is raised with `error_after_key()` before the colon.
    Expected<std::optional<std::string>> next_key();
    Expected<void> member_colon();
    // Closes an array whose expected elements have all been read: `]` is consumed; another
    // element gives "trailing characters", a comma before `]` "trailing comma".
    Expected<void> close_array();

    // Reads a whole value into a tree / reads and drops it. A dropped value is checked to be
    // well-formed JSON text only: its numbers may lie beyond the double range and its \u escapes
    // need not pair surrogates, as nothing is made of them.
    Expected<nlohmann::ordered_json> read_ordered();
    Expected<nlohmann::json> read_sorted();
    // A free-form member's value: sorted members, a repeated key keeping its last value.
    Expected<nlohmann::json> read_free_form();
    Expected<void> skip_value();

    // After the top-level value: only white space may follow ("trailing characters").
    Expected<void> finish();

    // Errors at the reader's position: `error_consumed` names the byte just consumed,
    // `error_next` the byte about to be read, `error_after_key` the place after a member key
    // (white space skipped).
    JsonError error_consumed(std::string_view message) const;
    JsonError error_next(std::string_view message) const;
    JsonError error_after_key(std::string_view message);

    std::size_t offset() const { return pos_; }
    const ReadOptions& options() const { return options_; }

private:
    template <typename Tree>
    Expected<Tree> read_tree(bool last_duplicate_wins);
    std::optional<unsigned char> skip_space();
    // Where the string whose body continues at `from` closes (its closing quote), or the text's end.
    std::size_t raw_string_end(std::size_t from) const;
    bool skip_comment();
    Expected<void> expect_ident(std::string_view rest);
    Expected<void> read_escape(std::string& out);
    Expected<std::uint16_t> read_hex4();
    Expected<double> read_float_tail(bool negative, std::size_t start);
    Expected<void> enter_level(bool is_object, bool counted);
    void leave_level();
    JsonError error_at(std::size_t index, std::string_view message) const;

    std::string_view text_;
    ReadOptions options_;
    std::size_t pos_ = 0;
    struct Level {
        bool is_object;
        bool first;    // no element or member read yet at this level
        bool counted;  // counts towards max_depth (levels inside skipped values do not)
    };
    std::vector<Level> levels_;
    std::size_t depth_ = 0;  // counted levels open
    bool skipping_ = false;  // inside `skip_value`: values are checked for syntax only
};

}  // namespace kestrune::util::json
