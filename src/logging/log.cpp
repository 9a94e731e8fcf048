/*
 * Builds log records from the calling thread's spans and fields and hands them to two independent
 * receivers: live captures and the installed pipeline. Emitting first checks whether either wants
 * the record, then copies everything into one record, delivers it to captures, and lets the
 * pipeline format it for stderr, the file and extra outputs. Spans live in a thread-local stack,
 * so they need no lock, while the capture list is shared and guarded by a mutex. The pipeline
 * pointer is atomic and stays null until one is installed; until then only captures receive
 * records.
 */
#include "logging/log.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <unistd.h>

#include "logging/flat_json_format.hpp"
#include "logging/json_format.hpp"
#include "logging/pipeline.hpp"
#include "logging/text_format.hpp"
#include "platform/fs.hpp"

namespace kestrune::logging {
namespace {

using FieldList = std::vector<std::pair<std::string, FieldValue>>;

// Stored with release and loaded with acquire, so a thread that sees the pointer also sees the
// pipeline's contents as they were before installation.
std::atomic<const detail::Pipeline*> g_pipeline{nullptr};

// One capture's records.
struct CaptureSink {
    mutable std::mutex mutex;
    std::vector<Record> records;
    void append(const Record& record) {
        std::lock_guard lock(mutex);
        records.push_back(record);
    }
};

// Live captures. Leaked on purpose: threads may still log while static objects are destroyed.
struct CaptureRegistry {
    std::mutex mutex;
    std::vector<CaptureSink*> captures;
    // Mirrors `captures.size()`. It changes only under the mutex but is read without it, so
    // emitting takes no registry lock while no capture is alive.
    std::atomic<std::size_t> count{0};
};
CaptureRegistry& capture_registry() {
    static auto* registry = new CaptureRegistry;
    return *registry;
}

// The spans entered on this thread, outermost first.
thread_local std::vector<Record::SpanInfo> t_spans;
// Set while this thread runs an output, so that an output that logs cannot recurse.
thread_local bool t_in_output = false;

// Copies keys into owned strings, because a `Field` only views its key. Repeated keys are kept
// here in order.
FieldList to_list(std::span<const Field> fields) {
    FieldList list;
    list.reserve(fields.size());
    for (const auto& field : fields) list.emplace_back(std::string(field.key), field.value);
    return list;
}

// Replaces the first match in place, so the field keeps its position; an unknown key goes to the
// end.
void set_field(FieldList& list, const Field& field) {
    for (auto& [key, value] : list) {
        if (key == field.key) {
            value = field.value;
            return;
        }
    }
    list.emplace_back(std::string(field.key), field.value);
}

void dispatch(const detail::Pipeline& pipeline, const Record& record) {
    const bool warning = record.level == Level::Error || record.level == Level::Warn;
    const LineWeight weight = warning ? LineWeight::Warning : LineWeight::Ordinary;
    // Queued, never written here: a console nobody reads must not hold the emitting thread.
    if (pipeline.stderr_console) {
        if (pipeline.stderr_form == StderrForm::FlatJson) {
            pipeline.stderr_console->write(format_flat_json_line(record), weight);
        } else {
            pipeline.stderr_console->write(format_text_line(record, pipeline.stderr_colour), weight);
        }
    }
    // An error is written at once: it is what a crash right after it must not take with it.
    if (pipeline.file) {
        pipeline.file->try_enqueue(record.timestamp, format_json_line(record), weight, record.level == Level::Error);
    }
    // Extra outputs see errors and warnings only, even when the filter lets lower levels through.
    if (record.level == Level::Error || record.level == Level::Warn) {
        for (const auto& output : pipeline.extra_outputs) output->on_record(record);
    }
}

}  // namespace

struct Capture::Impl : CaptureSink {};

namespace {
// Holding the registry lock during the appends keeps every sink alive, since a capture must take
// the same lock to unregister before it frees its sink.
void deliver_to_captures(const Record& record) {
    auto& registry = capture_registry();
    std::lock_guard lock(registry.mutex);
    for (CaptureSink* capture : registry.captures) capture->append(record);
}
}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "UNKNOWN";
}

bool enabled(Level level, std::string_view target) {
    if (capture_registry().count.load(std::memory_order_acquire) > 0) return true;
    const detail::Pipeline* pipeline = g_pipeline.load(std::memory_order_acquire);
    return pipeline != nullptr && pipeline->filter.enabled(level, target);
}

void emit(Level level, std::string_view target, std::string_view message, Fields fields) {
    // The span views the initializer list's own array, which outlives this call, so nothing is
    // copied yet.
    emit_fields(level, target, message, std::span<const Field>(fields.begin(), fields.size()));
}

void emit_fields(Level level, std::string_view target, std::string_view message, std::span<const Field> fields) {
    const bool to_captures = capture_registry().count.load(std::memory_order_acquire) > 0;
    // Inside an output the pipeline counts as absent, so a nested record can still reach captures
    // but not the outputs.
    const detail::Pipeline* pipeline = t_in_output ? nullptr : g_pipeline.load(std::memory_order_acquire);
    const bool to_pipeline = pipeline != nullptr && pipeline->filter.enabled(level, target);
    if (!to_captures && !to_pipeline) return;

    // The spans are copied, so fields recorded on a span later do not change this record.
    Record record{level, std::string(target), std::string(message), to_list(fields), t_spans, std::chrono::system_clock::now()};
    if (to_captures) deliver_to_captures(record);
    if (to_pipeline) {
        t_in_output = true;
        dispatch(*pipeline, record);
        t_in_output = false;
    }
}

// The depth before the push is this span's index: an outer guard gets 0, a nested one 1.
Span::Span(std::string_view name, Fields fields) : depth_(t_spans.size()) {
    t_spans.push_back(Record::SpanInfo{std::string(name), to_list(fields)});
}

Span::~Span() {
    // Cuts back to the size before entry, dropping anything nested deeper too; the check keeps
    // `resize` from growing the stack.
    if (t_spans.size() > depth_) t_spans.resize(depth_);
}

void Span::record(Field field) {
    if (depth_ < t_spans.size()) set_field(t_spans[depth_].fields, field);
}

Capture::Capture() : impl_(new Impl) {
    auto& registry = capture_registry();
    std::lock_guard lock(registry.mutex);
    registry.captures.push_back(impl_);
    registry.count.store(registry.captures.size(), std::memory_order_release);
}

Capture::~Capture() {
    {
        auto& registry = capture_registry();
        std::lock_guard lock(registry.mutex);
        std::erase(registry.captures, static_cast<CaptureSink*>(impl_));
        registry.count.store(registry.captures.size(), std::memory_order_release);
    }
    // Freed only after unregistering, when no emitting thread can still reach it.
    delete impl_;
}

std::vector<Record> Capture::records() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->records;
}

std::vector<Record> Capture::find(std::string_view message) const {
    std::lock_guard lock(impl_->mutex);
    std::vector<Record> found;
    for (const auto& record : impl_->records) {
        if (record.message == message) found.push_back(record);
    }
    return found;
}

// The pointer refers into `record` and is valid only while its fields stay unchanged. With
// repeated keys the first one wins.
const FieldValue* find_field(const Record& record, std::string_view key) {
    for (const auto& [name, value] : record.fields) {
        if (name == key) return &value;
    }
    return nullptr;
}

void write_to_stdout(std::string_view text) {
    const detail::Pipeline* pipeline = g_pipeline.load(std::memory_order_acquire);
    if (pipeline != nullptr && pipeline->stdout_console) {
        pipeline->stdout_console->write(text);
        return;
    }
    (void)platform::write_all_fd(STDOUT_FILENO, text);
}

namespace detail {

void install_pipeline(std::unique_ptr<Pipeline> pipeline) {
    // The previous pipeline stays allocated: another thread may be inside `emit` with it.
    g_pipeline.store(pipeline.release(), std::memory_order_release);
}

}  // namespace detail

}  // namespace kestrune::logging
