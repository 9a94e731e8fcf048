// The rules' pre-checks: for each rule whose search over a whole text costs more than a glance,
// a named function that lists where its matches can start (see `FindStarts`). Each one is read
// from its rule's pattern: a fixed text or a byte that every match holds, and how far before it
// the match can begin.
#pragma once

#include <string_view>
#include <vector>

#include "services/redaction/rule_scan.hpp"

namespace kestrune::services::redaction {

void private_key_starts(std::string_view text, std::vector<StartWindow>& windows);
void aws_secret_beside_id_starts(std::string_view text, std::vector<StartWindow>& windows);
void gitlab_pat_starts(std::string_view text, std::vector<StartWindow>& windows);
void azure_account_key_starts(std::string_view text, std::vector<StartWindow>& windows);
void kube_cert_data_starts(std::string_view text, std::vector<StartWindow>& windows);
void connection_string_starts(std::string_view text, std::vector<StartWindow>& windows);
void netrc_password_starts(std::string_view text, std::vector<StartWindow>& windows);
void password_or_token_assignment_starts(std::string_view text, std::vector<StartWindow>& windows);
void key_assignment_starts(std::string_view text, std::vector<StartWindow>& windows);
void url_userinfo_starts(std::string_view text, std::vector<StartWindow>& windows);

}  // namespace kestrune::services::redaction
