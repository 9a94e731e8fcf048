// What a page resize (page_resize.hpp) is doing while it runs, and what it left undone, for the
// start's own answers: the program listens before its databases are open, and a conversion of a
// large file takes long enough that callers and the page must be told why nothing else answers.
//
// The state is process-wide (one resize runs at a time, on the opener's thread) and safe to read
// from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::db {

enum class PageResizeStage : std::uint8_t {
    CheckingOriginal,  // the log folded back and the original's start-up check
    Copying,           // the copy into the new pages being written
    CheckingCopy,      // the copy's whole check and its row counts
};

std::string_view page_resize_stage_name(PageResizeStage stage);

struct PageResizeProgress {
    std::string database;        // the opener's label: "kestrune.db"
    PageResizeStage stage = PageResizeStage::CheckingOriginal;
    std::uint64_t total_bytes = 0;   // the original and its log when the resize began
    std::uint64_t copied_bytes = 0;  // the copy's size on disk now
    std::uint64_t elapsed_ms = 0;    // since the resize began
};

// A resize that was not tried for want of room: the file runs on with its old pages.
struct PageResizeNoRoom {
    std::string database;
    std::uint64_t needed_bytes = 0;
    std::uint64_t available_bytes = 0;
    bool operator==(const PageResizeNoRoom&) const = default;
};

// Called by the resize itself: its start (the copy's path is where `copied_bytes` is read), each
// stage, and its end on every way out.
void page_resize_began(std::string_view database, const std::filesystem::path& copy, std::uint64_t total_bytes);
void page_resize_entered(PageResizeStage stage);
void page_resize_ended();
void record_page_resize_no_room(PageResizeNoRoom note);

// The resize running now, if any.
std::optional<PageResizeProgress> page_resize_progress();

// Every no-room note since the last call, leaving the list empty.
std::vector<PageResizeNoRoom> take_page_resize_no_room();

}  // namespace kestrune::db
