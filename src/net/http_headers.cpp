// The header-field list and the ASCII case-insensitive comparison it (and the server) uses.
#include "net/http_headers.hpp"

#include <cstddef>

#include "net/http_target.hpp"

namespace kestrune::net {

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Folds A to Z alone, whatever the locale: 'H' (72) becomes 'h' (104), while bytes above
        // 127 must match exactly.
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// The pointer aims into the list itself, so a later add, set or remove can leave it dangling.
const std::string* HttpHeaders::find(std::string_view name) const {
    for (const auto& [k, v] : entries_) {
        if (iequals(k, name)) return &v;
    }
    return nullptr;
}

std::size_t HttpHeaders::count(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& entry : entries_) n += iequals(entry.first, name) ? 1 : 0;
    return n;
}

void HttpHeaders::add(std::string name, std::string value) { entries_.emplace_back(std::move(name), std::move(value)); }

void HttpHeaders::set(std::string name, std::string value) {
    // Removal comes first, while `name` is not yet moved from and the new field cannot be erased
    // with the old; the replacement therefore lands at the end of the list.
    remove(name);
    add(std::move(name), std::move(value));
}

void HttpHeaders::remove(std::string_view name) {
    std::erase_if(entries_, [&](const auto& entry) { return iequals(entry.first, name); });
}

}  // namespace kestrune::net
