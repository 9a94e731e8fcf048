// Where an unquoted value of an assignment ends, for the patterns of the assignment rules and the
// assignment masks (spliced into their raw pattern texts, hence macros). White space and quotes end
// it; so does the code the value stands in: a ")" closing the call a keyword argument is passed to
// (`filter_by(access_token=token).first()`), and, in a mask's value, a "," or ";" ending an argument
// or a statement, each when a blank, the end of the text or more such code follows it. Inside a
// value (`Pa)ss,w0rd`) they are the value's own. A rule's value also ends at an "&" that opens the
// next parameter of a query or a form ("&name="), as the masks' values end at every "&". A line
// never loses the text past its value.
#pragma once

// What goes on after the punctuation that closes code around a value.
#define KESTRUNE_CODE_GOES_ON R"rx(\s"'#,;.:)\]}&|)rx"

// One character of a rule's unquoted value, whose run also ends at "#", "," and ";".
#define KESTRUNE_RULE_BARE_VALUE_CHAR \
    R"rx((?:[^\s"'#,;&)]|&(?![a-z0-9_.-]+=)|\)(?=[^)rx" KESTRUNE_CODE_GOES_ON R"rx(])))rx"

// One character of a mask's unquoted value, whose run also ends at every "&".
#define KESTRUNE_MASK_BARE_VALUE_CHAR R"rx((?:[^\s&"'),;]|[),;](?=[^)rx" KESTRUNE_CODE_GOES_ON R"rx(])))rx"
