/*
 * Builds the start-up text as strings for the caller to print. Both builders pass their coloured
 * pieces through paint, so one flag decides whether escape sequences appear.
 */
#include "web/banner.hpp"

namespace web {

namespace {

// Code "31" gives ESC[31m, the text, then ESC[0m; that closing reset keeps the colour from running
// into whatever is printed next.
std::string paint(std::string_view text, std::string_view code, bool colour) {
  if (!colour) return std::string(text);
  std::string out = "\x1b[";
  out.append(code).append("m").append(text).append("\x1b[0m");
  return out;
}

}  // namespace

std::string bannerText(bool colour) {
  std::string b = "\n";
  b += R"( _  __                           _)"
       "\n";
  b += R"(| |/ /  ___   _ __ __   __  ___ | |)"
       "\n";
  b += R"(| ' /  / _ \ | '__|\ \ / / / _ \| |)"
       "\n";
  b += R"(| . \ | (_) || |    \ V / |  __/| |)"
       "\n";
  b += R"(|_|\_\ \___/ |_|     \_/   \___||_| )";
  b += paint(kFrameworkVersion, "31", colour);
  b += "\n";
  b += "Small coroutine web framework for C++\n";
  b += paint(kFrameworkWebsite, "34", colour);
  b += "\n";
  b += " ~~~~ ~~~~ ~~~~ ~~~~ ~~~~ ~~~~ ~~~~ ~~~~\n";
  b += "   ><>          ><>            <><\n";
  return b;
}

std::string startedLine(std::string_view address, bool colour) {
  std::string line = "\xE2\x87\xA8 http server started on ";
  line += paint(address, "32", colour);
  line += "\n";
  return line;
}

}  // namespace web
