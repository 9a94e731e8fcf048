// What the judging model is shown of a text. The judge is a model: a sentence spelt in characters
// a developer cannot see (the tag block, the invisible format characters) would address it from a
// ticket, a commit message, a file's line or its name while the page, the diff and `git log` show
// nothing. So every text of a judgement packet reads as the page shows it: the characters
// `util::without_unseen_chars` takes out are taken out before the secrets are scrubbed (a secret
// split by a zero-width space is one secret) and before the caps count. A diff's header spells a
// path holding any byte beyond ASCII in git's quoted form ("a/src/\363\240\201\212…"), which hides
// the same characters in octal escapes: such a path is read unquoted, judged, and quoted again as
// git would. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::services::judgement {

// `text` without unseen characters, then scrubbed for upload.
std::string packet_text(std::string_view text);

// A path as the packet lists it: without unseen characters.
std::string packet_path(std::string_view path);

// A unified diff without unseen characters in any line, the quoted paths of its header lines
// decoded for it; lines, signs and hunk counts as they stand.
std::string without_unseen_diff(std::string_view diff);

}  // namespace kestrune::services::judgement
