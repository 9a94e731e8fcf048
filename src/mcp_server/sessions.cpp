/*
 * Keeps each session in a slot found by id, and its id in two recency lists: one for the whole
 * table and one for its bearer. The slot holds its iterators into both lists, so a use or a drop
 * needs no search through them. One mutex guards all three, and every change must keep them in
 * step. Sessions are handed out as shared pointers, so a caller's session stays valid after the
 * table drops it.
 */
#include "mcp_server/sessions.hpp"

#include "util/random.hpp"

namespace kestrune::mcp_server {
namespace {

// 128 bits: a session id cannot be guessed, and it is visible ASCII as the protocol requires.
constexpr std::size_t kSessionIdBytes = 16;

}  // namespace

SessionTable::SessionTable(Limits limits) : limits_(limits) {
    if (limits_.per_bearer == 0) limits_.per_bearer = 1;
    // With a total of 0, the eviction loop in `open` would run on an empty table and look for a
    // largest bearer that does not exist.
    if (limits_.total == 0) limits_.total = 1;
}

std::shared_ptr<const Session> SessionTable::open(std::string bearer, ClientInfo client, std::string protocol_version,
                                                  Clock::time_point now) {
    auto id = util::random::random_hex(kSessionIdBytes);
    if (!id) return nullptr;
    auto session = std::make_shared<const Session>(Session{*id, bearer, std::move(client), std::move(protocol_version)});
    std::lock_guard lock(mutex_);
    expire_locked(now);
    // Looked up again after each drop, since dropping a bearer's last session erases its entry.
    // With a limit of 2 and sessions [b, a], opening c drops a and leaves [c, b].
    for (auto own = by_bearer_.find(bearer); own != by_bearer_.end() && own->second.size() >= limits_.per_bearer;
         own = by_bearer_.find(bearer)) {
        drop_locked(std::string(own->second.back()));
    }
    while (slots_.size() >= limits_.total) {
        // The bearer holding the most gives one up: a bearer with few sessions keeps them.
        auto largest = by_bearer_.begin();
        for (auto it = by_bearer_.begin(); it != by_bearer_.end(); ++it) {
            if (it->second.size() > largest->second.size()) largest = it;
        }
        drop_locked(std::string(largest->second.back()));
    }
    // Taken only after the drops, which may erase this bearer's entry and would leave an earlier
    // reference dangling.
    Recency& mine = by_bearer_[bearer];
    recency_.push_front(*id);
    mine.push_front(*id);
    slots_.emplace(*id, Slot{session, now, recency_.begin(), mine.begin()});
    return session;
}

std::shared_ptr<const Session> SessionTable::find(std::string_view id, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    expire_locked(now);
    auto found = slots_.find(std::string(id));
    if (found == slots_.end()) return nullptr;
    Slot& slot = found->second;
    slot.last_used = now;
    // Splicing moves the node without invalidating its iterator, so the slot's iterators stay
    // right.
    recency_.splice(recency_.begin(), recency_, slot.everyone);
    Recency& own = by_bearer_[slot.session->bearer];
    own.splice(own.begin(), own, slot.own);
    return slot.session;
}

bool SessionTable::close(std::string_view id) {
    std::lock_guard lock(mutex_);
    const std::string key(id);
    if (!slots_.contains(key)) return false;
    drop_locked(key);
    return true;
}

void SessionTable::drop_locked(const std::string& id) {
    auto found = slots_.find(id);
    if (found == slots_.end()) return;
    const Slot& slot = found->second;
    auto own = by_bearer_.find(slot.session->bearer);
    if (own != by_bearer_.end()) {
        own->second.erase(slot.own);
        // No empty list stays in the map: `open` calls `back()` on the largest bearer's list
        // without checking it.
        if (own->second.empty()) by_bearer_.erase(own);
    }
    recency_.erase(slot.everyone);
    slots_.erase(found);
}

// The least recently used sessions are at the end of `recency_`: those idle too long are dropped
// from there until one is not.
void SessionTable::expire_locked(Clock::time_point now) {
    while (!recency_.empty()) {
        auto oldest = slots_.find(recency_.back());
        // The limit itself counts as too long: with 12 hours, a session last used exactly 12 hours
        // ago is dropped.
        if (oldest == slots_.end() || now - oldest->second.last_used < limits_.idle) break;
        drop_locked(std::string(recency_.back()));
    }
}

}  // namespace kestrune::mcp_server
