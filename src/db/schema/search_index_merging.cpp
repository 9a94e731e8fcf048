#include "db/schema/search_index_merging.hpp"

#include <string_view>

#include "db/connection.hpp"

namespace kestrune::db::schema {

namespace {

// The setting is stored in the index's own config table; asked first, so that an open that finds
// it set writes nothing.
constexpr std::string_view kAutomergeSetting = "SELECT v FROM specs_fts_config WHERE k = 'automerge'";
constexpr std::string_view kAutomergeOff = "INSERT INTO specs_fts(specs_fts, rank) VALUES ('automerge', 0)";

}  // namespace

Result<void> tune_search_index_merging(db::Connection& conn) {
    auto current = conn.query_value(kAutomergeSetting);
    if (!current) return fail(current.error());
    if (*current && std::get_if<std::int64_t>(&**current) && std::get<std::int64_t>(**current) == 0) return {};
    auto set = conn.execute(kAutomergeOff);
    if (!set) return fail(set.error());
    return {};
}

}  // namespace kestrune::db::schema
