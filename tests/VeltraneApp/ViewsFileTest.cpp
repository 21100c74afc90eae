// The views file: whole-file errors, the lenient reading the window uses (defaults for what is
// missing or of another type) and the strict one of veltrane-play (a reason for each).
#include "FractalCore/BigFixed.h"
#include "VeltraneApp/InstrumentState.h"
#include "VeltraneApp/ViewsFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace veltrane::test {
namespace {

using ViewsFile::Reading;

// Wraps the given view objects, written as array members without the brackets, in a views object
// and reads it leniently under the name views.json.
std::vector<ViewsFile::View> lenient(const std::string& views)
{
    return ViewsFile::parse(R"({"views": [)" + views + "]}", "views.json", Reading::lenient);
}

// Returns the message strict reading throws for the given views, or an empty string when they read
// without error. Exceptions other than ViewsFile::Error are not caught and reach the test.
std::string strictError(const std::string& views)
{
    try {
        ViewsFile::parse(R"({"views": [)" + views + "]}", "views.json", Reading::strict);
    } catch (const ViewsFile::Error& e) {
        return e.what();
    }
    return "";
}

TEST(ViewsFile, LenientReadingTakesDefaultsAndTheFirstOfAnId)
{
    // Fraction limbs of the centre at zoom 1 and at zoom 1e40 with the state's guard bits. The
    // deep zoom must need more limbs than zoom 1, or the exact-centre check below would not tell
    // the exact text from the doubles.
    const int limbs1 = BigFixed::limbsForZoom(1, InstrumentState::guardBits);
    const int limbsDeep = BigFixed::limbsForZoom(1e40, InstrumentState::guardBits);
    ASSERT_GT(limbsDeep, limbs1);
    const auto views = lenient(R"(
        {"id": "twice", "zoom": 1e40, "x": "-1.7693831791955150182138472860854737829057472",
         "y": "0.0042368479187367722149265071713679970766", "centerX": 5, "centerY": 5,
         "fractalType": "burningship", "colorPalette": "ink", "juliaC": {"x": -0.8, "y": 0.156}},
        {"id": "twice", "zoom": 7},
        {"id": "onlyX", "x": "0.25", "centerX": 0.5, "centerY": -0.5, "zoom": 4},
        {"id": "noZoom", "centerX": 1, "fractalType": "nonsense", "colorPalette": 3},
        {"id": "badJulia", "juliaC": {"x": 0.3, "y": "0.1"}, "zoom": "10"},
        {"id": "halfJulia", "juliaC": {"y": 0.5}},
        {"id": 12, "zoom": 2},
        {"zoom": 3}
    )");
    // All eight entries are kept, a repeated id, a number id and a missing id included, so
    // views[6] and views[7] below are the last two objects of the text.
    ASSERT_EQ(views.size(), 8u);

    // find returns a pointer into the parsed vector, which lets the test compare it with the
    // address of the first entry.
    const ViewsFile::View* deep = ViewsFile::find(views, "twice");
    ASSERT_EQ(deep, &views[0]) << "the first view of an id";
    EXPECT_EQ(deep->zoom, 1e40);
    EXPECT_EQ(deep->centre.fracLimbs(), limbsDeep);
    EXPECT_EQ(deep->centre.x(), *BigFixed::fromDecimal("-1.7693831791955150182138472860854737829057472", limbsDeep))
        << "the exact centre at the precision of its zoom, not the doubles";
    EXPECT_EQ(deep->type, FractalType::burningship);
    EXPECT_EQ(deep->palette, Palette::ink);
    EXPECT_EQ(deep->juliaC.x, -0.8);
    EXPECT_EQ(deep->juliaC.y, 0.156);

    const ViewsFile::View* onlyX = ViewsFile::find(views, "onlyX");
    ASSERT_TRUE(onlyX);
    EXPECT_EQ(onlyX->centre.doubles().x, 0.5) << "one exact coordinate alone: the doubles for both";
    EXPECT_EQ(onlyX->centre.doubles().y, -0.5);

    const ViewsFile::View* noZoom = ViewsFile::find(views, "noZoom");
    ASSERT_TRUE(noZoom);
    EXPECT_EQ(noZoom->zoom, 1);
    EXPECT_EQ(noZoom->centre.fracLimbs(), limbs1);
    EXPECT_EQ(noZoom->centre.doubles().x, 1);
    EXPECT_EQ(noZoom->centre.doubles().y, 0);
    EXPECT_EQ(noZoom->type, FractalType::mandelbrot);
    EXPECT_EQ(noZoom->palette, Palette::obsidian);

    const ViewsFile::View* badJulia = ViewsFile::find(views, "badJulia");
    ASSERT_TRUE(badJulia);
    EXPECT_EQ(badJulia->juliaC.x, -0.7) << "a member that is no number: both defaults";
    EXPECT_EQ(badJulia->juliaC.y, 0.27015);
    EXPECT_EQ(badJulia->zoom, 1) << "a zoom written as text is no zoom";
    const ViewsFile::View* halfJulia = ViewsFile::find(views, "halfJulia");
    ASSERT_TRUE(halfJulia);
    EXPECT_EQ(halfJulia->juliaC.x, -0.7);
    EXPECT_EQ(halfJulia->juliaC.y, 0.5);

    EXPECT_FALSE(views[6].id) << "an id that is not a text matches nothing";
    EXPECT_FALSE(ViewsFile::find(views, "12"));
    EXPECT_FALSE(views[7].id);
}

TEST(ViewsFile, AFileThatCannotBeUsedSaysWhy)
{
    // Each expected message is compared as a prefix of what is thrown, so a case can leave off the
    // parser's further detail.
    const struct {
        const char* text;
        const char* says;
    } cases[]{
        // Where and why in the program's words; what the file holds is not echoed.
        {"{not json", "views.json is not JSON: line 1, column 2: expected a key"},
        {"{\"views\": [{\"id\": \"caf\xE9\"}]}", "views.json is not JSON: line 1, column 23: invalid UTF-8"},
        {"[]", "views.json: expected an object with a non-empty array \"views\""},
        {R"({"views": []})", "views.json: expected an object with a non-empty array \"views\""},
        {R"({"views": {"id": "a"}})", "views.json: expected an object with a non-empty array \"views\""},
        {R"({"views": [{"id": "a"}, 3]})", "views.json: every view must be an object"},
    };
    for (const auto& c : cases) {
        // The whole-file errors are the same in both readings: the lenient reading gives no
        // defaults for a file without a non-empty views array or with a view that is not an
        // object.
        for (const Reading reading : {Reading::lenient, Reading::strict}) {
            std::string what;
            try {
                ViewsFile::parse(c.text, "views.json", reading);
            } catch (const ViewsFile::Error& e) {
                what = e.what();
            }
            // When nothing is thrown the message stays empty, and its prefix then matches none of
            // these expected messages, so a file that reads fails the case.
            EXPECT_EQ(what.substr(0, std::string(c.says).size()), c.says) << c.text;
        }
    }
    // A name that is not UTF-8 shows its bytes.
    try {
        // The two-argument call, with a name whose bytes are not UTF-8; the message shows each
        // such byte as a backslash, x and two upper-case hex digits.
        ViewsFile::parse("[]", "vues-\xE9t\xE9.json");
        ADD_FAILURE() << "read";
    } catch (const ViewsFile::Error& e) {
        EXPECT_EQ(std::string(e.what()), "vues-\\xE9t\\xE9.json: expected an object with a non-empty array \"views\"");
    }
    // A file that cannot be read throws the same error type, with the path and the system's reason
    // after cannot read.
    const std::filesystem::path missing = std::filesystem::path(testing::TempDir()) / "no-such-views.json";
    try {
        ViewsFile::read(missing);
        ADD_FAILURE() << "a missing file read";
    } catch (const ViewsFile::Error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot read " + missing.string() + ": No such file or directory");
    }
}

TEST(ViewsFile, StrictReadingRefusesWhatLenientReadingPassesOver)
{
    const struct {
        const char* view;
        const char* says; // empty: read
    } cases[]{
        {R"({"id": "a", "zoom": 10, "x": "0.5", "y": "-0.25", "fractalType": "julia", "colorPalette": "ember",
            "juliaC": {"x": 0.1, "y": 0.2}})",
         ""},
        {R"({"zoom": 2})", ""},
        {R"({"id": "a", "zoom": "10"})", R"(views.json: view "a" has a "zoom" that is not a finite number)"},
        {R"({"id": "a", "zoom": 0.01})", R"(views.json: view "a" has a zoom outside 0.1...1e300)"},
        {R"({"id": "a", "centerY": null})", R"(views.json: view "a" has a "centerY" that is not a finite number)"},
        {R"({"id": "a", "x": "0.5"})", R"(views.json: view "a" has an exact centre that is not two decimal texts)"},
        {R"({"id": "a", "x": "0.5", "y": "half"})", R"(views.json: view "a" has an exact centre)"},
        {R"({"id": "a", "juliaC": {"x": "0.1"}})", R"(views.json: view "a" has a "juliaC" that is not an object)"},
        {R"({"id": "a", "juliaC": [0.1, 0.2]})", R"(views.json: view "a" has a "juliaC" that is not an object)"},
        {R"({"id": "a", "fractalType": "Julia"})", R"(views.json: view "a" has an unknown fractalType)"},
        {R"({"id": "a", "colorPalette": "pink"})", R"(views.json: view "a" has an unknown colorPalette)"},
        {R"({"id": 7})", R"(views.json: view "view 1" has an "id" that is not a text)"},
        // An id shows its control characters as bytes, not as what they would do to a terminal.
        {R"({"id": "a\u001b[2J\u0085", "zoom": 0})", R"(views.json: view "a\x1B[2J\xC2\x85" has a zoom outside)"},
    };
    // Each view is read alone, as the first of its file; strict reading must refuse it with the
    // given prefix, or read it when the prefix is empty, and lenient reading must never throw. A
    // view without a text id is named by its position counting from one, as the number id case
    // shows with view 1.
    for (const auto& c : cases) {
        const std::string what = strictError(c.view);
        EXPECT_EQ(what.substr(0, std::string(c.says).size()), c.says) << c.view;
        // An empty prefix matches any message, so only this check makes a read case fail when
        // strict reading throws.
        if (*c.says == 0) EXPECT_EQ(what, "") << c.view;
        EXPECT_NO_THROW(lenient(c.view)) << c.view;
    }
}

} // namespace
} // namespace veltrane::test
