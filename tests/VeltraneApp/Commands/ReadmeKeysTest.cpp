// The README's tables of keys and mouse gestures, held to the program's own: the help panel's key
// and pointer rows (which HelpContentTest holds to the keys the program takes) and the menus'
// shortcuts with the titles of their items.
#include "../StateFixture.h"
#include "VeltraneApp/Commands/VeltraneCommands.h"
#include "VeltraneApp/Help/HelpContent.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace veltrane::test {
namespace {

using Row = std::pair<std::string, std::string>; // keys or gesture, what it does

// A table cell as a reader sees it: code marks dropped, spaces trimmed and collapsed.
std::string plain(std::string_view cell)
{
    std::string out;
    for (const char c : cell) {
        if (c == '`') continue;
        if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
        out += c;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string readme()
{
    std::ifstream in(std::string(VELTRANE_SOURCE_DIR) + "/README.md");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The README's "Playing Veltrane" section, up to the next section.
std::string playingSection()
{
    const std::string text = readme();
    const std::size_t start = text.find("\n## Playing Veltrane\n");
    if (start == std::string::npos) return {};
    const std::size_t end = text.find("\n## ", start + 1);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The rows of the two-column table whose header's first cell is `header`, in the section.
std::vector<Row> table(const std::string& section, std::string_view header)
{
    std::vector<Row> rows;
    std::istringstream lines(section);
    std::string line;
    bool inTable = false, pastRule = false;
    while (std::getline(lines, line)) {
        if (!line.starts_with("|")) {
            if (inTable) break;
            continue;
        }
        std::vector<std::string> cells;
        for (std::size_t at = 1; at < line.size();) {
            const std::size_t bar = line.find('|', at);
            if (bar == std::string::npos) break;
            cells.push_back(plain(line.substr(at, bar - at)));
            at = bar + 1;
        }
        if (!inTable) {
            inTable = !cells.empty() && cells[0] == header;
            continue;
        }
        if (!pastRule) {
            pastRule = true; // |---|---|
            continue;
        }
        EXPECT_EQ(cells.size(), 2u) << "a row of two cells: " << line;
        if (cells.size() == 2) rows.emplace_back(cells[0], cells[1]);
    }
    EXPECT_TRUE(inTable) << "no table headed \"" << header << "\" under Playing Veltrane";
    return rows;
}

const HelpSection& section(std::string_view id)
{
    for (const HelpSection& s : HelpContent::sections())
        if (s.id == id) return s;
    throw std::runtime_error("no help section " + std::string(id));
}

// Each row of one list is in the other, named when it is not.
void expectSameRows(const std::vector<Row>& inReadme, const std::vector<Row>& inProgram, std::string_view table)
{
    const std::set<Row> readmeRows(inReadme.begin(), inReadme.end()), programRows(inProgram.begin(), inProgram.end());
    EXPECT_EQ(readmeRows.size(), inReadme.size()) << "a row written twice in the README's " << table << " table";
    for (const Row& r : inReadme)
        EXPECT_TRUE(programRows.count(r))
            << "the README's " << table << " row \"" << r.first << " | " << r.second << "\" is none of the program's";
    for (const Row& r : inProgram)
        EXPECT_TRUE(readmeRows.count(r)) << "the program's " << table << " row \"" << r.first << " | " << r.second
                                         << "\" is missing from the README";
}

class ReadmeKeys : public StateFixture {};

TEST_F(ReadmeKeys, TheKeyTableIsTheHelpsKeysAndTheMenusOtherShortcuts)
{
    const std::string playing = playingSection();
    ASSERT_FALSE(playing.empty()) << "README.md has no \"## Playing Veltrane\" section";

    // The help's key rows, then every menu shortcut with a modifier that those rows do not name,
    // with the title its item has in a fresh state.
    std::vector<Row> program;
    std::set<std::string> named;
    for (const HelpBlock& b : section("keyboard").blocks)
        for (const HelpKey& k : b.keys) {
            program.emplace_back(plain(k.keys), std::string(k.action));
            for (const HelpKeyPart& p : k.parts())
                if (p.kind == HelpKeyPart::Kind::cap) named.emplace(p.text);
        }
    VeltraneCommands commands(*state, {});
    for (const Shortcut& s : menuShortcuts()) {
        if (s.modifiers == 0 || named.count(std::string(s.text))) continue;
        std::string title;
        for (const MenuId id : menuBarOrder)
            for (const MenuRow& row : commands.menu(id))
                if (row.kind != MenuRow::Kind::separator && row.command == s.command && row.index == s.index)
                    title = row.title;
        ASSERT_FALSE(title.empty()) << s.text << " belongs to no menu item";
        program.emplace_back(std::string(s.text), title);
    }
    expectSameRows(table(playing, "Keys"), program, "key");

    // The section's prose names only shortcuts the menus have.
    std::set<std::string> shortcuts{"Ctrl+scroll"};
    for (const Shortcut& s : menuShortcuts()) shortcuts.emplace(s.text);
    for (std::size_t at = playing.find("Ctrl+"); at != std::string::npos; at = playing.find("Ctrl+", at + 1)) {
        std::size_t end = at;
        while (end < playing.size() && std::string_view(" ,.;:)`|\n").find(playing[end]) == std::string_view::npos)
            ++end;
        EXPECT_TRUE(shortcuts.count(playing.substr(at, end - at))) << playing.substr(at, end - at) << " is no shortcut";
    }
}

TEST(ReadmeGestures, TheMouseTableIsTheHelpsPointerRows)
{
    const std::string playing = playingSection();
    ASSERT_FALSE(playing.empty()) << "README.md has no \"## Playing Veltrane\" section";
    // The program keeps no table of its gestures but the help's; what the canvas does with each is
    // CanvasTest's.
    std::vector<Row> program;
    for (const HelpBlock& b : section("navigation").blocks)
        for (const HelpParam& p : b.params) program.emplace_back(plain(p.name), plain(p.detail));
    expectSameRows(table(playing, "Mouse"), program, "mouse");
}

} // namespace
} // namespace veltrane::test
