// The rules' pre-checks: for each rule whose search over a whole text costs more than a glance,
// a named function that finds where its matches can start (see `FindStarts`). Each one is read
// from its rule's pattern: a fixed text or a byte every match holds, and how far before it the
// match can begin.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "services/redaction/rule_scan.hpp"

namespace kestrune::services::redaction {

std::optional<StartWindow> private_key_starts(std::string_view text, std::size_t from);
std::optional<StartWindow> gitlab_pat_starts(std::string_view text, std::size_t from);
std::optional<StartWindow> azure_account_key_starts(std::string_view text, std::size_t from);
std::optional<StartWindow> kube_cert_data_starts(std::string_view text, std::size_t from);
std::optional<StartWindow> connection_string_starts(std::string_view text, std::size_t from);
std::optional<StartWindow> netrc_password_starts(std::string_view text, std::size_t from);
std::optional<StartWindow> password_or_token_assignment_starts(std::string_view text, std::size_t from);
std::optional<StartWindow> key_assignment_starts(std::string_view text, std::size_t from);
std::optional<StartWindow> url_userinfo_starts(std::string_view text, std::size_t from);

}  // namespace kestrune::services::redaction
