#include "walk/walk_text.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "graph_support.hpp"

namespace vantrel {
namespace {

TEST(AppendEscaped, WhitespaceAndPercentAsUtf8Bytes) {
  const struct {
    std::string text, escaped;
  } cases[] = {
      {"North Sea", "North%20Sea"},
      {"50%", "50%25"},
      {"a\tb\nc\rd\x1F", "a%09b%0Ac%0Dd%1F"},
      {"nb\xC2\xA0sp\xE3\x80\x80", "nb%C2%A0sp%E3%80%80"},
      {"caf\xC3\xA9 \xE2\x80\x8B", "caf\xC3\xA9%20\xE2\x80\x8B"},  // é and the zero-width space stay
      {"", ""},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    append_escaped(c.text, out);
    EXPECT_EQ(out, "x" + c.escaped) << c.text;
  }
}

TEST(AppendJsonString, AsPythonsJsonDumpsWritesIt) {
  const struct {
    std::string text, json;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\r\t\b\f\x01\x1F", "\"\\n\\r\\t\\b\\f\\u0001\\u001f\""},
      {"caf\xC3\xA9 \x7F", "\"caf\xC3\xA9 \x7F\""},  // not ASCII, and DEL, as they are
  };
  for (const auto& c : cases) {
    std::string out = "x";
    append_json_string(c.text, out);
    EXPECT_EQ(out, "x" + c.json) << c.text;
  }
}

TEST(WalkText, LongWalksPollWhileTheyAreWritten) {
  const KG kg = graph_of_text("A\tr\tB\n");
  WalkBuffers<std::uint32_t> walks;
  const std::uint64_t tokens = kItemsPerPoll + 1;  // one walk, a poll's worth of tokens and one more
  walks.tokens.resize(tokens);
  for (std::uint64_t i = 0; i < tokens; ++i) walks.tokens[i] = i % 2 == 0 ? 0 : 2;  // A, r::-->, A, ...
  walks.ends = {0, tokens};
  for (const Items items : {Items::kFull, Items::kEdges}) {
    int polls = 0;
    const InterruptPoll interrupted = [&polls] {
      ++polls;
      throw std::runtime_error("interrupted");
    };
    std::string text;
    EXPECT_THROW(WalkText(kg, CorpusFormat::kTsv).format(walks, 1, items, text, interrupted), std::runtime_error);
    EXPECT_EQ(polls, 1);
  }
}

}  // namespace
}  // namespace vantrel
