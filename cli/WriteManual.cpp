// Writes the manual page: the page as configured, with the matte options of the table of
// controls in place of the line that holds their marker, so that the page names each option,
// its range and its default as --help does.
// Usage: write-manual CONFIGURED_PAGE OUTPUT
#include <fstream>
#include <iostream>
#include <string>

#include "cli/MatteOptions.h"

namespace {

// The comment line of the page that the options replace.
const std::string kMarker =
    ".\\\" The matte options of the table of controls, written here by write-manual.";

// roff: a hyphen that is a minus sign, as in an option's name, is written \-.
std::string Roff(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '-' ? std::string("\\-") : c == '\\' ? std::string("\\e") : std::string(1, c);
  return out;
}

std::string MatteOptionsText() {
  using namespace vesperine;
  std::string text;
  for (int32_t i = params::kFirstMatteControl; i < params::kControlCount; ++i) {
    const params::Control& c = params::kControls[i];
    const bool choice = c.kind == params::ControlKind::kChoice;
    std::string words;
    for (int32_t n = 0; n < c.choiceCount; ++n)
      words += std::string(n == 0 ? "" : "|") + c.choices[n].word;
    text += ".TP\n" + std::string(choice ? ".BR " : ".BI ") + Roff(std::string("--") + c.option) +
            " \"" + (choice ? " " + words : std::string(" N")) + "\"\n" +
            Roff(cli::OptionHelp(params::ControlIndex(i))) + "\n";
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: write-manual CONFIGURED_PAGE OUTPUT\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  std::ofstream out(argv[2], std::ios::binary);
  bool placed = false;
  for (std::string line; std::getline(in, line);) {
    if (line == kMarker) {
      out << MatteOptionsText();
      placed = true;
    } else {
      out << line << "\n";
    }
  }
  out.close();
  if (!in.eof() || !out || !placed) {
    std::cerr << "write-manual: cannot write " << argv[2]
              << (placed ? "" : " (no matte options marker in the page)") << "\n";
    return 1;
  }
  return 0;
}
