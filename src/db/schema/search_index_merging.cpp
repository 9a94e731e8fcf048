#include "db/schema/search_index_merging.hpp"

#include <string_view>

#include "db/connection.hpp"

namespace kestrune::db::schema {

namespace {

// The settings are stored in the index's own config table; asked first, so that an open that
// finds them set writes nothing.
constexpr std::string_view kSetting = "SELECT v FROM specs_fts_config WHERE k = ?1";
constexpr std::string_view kSet = "INSERT INTO specs_fts(specs_fts, rank) VALUES (?1, ?2)";

Result<void> set_unless_set(db::Connection& conn, std::string_view name, std::int64_t value) {
    auto current = conn.query_value(kSetting, name);
    if (!current) return fail(current.error());
    if (*current && std::get_if<std::int64_t>(&**current) && std::get<std::int64_t>(**current) == value) return {};
    auto set = conn.execute(kSet, name, value);
    if (!set) return fail(set.error());
    return {};
}

}  // namespace

Result<void> tune_search_index_merging(db::Connection& conn) {
    if (auto off = set_unless_set(conn, "automerge", 0); !off) return off;
    if (auto folded = set_unless_set(conn, "usermerge", kSearchMergeSegments); !folded) return folded;
    return set_unless_set(conn, "crisismerge", kSearchCrisisMergeSegments);
}

}  // namespace kestrune::db::schema
