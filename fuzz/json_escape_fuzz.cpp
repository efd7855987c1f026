// Random bytes through both JSON string escapers: the result must always be the body of one
// valid JSON string, and the HTML-safe form must hold none of the characters it promises away.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/json.hpp"

namespace {

void checkParses(const std::string& body) {
  auto parsed = nlohmann::json::parse("\"" + body + "\"", nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_string()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  std::string plain;
  util::escapeJsonString(plain, in);
  checkParses(plain);

  std::string safe;
  util::escapeJsonStringHtmlSafe(safe, in);
  checkParses(safe);
  if (safe.find_first_of("<>&") != std::string::npos) std::abort();
  if (safe.find("\xe2\x80\xa8") != std::string::npos) std::abort();
  if (safe.find("\xe2\x80\xa9") != std::string::npos) std::abort();
  return 0;
}
