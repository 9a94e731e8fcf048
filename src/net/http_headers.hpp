// Header fields of HTTP messages, shared by the server and the client: arrival order kept,
// repeats allowed, names compared without regard to ASCII case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune::net {

// Header fields in arrival order; names compare without regard to ASCII case.
class HttpHeaders {
public:
    // The first value of `name`, or nullptr.
    const std::string* find(std::string_view name) const;
    std::size_t count(std::string_view name) const;
    // Appends a field (repeats allowed).
    void add(std::string name, std::string value);
    // Replaces every field of that name with one.
    void set(std::string name, std::string value);
    void remove(std::string_view name);

    const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

private:
    std::vector<std::pair<std::string, std::string>> entries_;
};

}  // namespace kestrune::net
