// Structured log records: level, target, message, named fields and the current thread's spans.
//
// Any thread may emit at any time. Records emitted before `init_logging` (logging/setup.hpp) has
// run are dropped. Emitting never blocks on disk: records are filtered here, written to stderr and
// queued for the file writer thread, which drops new lines when its bounded queue is full.
// Targets name the module: "kestrune_lib::<module>" or a fixed "kestrune::<name>".
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kestrune::logging {

enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level);

using FieldValue = std::variant<std::string, std::int64_t, std::uint64_t, double, bool>;

struct Field {
    std::string_view key;
    FieldValue value;

    Field(std::string_view k, bool v) : key(k), value(v) {}
    template <std::signed_integral I> requires(!std::same_as<I, bool> && !std::same_as<I, char>)
    Field(std::string_view k, I v) : key(k), value(static_cast<std::int64_t>(v)) {}
    template <std::unsigned_integral U> requires(!std::same_as<U, bool>)
    Field(std::string_view k, U v) : key(k), value(static_cast<std::uint64_t>(v)) {}
    template <std::floating_point F>
    Field(std::string_view k, F v) : key(k), value(static_cast<double>(v)) {}
    Field(std::string_view k, std::string_view v) : key(k), value(std::string(v)) {}
    Field(std::string_view k, const char* v) : key(k), value(std::string(v)) {}
    Field(std::string_view k, const std::string& v) : key(k), value(v) {}
    Field(std::string_view k, std::string&& v) : key(k), value(std::move(v)) {}
};

using Fields = std::initializer_list<Field>;

// A fully formed record, as the outputs and test captures see it.
struct Record {
    Level level;
    std::string target;
    std::string message;
    std::vector<std::pair<std::string, FieldValue>> fields;
    // Entered spans, outermost first: name and its fields.
    struct SpanInfo {
        std::string name;
        std::vector<std::pair<std::string, FieldValue>> fields;
    };
    std::vector<SpanInfo> spans;
    // When the record was emitted (wall clock; UTC in every output).
    std::chrono::system_clock::time_point timestamp{};
};

// True when a record of this level and target passes the active filter (cheap; call before
// building expensive fields).
bool enabled(Level level, std::string_view target);

void emit(Level level, std::string_view target, std::string_view message, Fields fields = {});
// `emit` for a field list assembled at run time (fields that are present only sometimes).
void emit_fields(Level level, std::string_view target, std::string_view message, std::span<const Field> fields);

inline void error(std::string_view target, std::string_view message, Fields fields = {}) { emit(Level::Error, target, message, fields); }
inline void warn(std::string_view target, std::string_view message, Fields fields = {}) { emit(Level::Warn, target, message, fields); }
inline void info(std::string_view target, std::string_view message, Fields fields = {}) { emit(Level::Info, target, message, fields); }
inline void debug(std::string_view target, std::string_view message, Fields fields = {}) { emit(Level::Debug, target, message, fields); }
inline void trace(std::string_view target, std::string_view message, Fields fields = {}) { emit(Level::Trace, target, message, fields); }

// Enters a named span on the current thread for the guard's lifetime; records emitted meanwhile on
// this thread carry it. Spans nest; a guard must be destroyed on the thread that created it.
class Span {
public:
    Span(std::string_view name, Fields fields = {});
    ~Span();
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;
    // Adds or replaces a field of this span (e.g. a status known only at the end).
    void record(Field field);

private:
    std::size_t depth_;
};

// Test support: while alive, every emitted record (regardless of the filter and of whether logging
// was initialised) is also appended here. Captures nest; each sees all records of its lifetime.
class Capture {
public:
    Capture();
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    std::vector<Record> records() const;
    // Records whose message equals `message` exactly.
    std::vector<Record> find(std::string_view message) const;

private:
    struct Impl;
    Impl* impl_;
};

// Field lookup helper for tests and formatters: the value of `key`, or nullptr.
const FieldValue* find_field(const Record& record, std::string_view key);

}  // namespace kestrune::logging
