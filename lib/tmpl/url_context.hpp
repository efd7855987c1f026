#pragma once

// How URL text moves the context of the escaping analysis: from its start (where a scheme
// may still come) to its path, query or fragment.

#include <string_view>

#include "tmpl/html_context.hpp"

namespace tmpl::detail {

// Follows URL text (decoded, in a URL attribute or a CSS url(...)) from a URL state.
//
// At the start of a URL browsers drop C0 controls and spaces (and tab, LF and CR anywhere),
// and a run of scheme characters may become a scheme with what follows. A ':' after scheme
// characters that this run wrote itself decides the scheme; one after characters that an
// earlier run or a value may have written could end a scheme this reading cannot know.
Context followUrl(Context c, std::string_view s);

}  // namespace tmpl::detail
