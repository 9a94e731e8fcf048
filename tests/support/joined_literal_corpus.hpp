// A corpus of secrets at the scale of a public scanner's rule corpus, made from the program's own
// tables: for every redaction rule, credential mask and upload rule (enumerated from those tables,
// so that a rule added to one without a shape here fails the corpus's own check), a few hundred
// distinct secrets of its shape, seeded so that every run makes the same ones, each in the code of
// a language (Python, JS, shell, YAML, JSON). Each secret is written as one literal and as the
// same literal in pieces: joined by "+", adjacent on one line or over lines (with and without
// parentheses, as Python and C join them), a JS template continued with a backslash, a quoted
// string continued with a backslash, and the forms that build a string of literals: Python's
// `"".join([…])`, `"%s%s" % (…)`, an f-string with a literal field, `"{}{}".format(…)`, TOML's
// multi-line basic string continued with a line-ending backslash, and a shell's `$'…'` with one
// character in a hex escape; and, where the code assigns the value, the literal on the line after
// its key (as a YAML folded block, and quoted). Whoever runs the code reads one value, so whatever a road
// keeps of a joined form it must keep of the one literal too. Values are built at run time so that
// no scanner of this repository takes the source for a leak.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::testing {

inline constexpr std::uint64_t kJoinedCorpusSeed = 0x6b657374'72756e65;
inline constexpr std::size_t kSecretsPerRule = 205;

struct CorpusSecret {
    std::string rule;     // the rule or mask the secret is made for
    std::string before;   // the code before the literal
    std::string literal;  // the string's value, as the source spells it
    std::string after;    // the code after it
    char quote = '"';
    // Where each joined form cuts the literal, one per form of `corpus_forms`; some cut inside the
    // rule's fixed prefix ("sk" + "_live_…").
    std::vector<std::size_t> cuts;
};

// One way of writing the literal in two pieces, and the same literal written whole in the same
// kind of string.
struct CorpusForm {
    std::string name;
    std::string text;
    std::string whole;
    std::size_t cut = 0;
};

// The names of every rule and mask the program redacts with, in table order, each once.
std::vector<std::string> redaction_rule_names();

// The rules of `redaction_rule_names` this corpus has no shape for: empty while it covers all.
std::vector<std::string> rules_without_a_shape();

// `per_rule` distinct secrets of each rule's shape, the same for the same seed.
std::vector<CorpusSecret> joined_literal_corpus(std::size_t per_rule = kSecretsPerRule,
                                                std::uint64_t seed = kJoinedCorpusSeed);

// The names of the forms, in the order of `corpus_forms`.
std::vector<std::string> corpus_form_names();
std::vector<CorpusForm> corpus_forms(const CorpusSecret& secret);

// The runs of `width` characters of the literal that lie wholly on one side of `cut` (what a
// joined form spells as it stands) and hold no quote, blank or backslash (the code around a value).
// Borrows the secret's literal.
std::vector<std::string_view> corpus_pieces(const CorpusSecret& secret, std::size_t cut, std::size_t width = 8);

// Every `stride`-th secret of the corpus, each rule's first among them: a sample for the slower
// roads in which every rule is represented.
std::vector<CorpusSecret> corpus_sample(const std::vector<CorpusSecret>& corpus, std::size_t stride);

}  // namespace kestrune::testing
