// The taxonomy bodies: creation with two required terms between optional members, and an update
// whose every member is optional, absent and null alike.
#include "api/records/taxonomy_bodies.hpp"

#include "records/body_cases.hpp"

namespace kestrune::api::records {
namespace {

// The expected records are filled by position: project_id, canonical, synonym, domain, source.
// Required means present, not filled, so two empty strings are accepted, and the unknown `extra`
// is skipped with its nested arrays.
TEST(CreateTaxonomyRequestTest, Reads) {
    testing::expect_reads<CreateTaxonomyRequest>({
        {R"({"canonical":"","synonym":"","project_id":null,"extra":[1,[2]]})", {std::nullopt, "", "", std::nullopt, std::nullopt}},
        {R"({"project_id":"P","canonical":"auth","synonym":"login","domain":"security","source":"inferred"})",
         {"P", "auth", "login", "security", "inferred"}},
        {R"(["P","auth","login",null,null])", {"P", "auth", "login", std::nullopt, std::nullopt}},
    });
}

// With both terms missing, `canonical` is the one reported. The array form needs all five places,
// so trailing optional members must be written as null; three elements are refused at the closing
// bracket, column 20.
TEST(CreateTaxonomyRequestTest, Refusals) {
    testing::expect_refused<CreateTaxonomyRequest>({
        {"{}", 422, "missing field `canonical` at line 1 column 2"},
        {R"({"canonical":"auth"})", 422, "missing field `synonym` at line 1 column 20"},
        {R"({"canonical":"a","canonical":"b","synonym":"c"})", 422, "duplicate field `canonical` at line 1 column 28"},
        {R"(["P","auth","login"])", 422,
         "invalid length 3, expected struct CreateTaxonomyRequest with 5 elements at line 1 column 20"},
        {R"({"canonical":"a","synonym":"b","source":1})", 422,
         "source: invalid type: integer `1`, expected a string at line 1 column 41"},
    });
}

// The expected values stand in the order canonical, synonym, domain, active. `false` must come
// back as a value of its own, distinct from the missing `active` of the first two cases.
TEST(UpdateTaxonomyRequestTest, Reads) {
    testing::expect_reads<UpdateTaxonomyRequest>({
        {"{}", {}},
        {R"({"active":null})", {}},
        {R"({"domain":null,"synonym":"s"})", {std::nullopt, "s", std::nullopt, std::nullopt}},
        {R"({"canonical":"c","synonym":"s","domain":"d","active":false})", {"c", "s", "d", false}},
        {R"([null,null,"d",true])", {std::nullopt, std::nullopt, "d", true}},
    });
}

// Nothing is converted to a boolean, neither the string "false" nor 0. Although each member is
// optional, an array of three is still too short.
TEST(UpdateTaxonomyRequestTest, Refusals) {
    testing::expect_refused<UpdateTaxonomyRequest>({
        {R"({"active":"false"})", 422, "active: invalid type: string \"false\", expected a boolean at line 1 column 17"},
        {R"({"active":0})", 422, "active: invalid type: integer `0`, expected a boolean at line 1 column 11"},
        {R"([null,null,"d"])", 422, "invalid length 3, expected struct UpdateTaxonomyRequest with 4 elements at line 1 column 15"},
    });
}

}  // namespace
}  // namespace kestrune::api::records
