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
// A quoted value is code only when it is wholly a reference. Anything else, a bare literal above
// all and any value longer than 256 bytes, stays a credential. Pure; any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace kestrune::services::redaction {

// `text[begin, end)` is the value an assignment rule found.
bool is_code_value(std::string_view text, std::size_t begin, std::size_t end);

// The placeholder words (ASCII case aside) that name a type or state a default.
bool is_placeholder_word(std::string_view value);

}  // namespace kestrune::services::redaction
