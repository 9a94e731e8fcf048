#include "db/row_id.hpp"

#include <optional>

#include <fmt/format.h>

#include "db/connection.hpp"

namespace kestrune::db {

namespace {

// Steps to the first row and reads nothing else: a yes/no probe answers from its presence.
template <typename... Args>
Result<bool> has_row(Connection& connection, std::string_view sql, Args&&... args) {
    auto value = connection.query_value(sql, std::forward<Args>(args)...);
    if (!value) return std::unexpected(value.error());
    return value->has_value();
}

// A cursor over the timestamp text; every reader fails with the reason the parse stopped.
class TimestampReader {
public:
    explicit TimestampReader(std::string_view text) : text_(text) {}

    std::optional<int> digits(std::size_t count) {
        if (pos_ + count > text_.size()) return fault("premature end of input");
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            char c = text_[pos_ + i];
            if (c < '0' || c > '9') return fault("input contains invalid characters");
            value = value * 10 + (c - '0');
        }
        pos_ += count;
        return value;
    }

    bool expect(std::string_view accepted) {
        if (pos_ >= text_.size()) return fault("premature end of input"), false;
        if (accepted.find(text_[pos_]) == std::string_view::npos) return fault("input contains invalid characters"), false;
        ++pos_;
        return true;
    }

    std::optional<char> peek() const {
        if (pos_ >= text_.size()) return std::nullopt;
        return text_[pos_];
    }
    void skip() { ++pos_; }
    bool at_end() const { return pos_ == text_.size(); }

    std::nullopt_t fault(std::string_view why) {
        if (why_.empty()) why_ = why;
        return std::nullopt;
    }
    std::string_view why() const { return why_; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
    std::string_view why_;
};

std::optional<OffsetTimestamp> read_rfc3339(TimestampReader& in) {
    using namespace std::chrono;
    auto y = in.digits(4);
    if (!y || !in.expect("-")) return std::nullopt;
    auto mo = in.digits(2);
    if (!mo || !in.expect("-")) return std::nullopt;
    auto d = in.digits(2);
    if (!d || !in.expect("Tt ")) return std::nullopt;
    auto h = in.digits(2);
    if (!h || !in.expect(":")) return std::nullopt;
    auto mi = in.digits(2);
    if (!mi || !in.expect(":")) return std::nullopt;
    auto s = in.digits(2);
    if (!s) return std::nullopt;

    std::int64_t nanos = 0;
    if (in.peek() == '.') {
        in.skip();
        int count = 0;
        while (auto c = in.peek()) {
            if (*c < '0' || *c > '9') break;
            if (count < 9) nanos = nanos * 10 + (*c - '0');
            ++count;
            in.skip();
        }
        if (count == 0) return in.fault(in.peek() ? "input contains invalid characters" : "premature end of input");
        for (int i = count; i < 9; ++i) nanos *= 10;
    }

    std::int32_t offset = 0;
    auto zone = in.peek();
    if (!zone) return in.fault("premature end of input");
    if (*zone == 'Z' || *zone == 'z') {
        in.skip();
    } else if (*zone == '+' || *zone == '-') {
        in.skip();
        auto oh = in.digits(2);
        if (!oh || !in.expect(":")) return std::nullopt;
        auto om = in.digits(2);
        if (!om) return std::nullopt;
        if (*oh > 23 || *om > 59) return in.fault("input is out of range");
        offset = (*oh * 3600 + *om * 60) * (*zone == '-' ? -1 : 1);
    } else {
        return in.fault("input contains invalid characters");
    }
    if (!in.at_end()) return in.fault("trailing input");

    year_month_day date{year(*y), month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*d))};
    // Second 60 is a leap second: accepted and counted as the following second.
    if (!date.ok() || *h > 23 || *mi > 59 || *s > 60) return in.fault("input is out of range");
    auto local = sys_days(date) + hours(*h) + minutes(*mi) + seconds(*s) + nanoseconds(nanos);
    return OffsetTimestamp{local - seconds(offset), offset};
}

}  // namespace

Result<std::string> new_row_id(Connection& connection) {
    auto stmt = connection.prepare("SELECT lower(hex(randomblob(16)))");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return fail(DbError{21 /*SQLITE_MISUSE*/, 21, "row id query returned no row"});
    return stmt->column_text(0);
}

Result<OffsetTimestamp> parse_rfc3339_field(std::string_view field, std::string_view text) {
    TimestampReader in(text);
    if (auto parsed = read_rfc3339(in)) return *parsed;
    return fail(AppError::other(fmt::format("{} is not an RFC 3339 timestamp ({}): {}", field, text, in.why())));
}

Result<bool> project_table_exists(Connection& connection) {
    return has_row(connection, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'project'");
}

Result<bool> project_has_sync_state(Connection& connection, std::string_view project_id) {
    return has_row(connection, "SELECT 1 FROM sync_state WHERE project_id = ?1", project_id);
}

Result<bool> project_name_exists(Connection& connection, std::string_view name) {
    return has_row(connection, "SELECT 1 FROM project WHERE name = ?1 LIMIT 1", name);
}

Result<std::int64_t> count_unsent_sync_ops(Connection& connection, std::string_view project_id) {
    auto stmt = connection.prepare("SELECT COUNT(*) FROM sync_op WHERE project_id = ?1 AND seq IS NULL");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind_all(project_id);
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return fail(DbError{21 /*SQLITE_MISUSE*/, 21, "count query returned no row"});
    return stmt->column_int64(0);
}

}  // namespace kestrune::db
