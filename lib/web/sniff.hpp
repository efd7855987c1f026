#pragma once

#include <cstddef>
#include <string_view>

namespace web {

// How many leading bytes of a file sniffing looks at.
inline constexpr std::size_t kSniffLength = 512;

// The content type that a file's first bytes suggest: the first matching signature of a fixed,
// ordered list (markup, documents, images, audio, video, fonts, archives, plain text), else
// "application/octet-stream". Looks at no more than kSniffLength bytes of `data`.
std::string_view sniffContentType(std::string_view data);

}  // namespace web
