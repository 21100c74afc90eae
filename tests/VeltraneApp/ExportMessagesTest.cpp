// The texts of the export panels that depend on a number.
#include "VeltraneApp/ExportMessages.h"

#include <gtest/gtest.h>

namespace veltrane {
namespace {

TEST(ExportMessages, TheArticleFollowsTheNumberAsSpoken)
{
    // "An" appears only where the number is spoken starting with eight or eleven: 8, 11, 18, 80 to
    // 89, the 800s, the 8000s, 11000, 18000, 80000 and the millions that begin so. 1800 and 110000
    // take "A", read as "one thousand…" and "one hundred ten thousand". Empty, negative and
    // non-numeric text fall back to "A".
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"0", "A"},      {"1", "A"},      {"7", "A"},       {"8", "An"},       {"9", "A"},         {"10", "A"},
        {"11", "An"},    {"12", "A"},     {"18", "An"},     {"19", "A"},       {"28", "A"},        {"79", "A"},
        {"80", "An"},    {"83", "An"},    {"89", "An"},     {"90", "A"},       {"100", "A"},       {"108", "A"},
        {"111", "A"},    {"180", "A"},    {"800", "An"},    {"899", "An"},     {"1000", "A"},      {"1800", "A"},
        {"8000", "An"},  {"8999", "An"},  {"11000", "An"},  {"11500", "An"},   {"18000", "An"},    {"80000", "An"},
        {"81234", "An"}, {"110000", "A"}, {"800000", "An"}, {"8000000", "An"}, {"11000000", "An"}, {"", "A"},
        {"-8", "A"},     {"nan", "A"},
    };
    // Streaming the number names the failing case.
    for (const auto& [number, article] : cases) EXPECT_EQ(ExportMessages::article(number), article) << number;
}

// Whole seconds as printf rounds them; a take too short to round to 1 in tenths, never "0".
TEST(ExportMessages, TheTitlesGiveATakesLengthInSecondsOrTenthsBelowOne)
{
    // From 0.6 up the text is whole seconds (90.4 gives 90, 90.6 gives 91). Below that it is
    // tenths: 0.44 gives 0.4. 0.04 and 1e-9 would round to 0.0 and read 0.1 instead, and only an
    // exact zero reads "0".
    const std::pair<double, std::string> cases[] = {
        {90.4, "90"}, {90.6, "91"}, {0.6, "1"}, {0.5, "0.5"}, {0.44, "0.4"}, {0.04, "0.1"}, {1e-9, "0.1"}, {0, "0"},
    };
    for (const auto& [seconds, number] : cases) {
        EXPECT_EQ(ExportMessages::movieSaveMessage(seconds),
                  "Save the " + number + "-second recording as a movie with its sound.")
            << seconds;
        // Every number in this table takes "A", so the fixed article here holds for all of them.
        EXPECT_EQ(ExportMessages::takeSaveMessage(seconds),
                  "A " + number + "-second take. Render it later with File \u2192 Export Take as Movie.")
            << seconds;
    }
}

// The article follows the rounded number, not the raw one: 10.6 rounds to 11 and so takes "An",
// which 10 would not.
TEST(ExportMessages, TakeSaveMessageRoundsAndTakesItsArticle)
{
    EXPECT_EQ(ExportMessages::takeSaveMessage(8.2),
              "An 8-second take. Render it later with File \u2192 Export Take as Movie.");
    EXPECT_EQ(ExportMessages::takeSaveMessage(7.4),
              "A 7-second take. Render it later with File \u2192 Export Take as Movie.");
    EXPECT_EQ(ExportMessages::takeSaveMessage(10.6),
              "An 11-second take. Render it later with File \u2192 Export Take as Movie.");
}

} // namespace
} // namespace veltrane
