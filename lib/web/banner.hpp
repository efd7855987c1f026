#pragma once

#include <string>
#include <string_view>

namespace web {

// The framework's identity, as the banner, the log lines and the server messages show it.
inline constexpr std::string_view kFrameworkName = "Korvel";
inline constexpr std::string_view kFrameworkVersion = "v1.0.0";
inline constexpr std::string_view kFrameworkPrefix = "korvel";
inline constexpr std::string_view kFrameworkWebsite = "https://korvel.example";

// The start-up banner, printed in one write: an empty line, the name in large letters with the
// version at the end of the last drawn line (red when `colour`), a tagline, the web address on
// its own line (blue when `colour`) and a small drawing.
std::string bannerText(bool colour);

// "⇨ http server started on ADDRESS\n", the address green when `colour`.
std::string startedLine(std::string_view address, bool colour);

}  // namespace web
