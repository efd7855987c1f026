// Feeds arbitrary path rests through decoding, cleaning and refusal: a name that is accepted
// never holds a ".." element, never starts with "/", is valid UTF-8 without NUL, and is clean.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "web/path_clean.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);

  // Cleaning is idempotent on anything.
  std::string once = web::cleanPath(raw);
  if (web::cleanPath(once) != once || once.empty()) std::abort();

  web::Unescaped u = web::unescapePath(raw);
  if (!u.value) {
    if (u.badEscape.empty() || u.badEscape.front() != '%' || u.badEscape.size() > 3) std::abort();
    return 0;
  }
  std::optional<std::string> name = web::staticFileName(*u.value);
  if (!name) return 0;
  const std::string& n = *name;
  if (n.empty() || n.front() == '/' || n.find('\0') != std::string::npos) std::abort();
  if (!web::validUtf8(n) || web::cleanPath(n) != n) std::abort();
  std::size_t i = 0;
  while (i <= n.size()) {
    std::size_t j = n.find('/', i);
    if (j == std::string::npos) j = n.size();
    if (n.compare(i, j - i, "..") == 0 && j - i == 2) std::abort();
    i = j + 1;
  }
  return 0;
}
