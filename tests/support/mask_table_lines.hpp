// The credential masks' table: code lines whose value is a variable that code fills in, a
// placeholder, empty or a literal credential, in each place a mask reads one (a URL's password,
// an Authorization header after its scheme, an assignment, a quoted value), and the lines found
// in real code around them (docstrings, netrc text written by a test, a proxy address, digest
// parameters, a header value another tool masked). A variable, a placeholder or an empty value
// comes back as written on every road; a literal is lost on every road with the text around it
// kept, the user name of a URL too.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "support/auth_code_lines.hpp"

namespace kestrune::testing {

inline const std::string& mask_table_literal() {
    static const std::string literal = std::string("Hq4vZ8mK2") + "wRt7Np3";
    return literal;
}

// Each place with each value: `values` limits them to those listed (all when empty).
inline std::vector<AuthCodeLine> mask_place_lines(const std::vector<std::string>& values = {}) {
    const std::string& literal = mask_table_literal();
    struct Place {
        std::string before;
        std::string after;
        std::vector<std::string> kept;  // beside `after`, when the literal is masked
    };
    const Place places[] = {
        {"DATABASE_URL=postgres://app:", "@db:5432/app", {"postgres://app:"}},
        {"git clone https://oauth2:", "@gitlab.example.com/group/repo.git", {"https://oauth2:"}},
        {"url = f\"https://user:", "@api.example.com/v1\"", {"https://user:"}},
        {"curl -H \"Authorization: Bearer ", "\" https://api.example.com/v1/items", {"curl -H \"Authorization: "}},
        {"curl -H \"Authorization: token ", "\" https://api.github.com/user", {"curl -H \"Authorization: "}},
        {"export API_TOKEN=", " && make deploy", {"export API_TOKEN="}},
        {"    password = \"", "\"", {"    password = \""}},
    };
    const std::string variables[] = {
        "$DB_PASSWORD", "${DB_PASSWORD}", "{password}", "%(password)s", "%s", "$(pass show db)", "`pass show db`",
        "${{ secrets.DB_PASSWORD }}",
    };
    const std::string placeholders[] = {"<password>", "[secure]", "none"};
    const auto listed = [&](const std::string& value) {
        return values.empty() || std::find(values.begin(), values.end(), value) != values.end();
    };
    std::vector<AuthCodeLine> lines;
    for (const Place& place : places) {
        for (const std::string& value : variables) {
            if (listed(value)) lines.push_back({place.before + value + place.after, ""});
        }
        for (const std::string& value : placeholders) {
            if (listed(value)) lines.push_back({place.before + value + place.after, ""});
        }
        std::vector<std::string> kept = place.kept;
        kept.push_back(place.after);
        if (listed(literal)) lines.push_back({place.before + literal + place.after, literal, kept});
    }
    return lines;
}

// The lines seen in real code and commands.
inline std::vector<AuthCodeLine> mask_seen_lines() {
    const std::string& literal = mask_table_literal();
    const std::string nonce = std::string("dcd98b7102dd2f0e") + "8b11d0f600bfb0c093";
    const std::string netrc_password = std::string("s3cr3t") + "Netrc9";
    const std::string dotted = std::string("t7wc07earx11.c6chc85vm3le") + ".y7jaqjvrsrw9oyrx";
    const std::string doppler = std::string("dp.st.prd.") + "cd6X4IkZq9Lm2Wp7Rt4Vx8Yz3Ab6Cd1Ef5Gh0Ij";
    const std::string generic_dotted = std::string("LKllEq0HY90q1eUsNKfMq3.") + "r8HJiicK0GJC7beKPOFxmnHvb3L";
    const std::string aws_id = std::string("AKIA") + "Q7RT2FX9ZB4KM6NP";
    const std::string worded = std::string("Summer") + "2024";
    return {
        {"DATABASE_URL=postgres://app:@db:5432/app", ""},
        {"REDIS_URL=redis://:$REDIS_PASSWORD@redis:6379/0", ""},
        {"url = f\"https://{user}:{password}@api.example.com/v1\"", ""},
        {"engine = create_engine('mysql://root:%(password)s@localhost/app' % cfg)", ""},
        {"url = \"https://%s:%s@host/path\" % (user, password)", ""},
        {"curl -H \"Authorization: Bearer $(gh auth token)\" https://api.github.com/user", ""},
        {"    headers = {\"Authorization\": f\"Bearer {token}\"}", ""},
        {"    headers = {'Authorization': 'Basic ' + b64encode(credentials)}", ""},
        {"    r.headers[\"Authorization\"] = 'Digest username=\"%s\", nonce=\"%s\"' % (user, nonce)", ""},
        {"    r.headers[\"Authorization\"] = f'Digest username=\"{self.username}\", nonce=\"{nonce}\"'", ""},
        {"    assert request.headers == {'authorization': '[secure]'}", ""},
        {"        :param auth: (optional) Auth tuple to enable Basic/Digest/Custom HTTP Auth.", ""},
        {"    token_endpoint=\"https://localhost/oauth/token\",", ""},
        {"curl -u admin:<password> https://api.example.com/v1", ""},
        {"        f.write(\"machine example.com login user password pass\\ndefault\\n\")", "", {"\\ndefault\\n\")"}},
        {"        f.write(\"machine example.com login user password " + netrc_password + "\\ndefault\\n\")", netrc_password,
         {"        f.write(\"machine example.com login user password ", "\\ndefault\\n\")"}},
        {"    proxy = httpx.Proxy(\"https://username:password@example.com\")", ":password@",
         {"https://username:", "@example.com\")"}},
        {"    r.headers[\"Authorization\"] = 'Digest username=\"Mufasa\", nonce=\"" + nonce + "\"'", nonce,
         {"    r.headers[\"Authorization\"] = '"}},
        {"curl -u admin:" + literal + " https://api.example.com/v1", literal, {"curl -u admin:", " https://api.example.com/v1"}},
        // Brackets hold a placeholder's words, not a literal's digits.
        {"    password = \"[" + literal + "]\"", literal, {"    password = \""}},
        // A dotted token is no attribute chain: its parts are no names a program writes.
        {"API_TOKEN=" + dotted, dotted, {"API_TOKEN="}},
        {"export API_TOKEN=" + dotted + " && make", dotted, {"export API_TOKEN=", " && make"}},
        {"api_token: " + dotted, dotted, {"api_token: "}},
        {"DOPPLER_KEY=" + doppler, doppler.substr(10), {"DOPPLER_KEY="}},
        {"doppler_key: '" + doppler + "'", doppler.substr(10), {"doppler_key: '"}},
        {"GENERIC_DOTTED_KEY=\"" + generic_dotted + "\"", generic_dotted, {"GENERIC_DOTTED_KEY=\""}},
        {"    handler_class = \"com.example.auth.v2.handlers.TokenHandlerFactory\"", ""},
        {"token = settings.v2.api_token", ""},
        {"    auth = self.oauth2_session.auth", ""},
        // A shell's parameter expansions and keyword arguments that pass a variable are code.
        {"DATABASE_URL=postgres://app:${DB_PASSWORD:?missing}@db:5432/app", ""},
        {"DATABASE_URL=postgres://app:${DB_PASSWORD:+set}@db:5432/app", ""},
        {"DATABASE_URL=postgres://app:${DB_PASSWORD:-}@db:5432/app", ""},
        {"    tok = Token.query.filter_by(access_token=token).first()", ""},
        {"    tok = Token.query.filter_by(refresh_token=refresh_token).first()", ""},
        {"    client = Client(api_token=self.api_token, timeout=5)", ""},
        // Variables and placeholders in the spellings of other shells, languages and docs.
        {"    $url = \"https://user:$env:API_TOKEN@dev.azure.com/org/_apis\"", ""},
        {"url = \"https://user:#{password}@api.example.com/v1\"", ""},
        {"      DATABASE_URL: postgres://app:$${DB_PASSWORD}@db:5432/app", ""},
        {"url = \"https://{}:{}@api.example.com/v1\".format(user, password)", ""},
        {"curl -H \"Authorization: Bearer YOUR_API_TOKEN\" https://api.example.com/v1/me", ""},
        {"git clone https://USERNAME:PASSWORD@github.com/org/repo.git", ""},
        {"    s3 = boto3.client(\"s3\", aws_secret_access_key=SECRET_KEY, region_name=REGION)", ""},
        {"        aws_secret_access_key=SECRET_KEY,", ""},
        {"DATABASE_URL=postgres://app:${DB_PASSWORD:-changeme}@db:5432/app", ""},
        {"export DB_PASSWORD=${DB_PASSWORD:-changeme}", ""},
        // A value ends where the text goes on past it: the next parameter of a query or a form
        // ("&name="), the parenthesis that closes the call a keyword argument stands in.
        {"    body = \"oauth_token=a&oauth_token_secret=b\"", "", {"    body = \"oauth_token=", "&oauth_token_secret=", "\""}},
        {"    respond(\"oauth_token=" + literal + "&oauth_token_secret=" + literal + "&oauth_callback_confirmed=true\")", literal,
         {"    respond(\"oauth_token=", "&oauth_token_secret=", "&oauth_callback_confirmed=true\")"}},
        {"    r = f(password=lit).x()", ""},
        {"    user = login(username, password=pw).json()", ""},
        {"    r = f(password=" + literal + ").x()", literal, {"    r = f(password=", ").x()"}},
        {"    r = f(password=\"" + literal + "\").x()", literal, {"    r = f(password=\"", "\").x()"}},
        {"    r = login(user, password=" + worded + ")", worded, {"    r = login(user, password=", ")"}},
        // A shell's ANSI-C string is one quoted value, the "$" before its quote with it.
        {"export AWS_ACCESS_TOKEN=$'" + aws_id + "'", aws_id.substr(4), {"export AWS_ACCESS_TOKEN="}},
        {"export AWS_ACCESS_TOKEN=$'" + aws_id.substr(0, 6) + "\\x" + "46" + aws_id.substr(7) + "'", aws_id.substr(7),
         {"export AWS_ACCESS_TOKEN="}},
    };
}

inline std::vector<AuthCodeLine> mask_table_lines() {
    std::vector<AuthCodeLine> lines = mask_place_lines();
    for (AuthCodeLine& line : mask_seen_lines()) lines.push_back(std::move(line));
    return lines;
}

}  // namespace kestrune::testing
