#include "services/vcs/commit_id.hpp"

#include <cstring>

#include "util/text.hpp"

namespace kestrune::services::vcs {

std::string CommitId::hex() const {
    return util::text::hex_encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::optional<CommitId> CommitId::parse(std::string_view hex) {
    if (hex.size() != 40) return std::nullopt;
    auto raw = util::text::hex_decode(hex);
    if (!raw) return std::nullopt;
    CommitId id;
    std::memcpy(id.bytes.data(), raw->data(), id.bytes.size());
    return id;
}

std::size_t CommitIdHash::operator()(const CommitId& id) const noexcept {
    // Object ids are already uniformly distributed; their first bytes make a good hash.
    std::size_t h = 0;
    std::memcpy(&h, id.bytes.data(), sizeof h);
    return h;
}

}  // namespace kestrune::services::vcs
