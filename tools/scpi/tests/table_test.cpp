// The command table and the error table as docs/scpi.md lists them: every
// header the server knows is documented, every error with its number and
// text, and each header is found by its short and long forms.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>

#include "scpi/commands.h"
#include "scpi/errors.h"

namespace tavix::scpi {
namespace {

std::string Page() {
  std::ifstream in(TAVIX_SOURCE_DIR "/docs/scpi.md");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(TableTest, EveryCommandAndErrorIsDocumented) {
  const std::string page = Page();
  ASSERT_FALSE(page.empty());
  for (const CommandRow& row : Commands()) {
    EXPECT_NE(page.find(std::string("`") + row.header), std::string::npos)
        << row.header;
  }
  std::size_t count = 0;
  const ErrorRow* errors = ErrorTable(&count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string line = "| " +
                             std::to_string(static_cast<int>(errors[i].error)) +
                             " | " + errors[i].text + " |";
    EXPECT_NE(page.find(line), std::string::npos) << line;
  }
}

// "MEASure:VOLTage[:DC]?" as its short form without the optional nodes
// ("MEAS:VOLT?") and its long form with them ("MEASURE:VOLTAGE:DC?").
std::vector<std::string> Forms(const std::string& header, bool longForm) {
  std::vector<std::string> words;
  std::string word;
  bool optional = false;
  for (const char c : header) {
    if (c == '[' || c == ':' || c == ']' || c == '?') {
      if (!word.empty() && (longForm || !optional)) words.push_back(word);
      if (!word.empty()) optional = false;
      if (c == '[') optional = true;
      word.clear();
    } else if (longForm || std::isupper(static_cast<unsigned char>(c)) ||
               c == '*') {
      word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  if (!word.empty() && (longForm || !optional)) words.push_back(word);
  return words;
}

TEST(TableTest, EachHeaderIsFoundByItsShortAndLongForms) {
  for (const CommandRow& row : Commands()) {
    const std::string h = row.header;
    const bool query = h.back() == '?';
    for (const bool longForm : {false, true}) {
      EXPECT_EQ(FindCommand(Forms(h, longForm), query), &row)
          << h << (longForm ? " long" : " short");
    }
    EXPECT_NE(FindCommand(Forms(h, true), !query), &row) << h;
  }
  EXPECT_EQ(FindCommand({"MEASU"}, true), nullptr);  // neither form
}

}  // namespace
}  // namespace tavix::scpi
