#include "mcp_server/sessions.hpp"

#include "util/random.hpp"

namespace kestrune::mcp_server {
namespace {

// 128 bits: a session id cannot be guessed, and it is visible ASCII as the protocol requires.
constexpr std::size_t kSessionIdBytes = 16;

}  // namespace

std::shared_ptr<const Session> SessionTable::open(std::string bearer, ClientInfo client, std::string protocol_version) {
    auto id = util::random::random_hex(kSessionIdBytes);
    if (!id) return nullptr;
    auto session = std::make_shared<const Session>(Session{*id, std::move(bearer), std::move(client), std::move(protocol_version)});
    std::lock_guard lock(mutex_);
    while (slots_.size() >= capacity_ && !recency_.empty()) {
        slots_.erase(recency_.back());
        recency_.pop_back();
    }
    recency_.push_front(*id);
    slots_.emplace(*id, Slot{session, recency_.begin()});
    return session;
}

std::shared_ptr<const Session> SessionTable::find(std::string_view id) {
    std::lock_guard lock(mutex_);
    auto found = slots_.find(std::string(id));
    if (found == slots_.end()) return nullptr;
    recency_.splice(recency_.begin(), recency_, found->second.recency);
    return found->second.session;
}

bool SessionTable::close(std::string_view id) {
    std::lock_guard lock(mutex_);
    auto found = slots_.find(std::string(id));
    if (found == slots_.end()) return false;
    recency_.erase(found->second.recency);
    slots_.erase(found);
    return true;
}

std::size_t SessionTable::size() {
    std::lock_guard lock(mutex_);
    return slots_.size();
}

}  // namespace kestrune::mcp_server
