// Whether what an assignment to a password- or token-like name holds is plainly code rather than a
// credential. Source and shell lines name passwords and tokens all the time without holding one:
// `password = password.encode("latin1")`, `csrf_token = generate_csrf()`, `auth=self.auth`,
// `password: bytes | str`, `password=None`, `export GITHUB_TOKEN=$(gh auth token)`. Taken for
// secrets, a reviewer reads that the agent wrote one where it wrote a call, and the next agent
// gets code that no longer parses. Conservative: only a value that cannot be a literal is code,
// - a placeholder word (a type or a default: "none", "null", "string", …);
// - a call (a name or chain of names before "("), an attribute or index chain (`self.auth`,
//   `os.environ[`), or a name that itself names a credential variable (`password`, `new_password`,
//   `csrfToken`);
// - a shell substitution (`$(…)`, a backtick) or a variable reference (`$VAR`, `${VAR}`,
//   `%VAR%`, `{var}` or `{{ var }}` in a format or template, `<placeholder>`);
// - a type annotation (after ":" a type name, or a name that a signature goes on after: "|", "=",
//   ",", ")").
// A quoted value is code only when it is wholly a reference or a placeholder, or an address with
// no user-info or query; a docstring's field (`:param auth: (optional) …`) is prose. Anything
// else, a bare literal above all and any value longer than 256 bytes, stays a credential.
// The credential masks (a URL's user-info, an Authorization header's value) judge what they find
// by the same words: one judgement of a variable, whichever road or rule reads the value.
// Pure; any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace kestrune::services::redaction {

// `text[begin, end)` is the value an assignment rule found.
bool is_code_value(std::string_view text, std::size_t begin, std::size_t end);

// Whether every part of a dotted value is a name a program writes (its digits, if any, end it or
// one of its words: `v2`, `sha256`), as an attribute chain's or a module path's are; a generated
// token's parts scatter their digits (`t7wc07earx11.c6chc85vm3le`).
bool holds_written_names(std::string_view value);

// A name in capitals standing for a credential where a value belongs (`YOUR_API_TOKEN`, `PASSWORD`,
// `SECRET_KEY`): a placeholder in prose, a constant in code; no literal either way.
bool is_placeholder_name(std::string_view value);

// The placeholder words (ASCII case aside) that name a type or state a default.
bool is_placeholder_word(std::string_view value);

// `value` standing alone (a URL's password, a header's credential) is wholly a variable that code
// fills in (`$X`, `${X}`, `{x}`, `%(x)s`, `%s`, `$(…)`, a backtick command, `${{ … }}`,
// `{{ x }}`, `%X%`), a placeholder (`<password>`, `[secure]`, a placeholder word) or empty.
bool is_variable_value(std::string_view value);

// A URL's user-info ("user:password", or a user alone) holds a secret unless its password (its
// user, without one) is a variable value.
bool userinfo_holds_secret(std::string_view userinfo);

// An Authorization header's value (quoted or not) holds a secret unless it is a variable value,
// or a scheme word followed by one (`Bearer ${API_TOKEN}`, `token $GITHUB_TOKEN`).
bool header_value_holds_secret(std::string_view value);

}  // namespace kestrune::services::redaction
