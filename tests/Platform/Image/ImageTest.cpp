#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <unistd.h>

#include "Platform/Image/Image.h"

using namespace veltrane;

TEST(ImageTest, PngRoundTripKeepsEveryChannel)
{
    Image image{5, 3, {}};
    for (int i = 0; i < 15; ++i) {
        image.bgrx.push_back(uint8_t(i * 17));
        image.bgrx.push_back(uint8_t(255 - i));
        image.bgrx.push_back(uint8_t(i * 3));
        image.bgrx.push_back(0); // ignored byte
    }
    auto path = std::filesystem::temp_directory_path() / ("veltrane-image-" + std::to_string(::getpid()) + ".png");
    writePNG(image, path);
    auto back = readPNG(path);
    std::filesystem::remove(path);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->width, 5);
    ASSERT_EQ(back->height, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(back->red(x, y), image.red(x, y));
            EXPECT_EQ(back->green(x, y), image.green(x, y));
            EXPECT_EQ(back->blue(x, y), image.blue(x, y));
        }
}

// PNG stores straight alpha: an image with premultiplied alpha is written as RGBA with its colours
// divided back out; one without keeps its RGB file.
TEST(ImageTest, PremultipliedAlphaIsWrittenAsStraightRgba)
{
    const struct {
        uint8_t bgra[4];
        uint8_t straightRgb[3];
    } cases[] = {
        {{64, 64, 64, 128}, {128, 128, 128}}, // white at one half
        {{10, 20, 30, 40}, {191, 128, 64}},   // 30 * 255 / 40 = 191.25, 20 * 255 / 40 = 127.5
        {{0, 0, 0, 0}, {0, 0, 0}},            // nothing to undo
        {{200, 100, 50, 255}, {50, 100, 200}},
        {{90, 5, 5, 60}, {21, 21, 255}}, // a colour above its alpha saturates
    };
    Image image{int(std::size(cases)), 1, {}, true};
    for (const auto& c : cases) image.bgrx.insert(image.bgrx.end(), c.bgra, c.bgra + 4);
    const auto png = encodePNG(image);
    ASSERT_GT(png.size(), 26u);
    EXPECT_EQ(png[25], 6); // IHDR colour type: RGB with alpha
    const auto back = decodePNG(png);
    ASSERT_TRUE(back);
    for (int x = 0; x < image.width; ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(back->red(x, 0), cases[x].straightRgb[0]);
        EXPECT_EQ(back->green(x, 0), cases[x].straightRgb[1]);
        EXPECT_EQ(back->blue(x, 0), cases[x].straightRgb[2]);
        EXPECT_EQ(back->bgrx[size_t(x) * 4 + 3], cases[x].bgra[3]);
    }
    image.premultipliedAlpha = false;
    EXPECT_EQ(encodePNG(image)[25], 2); // RGB, the fourth byte ignored as before
}

TEST(ImageTest, UnwritableDestinationIsReportedWithPathAndReasonAndLeavesNothing)
{
    Image image{1, 1, {1, 2, 3, 0}};
    const auto folder = std::filesystem::temp_directory_path() / ("veltrane-png-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "taken.png"); // a folder where the file should go
    const struct {
        std::filesystem::path path;
        const char* reason;
    } cases[] = {
        {"/nonexistent-folder/x.png", "No such file or directory"},
        {folder / "taken.png", "Is a directory"},
    };
    for (const auto& c : cases) {
        try {
            writePNG(image, c.path);
            ADD_FAILURE() << c.path;
        } catch (const PngError& error) {
            EXPECT_EQ(error.stage, PngError::Stage::destination);
            EXPECT_EQ(std::string(error.what()), "Cannot write " + c.path.string() + ": " + c.reason);
        }
    }
    EXPECT_FALSE(readPNG("/nonexistent-folder/x.png"));
    // No temporary file is left beside the destination.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
    std::filesystem::remove_all(folder);
}
