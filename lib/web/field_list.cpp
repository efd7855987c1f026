/*
 * Joins repeated request header lines into one string, so that list checks can scan a single
 * value.
 */
#include "web/field_list.hpp"

namespace web {

std::string fieldList(const http::Headers& headers, std::string_view name) {
  std::string out;
  for (const http::Headers::Field& f : headers) {
    if (f.value.empty() || !http::equalsIgnoreCase(f.name, name)) continue;
    if (!out.empty()) out += ", ";
    out += f.value;
  }
  return out;
}

}  // namespace web
