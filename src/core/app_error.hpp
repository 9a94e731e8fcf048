// The program's one general error value and the `Result` alias every module returns.
//
// Lower layers report their own small payloads (database, JSON, I/O, window shell); each converts
// into `AppError` implicitly so that code below the API edge can pass failures on unchanged.
// Display texts are fixed: a per-variant prefix followed directly by the payload's own text.
//
// An error that arises from a known cause carries its kind (`not_found`, `invalid`, `conflict`,
// `forbidden`, `unavailable`, `internal`), set where it arises; the API edge chooses the HTTP
// answer from the kind alone. `other` is an error without a kind: only for those does the edge
// fall back to reading the words, so text holding user input never goes into `other`.
#pragma once

#include <cstdint>
#include <expected>
#include <iosfwd>
#include <string>
#include <variant>

namespace kestrune::core {

// The database library's error: SQLite's primary and extended result codes plus its message.
struct DbError {
    int code = 0;
    int extended_code = 0;
    std::string message;
    std::string to_string() const { return message; }
};

// A JSON reading or writing error. The text already ends with " at line L column C" when the
// failure is tied to a position in the input.
struct JsonError {
    std::string message;
    std::string to_string() const { return message; }
};

// An operating-system I/O error: errno (0 when none applies) and its text.
struct IoError {
    int errno_value = 0;
    std::string message;
    static IoError from_errno(int err, const std::string& context = {});
    static IoError not_found(std::string message) { return IoError{2 /*ENOENT*/, std::move(message)}; }
    std::string to_string() const { return message; }
};

// An error reported by the window shell layer.
struct ShellError {
    std::string message;
    std::string to_string() const { return message; }
};

// The window shell's name as it appears in the `Shell` display text ("shell error: …").
inline constexpr const char* kShellName = "shell";

class AppError {
public:
    // Declaration order is the order of the debug names.
    enum class Kind : std::uint8_t {
        Database,
        Serialization,
        Io,
        Shell,
        Auth,
        ContentBlocked,
        Other,  // no kind: the API edge reads its words
        NotFound,
        Invalid,
        Conflict,
        Forbidden,
        Unavailable,
        Internal,
    };

    AppError(DbError e);
    AppError(JsonError e);
    AppError(IoError e);
    AppError(ShellError e);
    // Defined in app_error.cpp: an error is copied, moved and destroyed in nearly every unit of
    // the program, and the variant's code for that is compiled once there instead of in each.
    AppError(const AppError& other);
    AppError(AppError&& other) noexcept;
    AppError& operator=(const AppError& other);
    AppError& operator=(AppError&& other) noexcept;
    ~AppError();

    static AppError auth(std::string text) { return AppError(AuthText{std::move(text)}); }
    static AppError content_blocked(std::string text) { return AppError(BlockedText{std::move(text)}); }
    static AppError other(std::string text) { return AppError(Text{Kind::Other, std::move(text)}); }
    // Errors whose cause is known; their display text is the text alone, as for `other`.
    static AppError not_found(std::string text) { return AppError(Text{Kind::NotFound, std::move(text)}); }
    static AppError invalid(std::string text) { return AppError(Text{Kind::Invalid, std::move(text)}); }
    static AppError conflict(std::string text) { return AppError(Text{Kind::Conflict, std::move(text)}); }
    static AppError forbidden(std::string text) { return AppError(Text{Kind::Forbidden, std::move(text)}); }
    static AppError unavailable(std::string text) { return AppError(Text{Kind::Unavailable, std::move(text)}); }
    static AppError internal(std::string text) { return AppError(Text{Kind::Internal, std::move(text)}); }

    Kind kind() const;

    // "database error: …", "serialization error: …", "I/O error: …", "shell error: …",
    // "auth error: …", "Content rejected: …", or the `Other` text alone.
    std::string to_string() const;
    // Variant name with the payload in parentheses, e.g. `Other("text")`.
    std::string debug_string() const;

    // The payload's own text, without the variant prefix.
    std::string payload_text() const;

    const DbError* database() const;
    const JsonError* serialization() const;
    const IoError* io() const;

private:
    struct AuthText { std::string text; };
    struct BlockedText { std::string text; };
    // `other` and the errors of a known cause.
    struct Text {
        Kind kind;
        std::string text;
    };
    explicit AppError(AuthText t);
    explicit AppError(BlockedText t);
    explicit AppError(Text t);

    std::variant<DbError, JsonError, IoError, ShellError, AuthText, BlockedText, Text> value_;
};

// The display text, for streams (test failure messages among them).
std::ostream& operator<<(std::ostream& out, const AppError& error);

}  // namespace kestrune::core

namespace kestrune {

using core::AppError;

template <typename T>
using Result = std::expected<T, AppError>;

// Shorthand for the error side of a `Result`: `return fail(AppError::other("…"));`.
inline std::unexpected<AppError> fail(AppError error) { return std::unexpected<AppError>(std::move(error)); }

}  // namespace kestrune
