// Ordinary lines of authentication code, written the way pallets/flask and psf/requests write
// theirs (the basic and digest helpers, session and proxy auth, config attributes, the tutorial's
// login view, typed signatures), a few shell lines, and lines that do hold a credential. A line
// that only names a password or a token (a call, an attribute or index chain, an annotation, a
// reference, a placeholder word) is code and must come back as it is; a line with a credential
// must still lose it. Secret values are built from pieces so that no scanner of this repository
// takes the source for a leak.
#pragma once

#include <string>
#include <vector>

namespace kestrune::testing {

struct AuthCodeLine {
    std::string line;
    std::string secret;  // empty: the line holds none and comes back unchanged
    // What stands around the secret and must come back with it gone: a line loses its value,
    // never the text before or past it.
    std::vector<std::string> kept = {};
};

inline std::vector<AuthCodeLine> auth_code_lines() {
    const std::string hex = std::string("8f42a73054b1749f") + "8f58848be5e6502c";
    const std::string password = std::string("Tr0ub4dor") + "-and-3";
    return {
        // requests: auth.py, sessions.py, utils.py, adapters.py
        {"def _basic_auth_str(username, password):", ""},
        {"    if not isinstance(password, basestring):", ""},
        {"        password = str(password)", ""},
        {"        password = password.encode(\"latin1\")", ""},
        {"        self.password = password", ""},
        {"    def __init__(self, username, password):", ""},
        {"        r.headers[\"Authorization\"] = _basic_auth_str(self.username, self.password)", ""},
        {"            \"Authorization\": _basic_auth_str(self.username, self.password),", ""},
        {"            auth = get_netrc_auth(request.url)", ""},
        {"            auth=merge_setting(auth, self.auth),", ""},
        {"        auth = merge_setting(auth, self.auth)", ""},
        {"            url_auth = get_auth_from_url(self.url)", ""},
        {"            auth = url_auth if any(url_auth) else None", ""},
        {"        username, password = get_auth_from_url(proxy)", ""},
        {"        auth = (unquote(parsed.username), unquote(parsed.password))", ""},
        {"        proxy_headers[\"Proxy-Authorization\"] = _basic_auth_str(username, password)", ""},
        {"    def prepare_auth(self, auth, url=\"\"):", ""},
        {"        password=None,", ""},
        {"    auth: AuthBase | None = None", ""},
        {"    password: bytes | str", ""},
        {"def check_password(self, password: str) -> bool:", ""},
        {"    password: t.Optional[str] = None", ""},
        // flask: config, sessions, the tutorial's auth blueprint
        {"    secret_key = ConfigAttribute[t.Union[str, bytes, None]](\"SECRET_KEY\")", ""},
        {"        SECRET_KEY=os.environ.get(\"SECRET_KEY\", \"dev\"),", ""},
        {"        password = request.form[\"password\"]", ""},
        {"        csrf_token = generate_csrf()", ""},
        {"        token = request.headers.get(\"X-CSRF-Token\")", ""},
        {"        token = serializer.dumps(user_id)", ""},
        {"        session_token = session.get(\"token\")", ""},
        {"    password_hash = generate_password_hash(password)", ""},
        {"        elif not check_password_hash(user[\"password\"], password):", ""},
        {"        token = new_token", ""},
        {"        api_key = settings.API_KEY", ""},
        // shell and templates
        {"export GITHUB_TOKEN=$(gh auth token)", ""},
        {"export NPM_TOKEN=`cat ~/.npm-token-file`", ""},
        {"export API_TOKEN=\"${API_TOKEN:-}\"", ""},
        {"DB_PASSWORD=$DB_PASSWORD_FROM_VAULT ./manage.py migrate", ""},
        {"password = \"{password}\"", ""},
        {"password: \"{{ vault_db_password }}\"", ""},
        // lines that hold a credential
        {"SECRET_KEY = \"" + hex + "\"", hex},
        {"    password = \"" + password + "\"", password},
        {"export DB_PASSWORD=" + password, password},
        {"db_password: " + password, password},
        {"mysql -u root -p" + password + " app", password},
        {"app.config.update(SECRET_KEY=\"" + hex + "\")", hex},
    };
}

}  // namespace kestrune::testing
