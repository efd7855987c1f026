// Renders one template with given values, for the browser corpus test:
//
//   render_tool TEMPLATE-FILE [A [B [C]]]
//
// The file's text is the template (its top-level body); it sees .A, .B, .C and .L = [A B].
// Prints the output, or "REFUSED" and the engine's error on a second line when the engine
// will not prepare or run it. Exit status 0 either way, 2 on a usage or file error.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "oracle/inject_case.hpp"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 5) {
    std::cerr << "usage: render_tool TEMPLATE-FILE [A [B [C]]]\n";
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::cerr << "render_tool: cannot read " << argv[1] << "\n";
    return 2;
  }
  std::stringstream text;
  text << in.rdbuf();
  const oracle::CaseValues values{argc > 2 ? argv[2] : "", argc > 3 ? argv[3] : "",
                                  argc > 4 ? argv[4] : "", "1"};
  std::string error;
  const std::string out = oracle::renderTemplate(text.str(), values, error);
  if (!error.empty()) {
    std::cout << "REFUSED\n" << error << "\n";
    return 0;
  }
  std::cout << out;
  return 0;
}
