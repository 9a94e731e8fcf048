// Which of the project's known paths a free text mentions, and the sentences of a free text.
//
// Both are pure, accept any text and never fail. Known paths are matched by their parts (folder
// names, file name, stem, whole path), ASCII case-insensitively; the parts so common that a bare
// word would mention half the tree ("src", "index", …) count only when the text writes them as part
// of a file name or path.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrune::services::utterance_scan {

// The known paths the text mentions, each once, in list order and exactly as given.
std::vector<std::string> find_path_mentions(std::string_view text, const std::vector<std::string>& known_paths);

// The text's sentences, trimmed and never empty, as views into it. A line feed ends a sentence;
// so does '.', '!' or '?' followed by white space or the end of the text (the mark stays).
std::vector<std::string_view> split_sentences(std::string_view text);

}  // namespace kestrune::services::utterance_scan
