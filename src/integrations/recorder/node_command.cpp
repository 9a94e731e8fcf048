#include "integrations/recorder/node_command.hpp"

#include "util/base64.hpp"

namespace kestrune::integrations::recorder {

bool is_embeddable_id(std::string_view id) {
    if (id.empty() || id.size() > kMaxIdentifierLength) return false;
    for (char c : id) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::string wrap_node_command(std::string_view script) {
    std::string command = "node -e \"";
    command += script;
    command += '"';
    return command;
}

std::string one_line(std::string_view source) {
    std::string out;
    out.reserve(source.size());
    bool line_start = true;
    for (char c : source) {
        if (c == '\n' || c == '\r') {
            line_start = true;
            continue;
        }
        if (line_start && (c == ' ' || c == '\t')) continue;
        line_start = false;
        out += c;
    }
    return out;
}

std::string base64_encode(std::string_view bytes) { return util::base64::encode(bytes); }

}  // namespace kestrune::integrations::recorder
