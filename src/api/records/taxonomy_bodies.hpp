// The bodies that create a vocabulary (taxonomy) entry (POST /taxonomy) and change one
// (PUT /taxonomy/:id). The reader checks shape only: the `source` words and the default "user"
// are the operation's.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/json/record.hpp"

namespace kestrune::api::records {

// No project makes an entry of no project. Array form: all 5 elements, the optional ones as null
// or a value.
struct CreateTaxonomyRequest {
    static constexpr std::string_view kRecordName = "CreateTaxonomyRequest";
    std::optional<std::string> project_id;
    std::string canonical;
    std::string synonym;
    std::optional<std::string> domain;
    std::optional<std::string> source;

    bool operator==(const CreateTaxonomyRequest&) const = default;
    static util::json::RecordRead<CreateTaxonomyRequest> read_json(util::json::Parser& parser,
                                                                   const std::string& path);
};

// A member that is none (absent or null alike) keeps the stored value, so a stored domain cannot
// be cleared here. Array form: all 4 elements.
struct UpdateTaxonomyRequest {
    static constexpr std::string_view kRecordName = "UpdateTaxonomyRequest";
    std::optional<std::string> canonical;
    std::optional<std::string> synonym;
    std::optional<std::string> domain;
    std::optional<bool> active;

    bool operator==(const UpdateTaxonomyRequest&) const = default;
    static util::json::RecordRead<UpdateTaxonomyRequest> read_json(util::json::Parser& parser,
                                                                   const std::string& path);
};

}  // namespace kestrune::api::records
