#include "services/receipt/claims_flagged.hpp"

#include <nlohmann/json.hpp>

#include "db/queries/zerk_checks.hpp"
#include "logging/log.hpp"
#include "util/slash_path.hpp"
#include "util/json/reader.hpp"

namespace kestrune::services::receipt {

namespace {
constexpr const char* kTarget = "kestrune_lib::services::receipt::claims::flagged";
}  // namespace

std::map<std::string, double> flagged_path_map(const db::queries::ZerkCheck& check) {
    std::map<std::string, double> flagged;
    if (!check.files_json) return flagged;
    util::json::ReadOptions options;
    options.last_duplicate_wins = true;  // the judge's text is not ours to refuse over a repeat
    auto parsed = util::json::parse(*check.files_json, options);
    if (!parsed || !parsed->is_object()) {
        const std::string error = parsed ? std::string("invalid type: expected a JSON object") : parsed.error().message;
        logging::warn(kTarget, "zerk files_json unreadable; no claims",
                      {{"receipt_id", check.receipt_id}, {"error", error}});
        return flagged;
    }
    // Members come in byte order of their keys, so a later key that normalises to an already
    // seen path replaces it.
    for (const auto& [key, value] : parsed->items()) {
        if (!value.is_number()) continue;
        const double p = value.get<double>();
        if (!(p >= kFlaggedAtLeast)) continue;
        flagged[util::slash_path(key)] = p;
    }
    return flagged;
}

bool check_finished(const db::queries::ZerkCheck& check) {
    return check.checked_at.has_value() && !check.error.has_value();
}

std::set<std::string> flagged_claims(const db::queries::ZerkCheck& check) {
    std::set<std::string> paths;
    for (const auto& [path, p] : flagged_path_map(check)) paths.insert(path);
    return paths;
}

}  // namespace kestrune::services::receipt
