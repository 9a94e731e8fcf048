// Which files the document stages take and how a document's path decides its category.
#pragma once

#include <string_view>

namespace kestrune::services::scan {

// Whether `word` stands whole in `text`: neither the byte before nor the byte after the occurrence
// is an ASCII letter, an ASCII digit or '_'. So '/', '-', '.', spaces and any non-ASCII character
// separate words, and '_' joins them ("spec_v2" holds no word "spec").
bool contains_word(std::string_view text, std::string_view word);

// A Markdown, reStructuredText or MDX file by its name: the extension after the last '.' (not a
// leading one) is "md", "rst" or "mdx" in any ASCII case. ".md" alone has no extension.
bool is_document_file_name(std::string_view name);

}  // namespace kestrune::services::scan
