// The file that keeps the hook calls the start answered before the router could take them, so that
// an exit or a kill before they were passed on loses none: a call is written here before it is
// answered, and the next start takes every call the last one did not pass on.
//
// One file beside the main database, 0600: a fixed header (a magic text, then how many of its
// calls have been passed on, as a little-endian 64-bit count) followed by records in arrival
// order: a call ('C': its head, as method, target, path, query, version and the headers without
// the local token, which the program gives the call again when it passes it on, then its body),
// or a call refused at the queue's bounds ('R': its project and session, so that a kill does not
// lose its count either). Each part is behind its 32-bit little-endian length, and a record is
// written with one write: a kill during it leaves a cut last record, which was not answered and
// is dropped at the next open. The count is rewritten in place after each call is passed on: a
// kill between the two leaves the call counted as not passed on, and the database then tells (the
// opening API names each call; the hook routes store the last name with its rows). Each open
// writes the file anew with only the calls still to pass on and the refusals; these stay until a
// start whose router serves hands them to the intake's count (`forget_refusals`), so each is
// counted once. Written without a sync: what a kill leaves in the page cache the next start reads;
// a power cut may lose the calls of its last seconds, as it may a commit's.
// Not safe to share between threads: its owner (the opening API) calls it under its own lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "net/http_server.hpp"

namespace kestrune::startup {

inline constexpr std::string_view kStartHookJournalName = "start-hooks.queue";

struct JournaledHook {
    net::HttpRequest head;  // without the local token
    std::string body;
};

struct JournaledRefusal {
    std::string project_id;
    std::string session_id;
    std::uint64_t count = 0;
};

class StartHookJournal {
public:
    ~StartHookJournal();
    StartHookJournal(const StartHookJournal&) = delete;
    StartHookJournal& operator=(const StartHookJournal&) = delete;

    // Opens the file at `path` (made, with its folder, when missing) and reads the calls a start
    // before left not passed on; a cut last record is cut off the file. A file that is not one of
    // these is set aside (renamed with ".unreadable") and a new one begun. When the file cannot be
    // written anew (a full disk) it is kept as it is and written on at its end.
    static Result<std::unique_ptr<StartHookJournal>> open(const std::filesystem::path& path);

    // The calls the last start answered and did not pass on, in arrival order (once: the vector
    // is moved out).
    std::vector<JournaledHook> take_carried();
    // The refusals the starts before counted and did not hand on, by project and session (once).
    std::vector<JournaledRefusal> take_refusals();
    // Calls of the last start the file holds but that cannot be read (not passed on).
    std::uint64_t unreadable() const { return unreadable_; }

    // Writes one call at the end; an error leaves the file as it was before the call (a cut write
    // is cut off again).
    Result<void> append(const net::HttpRequest& head, std::string_view body);
    // Writes one refusal at the end.
    Result<void> append_refusal(std::string_view project_id, std::string_view session_id);

    // The refusals are counted elsewhere from now on: the file is written anew without them.
    Result<void> forget_refusals();

    // One more call passed on, counted in the file.
    Result<void> mark_passed();

    // Every call is passed on: the file goes.
    void remove();

    const std::filesystem::path& path() const { return path_; }

private:
    StartHookJournal(std::filesystem::path path, int fd, std::uint64_t passed, std::uint64_t end);

    std::filesystem::path path_;
    int fd_ = -1;
    std::uint64_t passed_ = 0;
    std::uint64_t end_ = 0;  // the end of the last whole record
    std::vector<JournaledHook> carried_;
    std::vector<JournaledRefusal> refusals_;
    std::uint64_t unreadable_ = 0;

    Result<void> append_record(const std::string& record);
    Result<void> reopen();
};

}  // namespace kestrune::startup
