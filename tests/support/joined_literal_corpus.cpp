#include "support/joined_literal_corpus.hpp"

#include <functional>
#include <map>
#include <set>
#include <string_view>

#include "services/redaction/credential_masks.hpp"
#include "services/redaction/secret_rules.hpp"
#include "services/redaction/upload_hygiene.hpp"

namespace kestrune::testing {

namespace {

constexpr std::string_view kUpperDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr std::string_view kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kLower = "abcdefghijklmnopqrstuvwxyz";
constexpr std::string_view kDigits = "0123456789";
constexpr std::string_view kHex = "0123456789abcdef";
constexpr std::string_view kBase64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
// A password's characters: no quote, blank, backslash or anything a shell or a format fills in.
constexpr std::string_view kPasswordChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!*+-._~^";
constexpr std::string_view kBearerChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._~+/-";

// A generator of its own (splitmix64), so that the corpus is the same on every library.
class Seeded {
public:
    explicit Seeded(std::uint64_t seed) : state_(seed) {}

    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
    std::size_t between(std::size_t low, std::size_t high) { return low + below(high - low + 1); }
    template <typename T>
    const T& pick(const std::vector<T>& from) {
        return from[below(from.size())];
    }

    std::string of(std::string_view alphabet, std::size_t length) {
        std::string out;
        for (std::size_t i = 0; i < length; ++i) out.push_back(alphabet[below(alphabet.size())]);
        return out;
    }
    // A run of the alphabet with a digit and a letter of it in it, as generated credentials have.
    std::string mixed(std::string_view alphabet, std::size_t length) {
        std::string out = of(alphabet, length);
        std::string letters;
        for (const char c : alphabet) {
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) letters.push_back(c);
        }
        if (length >= 2) {
            out[below(length / 2)] = kDigits[below(kDigits.size())];
            out[length / 2 + below(length - length / 2)] = letters[below(letters.size())];
        }
        return out;
    }

private:
    std::uint64_t state_;
};

struct Context {
    std::string before;
    std::string after;
};

// The code a vendor token stands in, whose marker lies inside the literal: Python, JS, shell,
// YAML and JSON, under neutral names and credential names alike.
const std::vector<Context>& value_contexts() {
    static const std::vector<Context> contexts = {
        {"value = ", ""},
        {"key_id = ", ""},
        {"client = Client(api_key=", ")"},
        {"    self.token = ", ""},
        {"os.environ.setdefault(\"SERVICE_TOKEN\", ", ")"},
        {"print(", ")"},
        {"const token = ", ";"},
        {"  apiKey: ", ","},
        {"let v = ", ";"},
        {"module.exports = { key: ", " };"},
        {"export SERVICE_TOKEN=", ""},
        {"TOKEN=", " ./deploy.sh"},
        {"  token: ", ""},
        {"api_key: ", ""},
        {"  \"token\": ", ","},
        {"{\"key\": ", "}"},
    };
    return contexts;
}

// The code a command line stands in.
const std::vector<Context>& command_contexts() {
    static const std::vector<Context> contexts = {
        {"cmd = ", ""},
        {"subprocess.run(", ", shell=True)"},
        {"os.system(", ")"},
        {"execSync(", ");"},
        {"const script = ", ";"},
        {"  - run: ", ""},
        {"  \"command\": ", ","},
    };
    return contexts;
}

// An assignment whose name says it holds a password or a token: the rule's marker is the name,
// outside the literal.
const std::vector<Context>& password_contexts() {
    static const std::vector<Context> contexts = {
        {"password = ", ""},
        {"db_password = ", ""},
        {"    self.passwd = ", ""},
        {"conn = connect(host=\"db\", password=", ")"},
        {"api_token = ", ""},
        {"client_secret = ", ""},
        {"const password = ", ";"},
        {"  password: ", ","},
        {"this.accessToken = ", ";"},
        {"export DB_PASSWORD=", ""},
        {"PGPASSWORD=", " psql -h db"},
        {"  password: ", ""},
        {"  client_secret: ", ""},
        {"  \"password\": ", ","},
        {"  \"auth_token\": ", ""},
    };
    return contexts;
}

const std::vector<Context>& key_contexts() {
    static const std::vector<Context> contexts = {
        {"hmac_key = ", ""},
        {"SIGNING_AUTH = ", ""},
        {"webhook_secret = ", ""},
        {"    session_key = ", ""},
        {"const encryptionKey = ", ";"},
        {"  masterKey: ", ","},
        {"export APP_KEY=", ""},
        {"  secret_key_base: ", ""},
        {"  \"hmacKey\": ", ","},
    };
    return contexts;
}

// A line of its own: the line-anchored rules read it from its first character.
const std::vector<Context>& line_contexts() {
    static const std::vector<Context> contexts = {{"", ""}, {"", ","}, {"# ~/.pgpass\n", ""}};
    return contexts;
}

const std::vector<Context>& file_write_contexts() {
    static const std::vector<Context> contexts = {
        {"f.write(", ")"}, {"    fh.write(", ")"}, {"NETRC = ", ""}, {"const netrc = ", ";"}, {"  netrc: ", ""}};
    return contexts;
}

// Where the digest's parameters are named an authorization's, as its header sends them.
const std::vector<Context>& digest_contexts() {
    static const std::vector<Context> contexts = {
        {"headers['Authorization'] = ", ""},
        {"# the authorization header's digest\nhdr = ", ""},
        {"// authorization\nconst digest = ", ";"},
    };
    return contexts;
}

const std::vector<Context>& header_contexts() {
    static const std::vector<Context> contexts = {
        {"hdr = ", ""},
        {"curl -H ", " https://api.example.com/v1/me"},
        {"const header = ", ";"},
        {"  - ", ""},
        {"req.headers.append(", ")"},
    };
    return contexts;
}

// A secret's literal, and the stretch of it that is the rule's own mark (a prefix, a key name).
struct Shape {
    std::string literal;
    std::size_t mark_begin = 0;
    std::size_t mark_end = 0;
    const std::vector<Context>* contexts = &value_contexts();
    char quote = 0;  // 0: either quote
};

Shape marked(std::string mark, std::string rest, const std::vector<Context>& contexts = value_contexts()) {
    return {mark + rest, 0, mark.size(), &contexts};
}

// The literal with the mark standing inside it after `head`.
Shape marked_inside(const std::string& head, const std::string& mark, const std::string& rest,
                    const std::vector<Context>& contexts = value_contexts(), char quote = 0) {
    return {head + mark + rest, head.size(), head.size() + mark.size(), &contexts, quote};
}

std::string host(Seeded& seeded) {
    static const std::vector<std::string> domains = {"example.com", "internal", "example.test", "corp.example.net"};
    return seeded.of(kLower, seeded.between(3, 8)) + "." + seeded.pick(domains);
}

std::string user(Seeded& seeded) {
    static const std::vector<std::string> users = {"admin", "app", "deploy", "root", "svc_", "ci", "backup"};
    return seeded.pick(users) + seeded.of(kLower, seeded.below(4));
}

std::string password(Seeded& seeded) { return seeded.mixed(kPasswordChars, seeded.between(10, 26)); }

std::string pem_body(Seeded& seeded) {
    std::string body;
    const std::size_t lines = seeded.between(1, 3);
    for (std::size_t i = 0; i < lines; ++i) body += (i ? "\\n" : "") + seeded.mixed(kBase64, seeded.between(40, 64));
    return body;
}

using ShapeMaker = std::function<Shape(Seeded&)>;

const std::map<std::string, ShapeMaker, std::less<>>& shapes() {
    static const std::map<std::string, ShapeMaker, std::less<>> table = {
        {"private_key",
         [](Seeded& s) {
             static const std::vector<std::string> kinds = {"", "RSA ", "EC ", "DSA ", "OPENSSH ", "ENCRYPTED "};
             const std::string kind = s.pick(kinds);
             const std::string begin = "-----BEGIN " + kind + "PRIVATE KEY-----\\n";
             return marked(begin, pem_body(s) + "\\n-----END " + kind + "PRIVATE KEY-----");
         }},
        {"aws_access_key",
         [](Seeded& s) {
             static const std::vector<std::string> prefixes = {"AKIA", "ASIA", "ABIA", "ACCA", "AGPA", "AIDA",
                                                               "AROA", "AIPA", "ANPA", "ANVA", "A3T"};
             std::string prefix = s.pick(prefixes);
             if (prefix.size() == 3) prefix += s.of(kUpperDigits, 1);
             std::string rest = s.mixed(kUpperDigits, 16);
             // The pair's secret beside its id, as a credentials line writes them.
             if (s.below(4) == 0) rest += ":" + s.mixed(kBase64, 40);
             return marked(prefix, rest);
         }},
        {"github_token",
         [](Seeded& s) {
             static const std::vector<std::string> prefixes = {"ghp_", "gho_", "ghu_", "ghs_", "ghr_"};
             if (s.below(5) == 0) return marked("github_pat_", s.mixed(kAlnum, 22) + "_" + s.mixed(kAlnum, 59));
             return marked(s.pick(prefixes), s.mixed(kAlnum, s.between(36, 50)));
         }},
        {"gitlab_pat", [](Seeded& s) { return marked("glpat-", s.mixed(kUrlSafe, s.between(20, 26))); }},
        {"slack_token",
         [](Seeded& s) {
             static const std::vector<std::string> prefixes = {"xoxb-", "xoxp-", "xoxa-", "xoxr-", "xoxs-", "xoxe-", "xapp-"};
             return marked(s.pick(prefixes), s.of(kDigits, s.between(10, 12)) + "-" + s.of(kDigits, s.between(10, 13)) +
                                                 "-" + s.mixed(kAlnum, 24));
         }},
        {"slack_webhook",
         [](Seeded& s) {
             return marked("https://hooks.slack.com/services/T", s.mixed(kUpperDigits, s.between(8, 10)) + "/B" +
                                                                     s.mixed(kUpperDigits, s.between(8, 11)) + "/" +
                                                                     s.mixed(kAlnum, 24));
         }},
        {"stripe_key",
         [](Seeded& s) {
             static const std::vector<std::string> prefixes = {"sk_live_", "sk_test_", "rk_live_", "rk_test_", "whsec_"};
             return marked(s.pick(prefixes), s.mixed(kAlnum, s.between(24, 48)));
         }},
        {"sendgrid_key", [](Seeded& s) { return marked("SG.", s.mixed(kUrlSafe, 22) + "." + s.mixed(kUrlSafe, 43)); }},
        {"anthropic_key",
         [](Seeded& s) {
             static const std::vector<std::string> kinds = {"api03-", "admin01-"};
             return marked("sk-ant-", s.pick(kinds) + s.mixed(kUrlSafe, s.between(40, 95)));
         }},
        {"openai_key",
         [](Seeded& s) {
             static const std::vector<std::string> prefixes = {"sk-proj-", "sk-svcacct-", "sk-admin-"};
             if (s.below(3) == 0) return marked("sk-", s.mixed(kAlnum, 48));
             return marked(s.pick(prefixes), s.mixed(kUrlSafe, s.between(40, 80)));
         }},
        {"google_api_key", [](Seeded& s) { return marked("AIza", s.mixed(kUrlSafe, 35)); }},
        {"huggingface_token", [](Seeded& s) { return marked("hf_", s.mixed(kAlnum, s.between(34, 40))); }},
        {"npm_token", [](Seeded& s) { return marked("npm_", s.mixed(kAlnum, 36)); }},
        {"jwt",
         [](Seeded& s) {
             return marked("eyJ", s.mixed(kUrlSafe, s.between(15, 36)) + ".eyJ" + s.mixed(kUrlSafe, s.between(20, 60)) +
                                      "." + s.mixed(kUrlSafe, s.between(20, 43)));
         }},
        {"azure_account_key",
         [](Seeded& s) {
             if (s.below(2) == 0) {
                 return marked_inside("DefaultEndpointsProtocol=https;AccountName=" + s.of(kLower, 8) + ";", "AccountKey=",
                                      s.mixed(kBase64, 86) + "==;EndpointSuffix=core.windows.net");
             }
             return marked_inside("Endpoint=sb://" + s.of(kLower, 8) +
                                      ".servicebus.windows.net/;SharedAccessKeyName=RootManageSharedAccessKey;",
                                  "SharedAccessKey=", s.mixed(kBase64, 43) + "=");
         }},
        {"kube_cert_data",
         [](Seeded& s) {
             static const std::vector<std::string> keys = {"client-key-data: ", "client-certificate-data: ",
                                                           "certificate-authority-data: "};
             return marked(s.pick(keys), s.mixed(kBase64, s.between(60, 120)));
         }},
        {"docker_auth",
         [](Seeded& s) {
             return marked_inside("{\"auths\": {\"" + host(s) + "\": {", "\"auth\": \"", s.mixed(kBase64, s.between(24, 60)) + "\"}}}",
                                  value_contexts(), '\'');
         }},
        {"connection_string_password",
         [](Seeded& s) {
             static const std::vector<std::string> schemes = {"postgres", "postgresql", "mysql", "mariadb", "mssql", "mongodb",
                                                              "mongodb+srv", "redis", "rediss", "amqp", "amqps", "postgresql+psycopg2"};
             const std::string scheme = s.pick(schemes) + "://";
             return marked(scheme, user(s) + ":" + password(s) + "@" + host(s) + ":" + std::to_string(s.between(1024, 65000)) +
                                       "/" + s.of(kLower, s.between(2, 8)));
         }},
        {"pgpass_line",
         [](Seeded& s) {
             const std::string port = ":" + std::to_string(s.between(1024, 65000)) + ":";
             return marked_inside(host(s), port, s.of(kLower, s.between(2, 8)) + ":" + user(s) + ":" + password(s),
                                  line_contexts());
         }},
        {"netrc_password",
         [](Seeded& s) {
             const std::string tail = s.below(2) == 0 ? "\\n" : "";
             return marked_inside("machine " + host(s) + " login " + user(s), " password ", password(s) + tail,
                                  file_write_contexts());
         }},
        {"cli_password_flag",
         [](Seeded& s) {
             static const std::vector<std::string> clients = {"mysql", "mysqldump", "mysqladmin", "mariadb"};
             switch (s.below(3)) {
                 case 0:
                     return marked_inside(s.pick(clients) + " -u " + user(s), " -p", password(s) + " " + s.of(kLower, 5),
                                          command_contexts());
                 case 1:
                     return marked_inside(s.pick(clients) + " -h " + host(s), " --password=", password(s), command_contexts());
                 default:
                     return marked_inside("curl", " -u ", user(s) + ":" + password(s) + " https://" + host(s) + "/api",
                                          command_contexts());
             }
         }},
        {"generic_assignment",
         [](Seeded& s) { return Shape{s.mixed(kPasswordChars, s.between(10, 28)), 0, 0, &password_contexts()}; }},
        {"high_entropy_assignment",
         [](Seeded& s) {
             std::string value = s.below(2) == 0 ? s.mixed(kHex, s.between(32, 64)) : s.mixed(kBase64, s.between(32, 62));
             return Shape{value, 0, 0, &key_contexts()};
         }},
        {"url_userinfo",
         [](Seeded& s) {
             static const std::vector<std::string> schemes = {"https://", "http://", "ftp://", "sftp://", "ssh://",
                                                              "git+https://", "wss://", "smb://", "ldap://"};
             // A token alone as the user-info, as a clone address carries it, or a user and password.
             std::string userinfo = s.below(2) == 0 ? s.mixed(kHex, 40) : user(s) + ":" + password(s);
             return marked(s.pick(schemes), userinfo + "@" + host(s) + "/" + s.of(kLower, 6) + ".git");
         }},
        {"url_userinfo_password",
         [](Seeded& s) {
             static const std::vector<std::string> schemes = {"smtp://", "imap://", "ftps://", "https://", "socks5://", "nntp://"};
             return marked(s.pick(schemes), user(s) + ":" + password(s) + "@" + host(s) + ":" +
                                               std::to_string(s.between(20, 9000)));
         }},
        {"authorization_header",
         [](Seeded& s) {
             static const std::vector<std::string> names = {"Authorization: ", "authorization: ", "Proxy-Authorization: "};
             static const std::vector<std::string> schemes = {"Bearer ", "Token ", "Basic ", "token ", "ApiKey ", ""};
             return marked(s.pick(names), s.pick(schemes) + s.mixed(kUrlSafe, s.between(20, 48)), header_contexts());
         }},
        {"digest_parameter",
         [](Seeded& s) {
             return marked_inside("Digest username=\"" + user(s) + "\", realm=\"" + host(s) + "\", ", "nonce=\"",
                                  s.mixed(kHex, 32) + "\", uri=\"/\", response=\"" + s.mixed(kHex, 32) + "\", opaque=\"" +
                                      s.mixed(kHex, 32) + "\"",
                                  digest_contexts(), '\'');
         }},
        {"bearer_or_basic",
         [](Seeded& s) {
             static const std::vector<std::string> schemes = {"Bearer ", "bearer ", "Basic ", "BASIC "};
             return marked(s.pick(schemes), s.mixed(kBearerChars, s.between(16, 64)), header_contexts());
         }},
        {"bearer_token",
         [](Seeded& s) {
             return marked("bearer ", s.mixed(kUrlSafe, s.between(12, 30)) + "." + s.mixed(kUrlSafe, s.between(12, 30)),
                           header_contexts());
         }},
        {"key_assignment",
         [](Seeded& s) {
             static const std::vector<std::string> names = {"api_key=", "token=", "access_token=", "secret=",
                                                            "client_secret=", "password=", "key=", "auth-token="};
             const std::string tail = s.below(2) == 0 ? "&page=" + std::to_string(s.between(1, 9)) : "";
             return marked_inside("https://" + host(s) + "/v1/items?user=" + user(s) + "&", s.pick(names),
                                  s.mixed(kAlnum, s.between(12, 40)) + tail);
         }},
    };
    return table;
}

// What a secret's own characters never are: a run holding one is the code around a value (a
// quote closing it, a blank before the next word, an escape).
constexpr std::string_view kNoSecretChars = "\"'` \\";

// A cut between the two characters of an escape ("\" and "n") would end the first piece's
// string on its backslash: the cut moves before it.
std::size_t before_escapes(const std::string& literal, std::size_t cut) {
    while (cut > 1 && literal[cut - 1] == '\\') --cut;
    return cut;
}

}  // namespace

std::vector<std::string> redaction_rule_names() {
    std::vector<std::string> names;
    std::set<std::string, std::less<>> seen;
    const auto add = [&](std::span<const services::redaction::RuleSpec> table) {
        for (const services::redaction::RuleSpec& rule : table) {
            if (seen.insert(std::string(rule.name)).second) names.emplace_back(rule.name);
        }
    };
    add(services::redaction::redaction_rules());
    add(services::redaction::credential_mask_rules());
    add(services::redaction::upload_rules());
    return names;
}

std::vector<std::string> rules_without_a_shape() {
    std::vector<std::string> missing;
    for (const std::string& name : redaction_rule_names()) {
        if (!shapes().contains(name)) missing.push_back(name);
    }
    return missing;
}

std::vector<std::string> corpus_form_names() {
    return {"plus",          "plus over lines",  "adjacent",     "adjacent over lines",    "adjacent in parentheses",
            "template continued", "continued string", "join",       "percent format",         "f-string",
            "format method",  "toml continued",   "shell ansi-c", "folded block after its key", "on the line after its key"};
}

std::vector<CorpusSecret> joined_literal_corpus(std::size_t per_rule, std::uint64_t seed) {
    Seeded seeded(seed);
    const std::size_t forms = corpus_form_names().size();
    std::vector<CorpusSecret> corpus;
    std::set<std::string, std::less<>> literals;
    for (const std::string& rule : redaction_rule_names()) {
        const auto shape_of = shapes().find(rule);
        if (shape_of == shapes().end()) continue;
        for (std::size_t made = 0; made < per_rule;) {
            const Shape shape = shape_of->second(seeded);
            if (!literals.insert(shape.literal).second) continue;
            const Context& context = seeded.pick(*shape.contexts);
            CorpusSecret secret{rule, context.before, shape.literal, context.after, shape.quote, {}};
            if (secret.quote == 0) secret.quote = context.before.ends_with("\": ") || seeded.below(3) != 0 ? '"' : '\'';
            // One form of each secret cuts inside the rule's mark, the others anywhere.
            const std::size_t in_mark = made % forms;
            for (std::size_t f = 0; f < forms; ++f) {
                std::size_t cut = 1 + seeded.below(shape.literal.size() - 1);
                if (f == in_mark && shape.mark_end - shape.mark_begin >= 2) {
                    cut = shape.mark_begin + 1 + seeded.below(shape.mark_end - shape.mark_begin - 1);
                }
                secret.cuts.push_back(before_escapes(shape.literal, cut));
            }
            corpus.push_back(std::move(secret));
            ++made;
        }
    }
    return corpus;
}

std::vector<CorpusForm> corpus_forms(const CorpusSecret& secret) {
    const std::string q(1, secret.quote);
    const std::string whole = secret.before + q + secret.literal + q + secret.after;
    const std::string template_whole = secret.before + "`" + secret.literal + "`" + secret.after;
    const std::vector<std::string> names = corpus_form_names();
    const std::string other = secret.quote == '"' ? "'" : "\"";
    std::vector<CorpusForm> forms;
    for (std::size_t f = 0; f < names.size(); ++f) {
        std::size_t cut = secret.cuts[f];
        // TOML's line-ending backslash takes the blanks that open the next line with it.
        if (names[f] == "toml continued") {
            while (cut < secret.literal.size() && (secret.literal[cut] == ' ' || secret.literal[cut] == '\t')) ++cut;
        }
        // An f-string's field is a literal in the other quote, which it cannot hold.
        if (names[f] == "f-string") {
            const std::size_t last_other = secret.literal.find_last_of(other);
            if (last_other != std::string::npos) cut = std::max(cut, last_other + 1);
        }
        const std::string a = secret.literal.substr(0, cut);
        const std::string b = secret.literal.substr(cut);
        std::string text;
        switch (f) {
            case 0: text = q + a + q + " + " + q + b + q; break;
            case 1: text = "(" + q + a + q + " +\n    " + q + b + q + ")"; break;
            case 2: text = q + a + q + " " + q + b + q; break;
            case 3: text = q + a + q + "\n    " + q + b + q; break;
            case 4: text = "(" + q + a + q + "\n    " + q + b + q + ")"; break;
            case 5: text = "`" + a + "\\\n" + b + "`"; break;
            case 6: text = q + a + "\\\n" + b + q; break;
            case 7: text = q + q + ".join([" + q + a + q + ", " + q + b + q + "])"; break;
            case 8: text = q + "%s%s" + q + " % (" + q + a + q + ", " + q + b + q + ")"; break;
            case 9: {
                // An f-string's own braces are doubled.
                std::string braced;
                for (const char c : a) braced += c == '{' || c == '}' ? std::string(2, c) : std::string(1, c);
                text = "f" + q + braced + "{" + other + b + other + "}" + q;
                break;
            }
            case 10: text = q + "{}{}" + q + ".format(" + q + a + q + ", " + q + b + q + ")"; break;
            case 11: text = "\"\"\"" + a + "\\\n    " + b + "\"\"\""; break;
            default: {
                // One letter or digit of the second piece spelt as a hex escape, as `$'…\x46…'`.
                std::string spelt = b;
                const std::size_t letter = spelt.find_first_of(
                    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
                if (letter != std::string::npos && (letter == 0 || spelt[letter - 1] != '\\')) {
                    static constexpr std::string_view kHexDigits = "0123456789ABCDEF";
                    const auto byte = static_cast<unsigned char>(spelt[letter]);
                    spelt.replace(letter, 1, std::string("\\x") + kHexDigits[byte >> 4] + kHexDigits[byte & 15]);
                }
                text = "$'" + a + spelt + "'";
                break;
            }
            case 13:
            case 14: {
                // A value on the line after its key (a YAML block scalar, a quoted value below its
                // key), where the code is an assignment that ends with its value; else as a whole.
                const std::string key = secret.before.substr(0, secret.before.find_last_not_of(' ') + 1);
                const bool assigned = secret.after.empty() && key.size() < secret.before.size() &&
                                      (key.ends_with(":") || key.ends_with("="));
                // Deeper than any member that follows a secret, which would belong to the block.
                const std::string indent(secret.before.find_first_not_of(' ') + 6, ' ');
                if (!assigned) {
                    text = q + secret.literal + q;
                } else if (f == 13) {
                    text = " >-\n" + indent + secret.literal;
                } else {
                    text = "\n" + indent + q + secret.literal + q;
                }
                cut = 0;
                forms.push_back({names[f], (assigned ? key : secret.before) + text + secret.after, whole, cut});
                continue;
            }
        }
        forms.push_back({names[f], secret.before + text + secret.after, f == 5 ? template_whole : whole, cut});
    }
    return forms;
}

std::vector<std::string_view> corpus_pieces(const CorpusSecret& secret, std::size_t cut, std::size_t width) {
    std::vector<std::string_view> pieces;
    const std::string_view literal = secret.literal;
    for (std::size_t at = 0; at + width <= literal.size(); ++at) {
        if (at < cut && at + width > cut) continue;
        const std::string_view piece = literal.substr(at, width);
        if (piece.find_first_of(kNoSecretChars) != std::string_view::npos) continue;
        pieces.push_back(piece);
    }
    return pieces;
}

std::vector<CorpusSecret> corpus_sample(const std::vector<CorpusSecret>& corpus, std::size_t stride) {
    std::vector<CorpusSecret> sample;
    std::size_t in_rule = 0;
    for (std::size_t i = 0; i < corpus.size(); ++i) {
        in_rule = i > 0 && corpus[i].rule == corpus[i - 1].rule ? in_rule + 1 : 0;
        if (in_rule % stride == 0) sample.push_back(corpus[i]);
    }
    return sample;
}

}  // namespace kestrune::testing
