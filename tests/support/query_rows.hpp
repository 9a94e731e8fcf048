// Test support: the rows a query returns as text, for comparing tables in one expectation.
#pragma once

#include <string>
#include <vector>

#include "db/connection.hpp"

namespace kestrune::testing {

// Each row's columns joined with '|' (NULL as "-"); a query that does not prepare gives one
// "<error text>" row, so the comparison fails with the reason.
inline std::vector<std::string> query_rows(db::Connection& connection, const std::string& sql) {
    auto statement = connection.prepare(sql);
    if (!statement) return {"<" + statement.error().to_string() + ">"};
    std::vector<std::string> out;
    for (auto row = statement->step(); row && *row; row = statement->step()) {
        std::string line;
        for (int i = 0; i < statement->column_count(); ++i) {
            if (i > 0) line += '|';
            line += statement->column_is_null(i) ? "-" : statement->column_text(i);
        }
        out.push_back(std::move(line));
    }
    return out;
}

}  // namespace kestrune::testing
