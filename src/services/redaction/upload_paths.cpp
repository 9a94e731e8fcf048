/*
 * Judges upload paths by their text alone, without touching the file system. One entry point
 * normalises a relative path or refuses it, keeping its letter case; the other splits any path
 * into lower-case components and looks for credential files. The second does its own splitting, so
 * it does not depend on the first having run. It tests the folders along the path first, then the
 * last name together with its direct parent against the tables.
 */
#include "services/redaction/upload_paths.hpp"

#include <algorithm>
#include <vector>

#include "util/text.hpp"

namespace kestrune::services::redaction {

namespace {

// Whole names, compared after lowering, so an entry with a capital letter would never match.
constexpr std::string_view kSensitiveNames[] = {
    ".env",      ".envrc",       ".npmrc",           ".netrc",
    ".pypirc",   ".pgpass",      ".htpasswd",        ".dev.vars",
    "kubeconfig", ".yarnrc.yml", ".git-credentials", "serviceaccountkey.json",
};
// Matched against the end of the name. `.tfvars.json` needs its own entry because such a name does
// not end in `.tfvars`.
constexpr std::string_view kSensitiveSuffixes[] = {
    ".pem", ".key",     ".p12",    ".pfx",    ".jks",         ".keystore",
    ".ppk", ".secret",  ".tfvars", ".tfvars.json", ".tfstate", ".tfstate.backup",
};
// Key files by their usual names; the prefixes catch the public halves (id_rsa.pub) as well.
constexpr std::string_view kSensitivePrefixes[] = {
    "id_rsa", "id_dsa", "id_ecdsa", "id_ed25519", "secrets.", "credentials",
};
// Committed templates of environment files hold no values.
constexpr std::string_view kTemplateWords[] = {"sample", "example", "template"};
// Exceptions to the `.env` ending, matched as whole names: `example.env` passes, `app.env` and
// `my.example.env` do not.
constexpr std::string_view kTemplateEnvNames[] = {"sample.env", "example.env", "template.env"};

template <std::size_t N>
bool is_one_of(std::string_view text, const std::string_view (&list)[N]) {
    return std::find(std::begin(list), std::end(list), text) != std::end(list);
}

// Components in ASCII lower case, split at both separators, without empty and "." parts.
std::vector<std::string> lower_components(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // `<=` gives an empty last part its turn and still ends: for "a/b" the starts are 0 and 2,
    // then 4 is past the size of 3.
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(start, end - start);
        if (!part.empty() && part != ".") parts.push_back(util::text::to_lower_ascii(part));
        start = end + 1;
    }
    return parts;
}

// A name that begins with `prefix` decides alone: sensitive unless the rest is a template word.
std::optional<bool> template_prefixed(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) return std::nullopt;
    // With the prefix `.env.`, `.env.example` leaves "example" and is allowed, while `.env.local`
    // and `.env.example.bak` are sensitive.
    return !is_one_of(name.substr(prefix.size()), kTemplateWords);
}

bool is_sensitive_name(std::string_view name, std::string_view parent) {
    if (is_one_of(name, kSensitiveNames)) return true;
    // `config` and `config.json` are too common to refuse everywhere, so they count only directly
    // inside these folders.
    if (name == "config" && parent == ".kube") return true;
    if (name == "config.json" && parent == ".docker") return true;
    if (auto decided = template_prefixed(name, ".env.")) return *decided;
    if (auto decided = template_prefixed(name, ".dev.vars.")) return *decided;
    // Like the two prefix tests above, this answers either way, so the suffix and prefix lists are
    // not consulted for such a name.
    if (name.ends_with(".env")) return !is_one_of(name, kTemplateEnvNames);
    for (std::string_view suffix : kSensitiveSuffixes) {
        if (name.ends_with(suffix)) return true;
    }
    for (std::string_view prefix : kSensitivePrefixes) {
        if (name.starts_with(prefix)) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> clean_rel_path(std::string_view path) {
    std::string slashed(path);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    // Backslashes are already slashes here, so `\\server\share` is caught as absolute; the colon
    // test catches `C:/x` and also `C:x`.
    if (slashed.starts_with('/') || slashed.find(':') != std::string::npos) return std::nullopt;
    std::string cleaned;
    std::size_t start = 0;
    bool any_part = false;
    while (start <= slashed.size()) {
        std::size_t end = slashed.find('/', start);
        if (end == std::string::npos) end = slashed.size();
        const std::string_view part = std::string_view(slashed).substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        // A parent step is refused, not resolved, even where it would stay inside, as in "a/../b".
        if (part == "..") return std::nullopt;
        if (any_part) cleaned += '/';
        cleaned += part;
        any_part = true;
    }
    if (!any_part) return std::nullopt;
    // The loop drops the empty last part, so the separator is put back: `.\src\\lib\` becomes
    // `src/lib/`.
    if (slashed.ends_with('/')) cleaned += '/';
    return cleaned;
}

bool is_sensitive_upload_path(std::string_view path) {
    const std::vector<std::string> parts = lower_components(path);
    if (parts.empty()) return false;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (parts[i] == ".git") return true;
        // "secrets" counts only with something after it; as the last component it is left to the
        // name tests.
        if (i + 1 < parts.size() && parts[i] == "secrets") return true;
    }
    // A path of one component has an empty parent, which matches neither special folder.
    const std::string_view parent = parts.size() >= 2 ? std::string_view(parts[parts.size() - 2]) : std::string_view();
    return is_sensitive_name(parts.back(), parent);
}

}  // namespace kestrune::services::redaction
