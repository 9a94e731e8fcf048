#include "core/app_error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace kestrune::core {

IoError IoError::from_errno(int err, const std::string& context) {
    std::string text = std::strerror(err);
    if (!context.empty()) text = context + ": " + text;
    return IoError{err, std::move(text)};
}

std::string AppError::payload_text() const {
    return std::visit([](const auto& v) -> std::string {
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
        case Kind::Other: return payload_text();
    }
    return payload_text();
}

std::string AppError::debug_string() const {
    static constexpr const char* kNames[] = {"Database", "Serialization", "Io", "Shell", "Auth", "ContentBlocked", "Other"};
    const char* name = kind() == Kind::Shell ? kShellName : kNames[static_cast<int>(kind())];
    return fmt::format("{}({:?})", name, payload_text());
}

}  // namespace kestrune::core
