// Scrubbing of crash reports and breadcrumbs before they leave the process: known project roots
// become "<project>", the home folder "~", any other absolute path of a recognised form "<path>".
//
// Pure text processing over UTF-8; nothing here touches the file system or the network, keeps
// state or fails. Reports and breadcrumbs are the crash-report service's JSON event trees. Map
// keys, numbers, booleans and null are never rewritten. Safe to call from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kestrune::services::crash_report {

inline constexpr std::string_view kProjectPlaceholder = "<project>";
inline constexpr std::string_view kHomePlaceholder = "~";
inline constexpr std::string_view kPathPlaceholder = "<path>";

// What the hooks read at the moment they run; the caller fetches the roots afresh for every
// report and breadcrumb. An empty home folder counts as unknown.
struct ScrubInputs {
    bool reporting_active = false;
    std::string home;
    std::vector<std::string> project_roots;
    std::optional<std::string> install_id;
};

// The report as it may leave, or nullopt to drop it (reporting switched off). Removes the
// machine name, scrubs the free texts (the grouping fingerprint among them) and sets the user to
// exactly the install id (no user without one).
std::optional<nlohmann::json> before_send(nlohmann::json event, const ScrubInputs& inputs);
// The breadcrumb as it may leave, or nullopt to drop it.
std::optional<nlohmann::json> before_breadcrumb(nlohmann::json breadcrumb, const ScrubInputs& inputs);

// In place: the message and every value of the data map.
void scrub_breadcrumb(nlohmann::json& breadcrumb, std::string_view home,
                      const std::vector<std::string>& project_roots);
// In place: every string inside the value; object keys stay.
void scrub_json_value(nlohmann::json& value, std::string_view home,
                      const std::vector<std::string>& project_roots);

// Both stages; nullopt when nothing changed.
std::optional<std::string> scrub_text(std::string_view text, std::string_view home,
                                      const std::vector<std::string>& project_roots);
// Stage 1 only: the forms of the project roots and the home folder; nullopt when nothing changed.
std::optional<std::string> replace_known_roots(std::string_view text, std::string_view home,
                                               const std::vector<std::string>& project_roots);

struct RootVariant {
    std::string form;
    bool ignore_ascii_case = false;
};
// The spellings of one root that stage 1 looks for, longest-prefixed first; empty for a root
// that names no folder below a drive or the file-system root.
std::vector<RootVariant> root_path_variants(std::string_view root);

// Where the span to replace begins when an absolute path starts at `pos`, else nullopt.
std::optional<std::size_t> path_start_at(std::string_view text, std::size_t pos);
// The first position at or after `pos` holding white space or a quote character, or the end.
std::size_t path_token_end(std::string_view text, std::size_t pos);
// True at the start of the text or after a byte that cannot continue a name.
bool at_word_boundary(std::string_view text, std::size_t pos);

}  // namespace kestrune::services::crash_report
