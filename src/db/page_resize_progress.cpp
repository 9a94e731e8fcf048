/*
 * Keeps one process-wide record of the page resize under way, so another thread can ask how far it
 * has come. `resize_pages` begins and ends the record, `resize` moves its stage on in between, and
 * a progress query copies it out and measures the copy file itself. Databases skipped for lack of
 * space are queued apart from it and stay until taken. One mutex guards both.
 */
#include "db/page_resize_progress.hpp"

#include <chrono>
#include <mutex>
#include <utility>

#include <sys/stat.h>

namespace kestrune::db {

namespace {

using Clock = std::chrono::steady_clock;

struct Running {
    std::string database;
    std::filesystem::path copy;
    // Size of the original and its log before the copy, so an estimate: the finished copy can be
    // smaller or larger.
    std::uint64_t total_bytes = 0;
    PageResizeStage stage = PageResizeStage::CheckingOriginal;
    Clock::time_point began;
};

struct Shared {
    std::mutex mutex;
    std::optional<Running> running;
    std::vector<PageResizeNoRoom> no_room;
};

Shared& shared() {
    static Shared state;
    return state;
}

// A missing file counts as 0, so progress drops back to 0 between the copy's rename and the end of
// the run.
std::uint64_t size_on_disk(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || st.st_size < 0) return 0;
    return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

std::string_view page_resize_stage_name(PageResizeStage stage) {
    switch (stage) {
        case PageResizeStage::CheckingOriginal: return "checking";
        case PageResizeStage::Copying: return "copying";
        case PageResizeStage::CheckingCopy: return "checking_copy";
    }
    return "checking";
}

void page_resize_began(std::string_view database, const std::filesystem::path& copy, std::uint64_t total_bytes) {
    std::lock_guard lock(shared().mutex);
    shared().running = Running{std::string(database), copy, total_bytes, PageResizeStage::CheckingOriginal, Clock::now()};
}

void page_resize_entered(PageResizeStage stage) {
    std::lock_guard lock(shared().mutex);
    // A stage entered while no run is recorded is dropped.
    if (shared().running) shared().running->stage = stage;
}

void page_resize_ended() {
    std::lock_guard lock(shared().mutex);
    shared().running.reset();
}

void record_page_resize_no_room(PageResizeNoRoom note) {
    std::lock_guard lock(shared().mutex);
    shared().no_room.push_back(std::move(note));
}

std::optional<PageResizeProgress> page_resize_progress() {
    std::optional<Running> running;
    {
        std::lock_guard lock(shared().mutex);
        running = shared().running;
    }
    if (!running) return std::nullopt;
    PageResizeProgress progress;
    progress.database = running->database;
    progress.stage = running->stage;
    progress.total_bytes = running->total_bytes;
    // Read outside the lock: a stat of the copy is the only cost of asking.
    progress.copied_bytes = running->stage == PageResizeStage::CheckingOriginal ? 0 : size_on_disk(running->copy);
    progress.elapsed_ms = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - running->began).count());
    return progress;
}

std::vector<PageResizeNoRoom> take_page_resize_no_room() {
    std::lock_guard lock(shared().mutex);
    // Taking and emptying under one lock hands each note out exactly once.
    return std::exchange(shared().no_room, {});
}

}  // namespace kestrune::db
