/*
 * Builds errors and turns them into text. The variant's alternative gives the kind, except for
 * `Text`, which carries its own; both text forms then take their prefix or name from that kind and
 * the rest from `payload_text`. The order of the variant, of `Kind` and of the debug names must
 * therefore change together.
 */
#include "core/app_error.hpp"

#include <cstring>
#include <ostream>

#include <fmt/format.h>

namespace kestrune::core {

IoError IoError::from_errno(int err, const std::string& context) {
    // Copied at once, because a later `strerror` call may overwrite the buffer it returns.
    std::string text = std::strerror(err);
    if (!context.empty()) text = context + ": " + text;
    return IoError{err, std::move(text)};
}

AppError::AppError(DbError e) : value_(std::move(e)) {}
AppError::AppError(JsonError e) : value_(std::move(e)) {}
AppError::AppError(IoError e) : value_(std::move(e)) {}
AppError::AppError(ShellError e) : value_(std::move(e)) {}
AppError::AppError(AuthText t) : value_(std::move(t)) {}
AppError::AppError(BlockedText t) : value_(std::move(t)) {}
AppError::AppError(Text t) : value_(std::move(t)) {}
AppError::AppError(const AppError& other) = default;
AppError::AppError(AppError&& other) noexcept = default;
AppError& AppError::operator=(const AppError& other) = default;
AppError& AppError::operator=(AppError&& other) noexcept = default;
AppError::~AppError() = default;

// Null when the error holds another alternative; otherwise the pointer is into this error and
// lasts no longer than it does.
const DbError* AppError::database() const { return std::get_if<DbError>(&value_); }
const JsonError* AppError::serialization() const { return std::get_if<JsonError>(&value_); }
const IoError* AppError::io() const { return std::get_if<IoError>(&value_); }

AppError::Kind AppError::kind() const {
    if (const auto* text = std::get_if<Text>(&value_)) return text->kind;
    // The first six kinds stand in the variant's order: an `IoError` has index 2, which is
    // `Kind::Io`.
    return static_cast<Kind>(value_.index());
}

std::string AppError::payload_text() const {
    return std::visit([](const auto& v) -> std::string {
        // The private text structs have a `text` member; the four public payloads lack one and go
        // through `to_string`.
        if constexpr (requires { v.text; }) return v.text;
        else return v.to_string();
    }, value_);
}

std::string AppError::to_string() const {
    switch (kind()) {
        case Kind::Database: return "database error: " + payload_text();
        case Kind::Serialization: return "serialization error: " + payload_text();
        case Kind::Io: return "I/O error: " + payload_text();
        case Kind::Shell: return fmt::format("{} error: {}", kShellName, payload_text());
        case Kind::Auth: return "auth error: " + payload_text();
        case Kind::ContentBlocked: return "Content rejected: " + payload_text();
        // `Other` and the known-cause kinds get no prefix.
        default: return payload_text();
    }
}

std::string AppError::debug_string() const {
    // Indexed by `Kind`'s numeric value, so a new kind needs its name at the same position.
    static constexpr const char* kNames[] = {"Database", "Serialization", "Io",     "Shell",     "Auth",
                                             "ContentBlocked", "Other",   "NotFound", "Invalid", "Conflict",
                                             "Forbidden", "Unavailable", "Internal"};
    const char* name = kind() == Kind::Shell ? kShellName : kNames[static_cast<int>(kind())];
    // `{:?}` quotes and escapes the payload, so a line break in it shows as `\n`.
    return fmt::format("{}({:?})", name, payload_text());
}

std::ostream& operator<<(std::ostream& out, const AppError& error) { return out << error.to_string(); }

}  // namespace kestrune::core
