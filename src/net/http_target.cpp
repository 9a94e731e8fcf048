/*
 * Reduces a request-target to its path and query. A leading slash and the lone asterisk are
 * settled by plain string work, and just what is left goes through Boost.URL's parser.
 */
#include "net/http_target.hpp"

#include "util/third_party_begin.hpp"
#include <boost/url/parse.hpp>
#include <boost/url/scheme.hpp>
#include <boost/url/url_view.hpp>
#include "util/third_party_end.hpp"

namespace kestrune::net {

std::optional<TargetParts> split_request_target(std::string_view method, std::string_view target) {
    if (target.starts_with('/')) {
        const auto q = target.find('?');
        // Without a '?', q is npos and substr takes the whole target; "/a?b?c" gives path "/a" and
        // query "b?c".
        TargetParts parts{std::string(target.substr(0, q)), {}};
        if (q != std::string_view::npos) parts.query = std::string(target.substr(q + 1));
        return parts;
    }
    if (target == "*") {
        if (method != "OPTIONS") return std::nullopt;
        return TargetParts{"*", {}};
    }
    const auto parsed = boost::urls::parse_absolute_uri(target);
    if (!parsed) return std::nullopt;
    const boost::urls::url_view& url = *parsed;
    const auto scheme = url.scheme_id();
    // Authority-form is turned away here, not by the parser: "localhost:443" parses as scheme
    // "localhost" with path "443".
    if (scheme != boost::urls::scheme::http && scheme != boost::urls::scheme::https) return std::nullopt;
    if (!url.has_authority() || url.encoded_host().empty()) return std::nullopt;
    TargetParts parts;
    parts.path = url.encoded_path().empty() ? std::string("/") : std::string(url.encoded_path());
    if (url.has_query()) parts.query = std::string(url.encoded_query());
    return parts;
}

}  // namespace kestrune::net
