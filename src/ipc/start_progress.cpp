/*
 * Builds one snapshot of the start's state per call from the database layer's page-conversion
 * progress, and stores nothing itself.
 */
#include "ipc/start_progress.hpp"

#include "db/page_resize_progress.hpp"
#include "util/json/writer.hpp"

namespace kestrune::ipc {

std::string start_progress_json() {
    auto running = db::page_resize_progress();
    // With no conversion reported, the answer has no byte counts or stage, so readers must check
    // `status` first.
    if (!running) return R"({"status":"starting"})";
    util::json::Writer out;
    out.begin_object();
    out.member("status", "converting");
    out.member("database", running->database);
    out.member("stage", db::page_resize_stage_name(running->stage));
    out.member("copied_bytes", running->copied_bytes);
    out.member("total_bytes", running->total_bytes);
    out.member("elapsed_ms", running->elapsed_ms);
    out.end_object();
    return out.take();
}

}  // namespace kestrune::ipc
