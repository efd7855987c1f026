#pragma once

// Character references in attribute values, decoded as browsers decode them before they read
// script, style, URL or srcdoc text.

#include <string>
#include <string_view>

namespace tmpl::detail {

// Decodes the character references of an attribute value exactly as browsers do: every
// named reference (the legacy ones also without ';', unless '=' or a letter or digit
// follows), numeric references with or without ';', the longest name that matches.
// `unfinished` is set when `s` ends where the text after it could still make or change a
// reference ("&", "&#x3", "&quot", "&am").
std::string decodeAttrReferences(std::string_view s, bool& unfinished);

}  // namespace tmpl::detail
