/*
 * Compares JSON values deeply and prints them as column text. json_equal settles integers first,
 * then demands equal types and recurses into arrays and objects. Both text functions share
 * event_value_text and differ only on null, which conflict_value_text turns into no value.
 */
#include "sync/json_values.hpp"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "util/json/writer.hpp"

namespace kestrune::sync {

namespace {

bool is_integer(const nlohmann::json& v) { return v.is_number_integer(); }  // signed or unsigned

// Both arguments must already be integers. When the signedness differs, a negative value never
// matches: without the sign test, -1 cast to unsigned would equal 18446744073709551615.
bool integers_equal(const nlohmann::json& a, const nlohmann::json& b) {
    const bool a_unsigned = a.is_number_unsigned();
    const bool b_unsigned = b.is_number_unsigned();
    if (a_unsigned == b_unsigned) {
        return a_unsigned ? a.get<std::uint64_t>() == b.get<std::uint64_t>() : a.get<std::int64_t>() == b.get<std::int64_t>();
    }
    const nlohmann::json& u = a_unsigned ? a : b;
    const nlohmann::json& s = a_unsigned ? b : a;
    const auto signed_value = s.get<std::int64_t>();
    return signed_value >= 0 && static_cast<std::uint64_t>(signed_value) == u.get<std::uint64_t>();
}

}  // namespace

bool json_equal(const nlohmann::json& a, const nlohmann::json& b) {
    // Must precede the type comparison, since the library gives signed and unsigned integers
    // different types and a stored 1 could then differ from a parsed 1.
    if (is_integer(a) || is_integer(b)) return is_integer(a) && is_integer(b) && integers_equal(a, b);
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case nlohmann::json::value_t::array: {
            if (a.size() != b.size()) return false;
            for (std::size_t i = 0; i < a.size(); ++i) {
                if (!json_equal(a[i], b[i])) return false;
            }
            return true;
        }
        case nlohmann::json::value_t::object: {
            // Equal sizes also keep ib from running past its end, as the loop only tests ia.
            if (a.size() != b.size()) return false;
            // Both maps iterate in key order, so equal key sets line up member by member.
            for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
                if (ia.key() != ib.key() || !json_equal(ia.value(), ib.value())) return false;
            }
            return true;
        }
        // Plain double comparison: 0.0 equals -0.0, and NaN differs from itself.
        case nlohmann::json::value_t::number_float: return a.get<double>() == b.get<double>();
        default: return a == b;
    }
}

std::string compact_json(const nlohmann::json& value) { return util::json::write(value); }

std::optional<std::string> conflict_value_text(const nlohmann::json& value) {
    if (value.is_null()) return std::nullopt;
    return event_value_text(value);
}

std::string event_value_text(const nlohmann::json& value) {
    // The string "null" and a JSON null therefore give the same text.
    if (value.is_string()) return value.get<std::string>();
    return compact_json(value);
}

}  // namespace kestrune::sync
