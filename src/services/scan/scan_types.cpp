#include "services/scan/scan_types.hpp"

#include <nlohmann/json.hpp>

namespace kestrune::services::scan {

std::string single_member_content(std::string_view member, std::string_view text) {
    nlohmann::json object = nlohmann::json::object();
    object[std::string(member)] = std::string(text);
    // Texts reaching here are valid UTF-8; a stray invalid byte is replaced rather than thrown on.
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kestrune::services::scan
