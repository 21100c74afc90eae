/*
 * These tests check how BGRX images become PNG and back: a round trip through a temporary file,
 * conversion of premultiplied alpha to straight RGBA, reporting of destinations that cannot be
 * written, reading the size from the header alone, and centred-square thumbnails averaged by area.
 * Each temporary path carries the process id so concurrent runs do not collide, and every test
 * removes what it creates.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "Platform/Image/Image.h"

using namespace veltrane;

TEST(ImageTest, PngRoundTripKeepsEveryChannel)
{
    Image image{5, 3, {}};
    // Fifteen pixels of four bytes each; the formulas keep every byte within 0..255 (at most 14 *
    // 17 = 238) and make neighbouring pixels differ.
    for (int i = 0; i < 15; ++i) {
        image.bgrx.push_back(uint8_t(i * 17));
        image.bgrx.push_back(uint8_t(255 - i));
        image.bgrx.push_back(uint8_t(i * 3));
        image.bgrx.push_back(0); // ignored byte
    }
    auto path = std::filesystem::temp_directory_path() / ("veltrane-image-" + std::to_string(::getpid()) + ".png");
    writePNG(image, path);
    auto back = readPNG(path);
    // The file is removed before the assertions, so a failing assertion does not leave it behind.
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
    // The fourth initialiser sets premultipliedAlpha, which is cleared again below.
    Image image{int(std::size(cases)), 1, {}, true};
    for (const auto& c : cases) image.bgrx.insert(image.bgrx.end(), c.bgra, c.bgra + 4);
    const auto png = encodePNG(image);
    // The PNG signature is 8 bytes and the IHDR chunk's length and type take 8 more, then width,
    // height and bit depth, so the colour type sits at byte 25.
    ASSERT_GT(png.size(), 26u);
    EXPECT_EQ(png[25], 6); // IHDR colour type: RGB with alpha
    const auto back = decodePNG(png);
    ASSERT_TRUE(back);
    for (int x = 0; x < image.width; ++x) {
        SCOPED_TRACE(x);
        EXPECT_EQ(back->red(x, 0), cases[x].straightRgb[0]);
        EXPECT_EQ(back->green(x, 0), cases[x].straightRgb[1]);
        EXPECT_EQ(back->blue(x, 0), cases[x].straightRgb[2]);
        // Alpha is read back unchanged in each pixel's fourth byte.
        EXPECT_EQ(back->bgrx[size_t(x) * 4 + 3], cases[x].bgra[3]);
    }
    image.premultipliedAlpha = false;
    // Without premultiplied alpha the encoder picks colour type 2 for the same bytes.
    EXPECT_EQ(encodePNG(image)[25], 2); // RGB, the fourth byte ignored as before
}

TEST(ImageTest, UnwritableDestinationIsReportedWithPathAndReasonAndLeavesNothing)
{
    Image image{1, 1, {1, 2, 3, 0}};
    const auto folder = std::filesystem::temp_directory_path() / ("veltrane-png-" + std::to_string(::getpid()));
    std::filesystem::remove_all(folder);
    // A directory where the file should go makes opening it fail with the "Is a directory" reason.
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
            // The message joins the path and the system's error text for the failed open.
            EXPECT_EQ(std::string(error.what()), "Cannot write " + c.path.string() + ": " + c.reason);
        }
    }
    // Reading a missing file gives an empty result rather than throwing.
    EXPECT_FALSE(readPNG("/nonexistent-folder/x.png"));
    // No temporary file is left beside the destination.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
    std::filesystem::remove_all(folder);
}

TEST(ImageTest, HeaderSizeIsReadWithoutTheRestOfThePicture)
{
    Image image{300, 7, std::vector<uint8_t>(300 * 7 * 4, 90)};
    const std::vector<uint8_t> png = encodePNG(image);
    const auto size = pngSize(png);
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 300u);
    EXPECT_EQ(size->height, 7u);

    // Signature and image header alone, claiming a picture no decoder would be given memory for.
    std::vector<uint8_t> head(png.begin(), png.begin() + 24);
    // IHDR width is bytes 16..19, big-endian, here 0x7fffffff.
    head[16] = 0x7f, head[17] = head[18] = head[19] = 0xff;
    // Height is bytes 20..23: 0x4e20 is 20000.
    head[20] = 0, head[21] = 0, head[22] = 0x4e, head[23] = 0x20;
    const auto claimed = pngSize(head);
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->width, 0x7fffffffu);
    EXPECT_EQ(claimed->height, 20000u);
    // The size can be read from the header, but decoding refuses data that stops after it.
    EXPECT_FALSE(decodePNG(head));

    const auto path = std::filesystem::temp_directory_path() / ("veltrane-size-" + std::to_string(::getpid()) + ".png");
    // Only the 24 header bytes go to the file, so pngFileSize must not need the rest.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(head.data()), 24);
    EXPECT_EQ(pngFileSize(path)->height, 20000u);
    std::filesystem::remove(path);
    EXPECT_FALSE(pngFileSize(path));

    std::vector<uint8_t> notPNG = png;
    // A changed signature byte, a header one byte short, and a zero height are each refused.
    notPNG[1] = 'J';
    EXPECT_FALSE(pngSize(notPNG));
    EXPECT_FALSE(pngSize(std::span(png).first(23)));
    std::vector<uint8_t> empty = head;
    empty[20] = empty[21] = empty[22] = empty[23] = 0;
    EXPECT_FALSE(pngSize(empty));
}

// Against exact integer averaging: each source pixel cut into side x side parts, each new pixel the
// mean of the square x square parts it covers.
TEST(ImageTest, SquareThumbnailIsTheCentredSquareAveragedByArea)
{
    const struct {
        int width, height, side;
    } cases[] = {{7, 5, 3}, {12, 20, 5}, {9, 9, 9}, {2, 1, 4}, {64, 40, 16}, {5, 5, 2}};
    uint32_t seed = 12345;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " to " + std::to_string(c.side));
        Image image{c.width, c.height, {}};
        for (int i = 0; i < c.width * c.height * 4; ++i) {
            // A fixed-seed linear congruential generator gives the same pseudo-random bytes on
            // every run; its top byte is used.
            seed = seed * 1664525u + 1013904223u;
            image.bgrx.push_back(uint8_t(seed >> 24));
        }
        const Image thumb = squareThumbnail(image, c.side);
        ASSERT_EQ(thumb.width, c.side);
        ASSERT_EQ(thumb.height, c.side);
        const int square = std::min(c.width, c.height);
        // For 7 x 5 the square is 5, so x0 = 1 and y0 = 0.
        const int x0 = (c.width - square) / 2, y0 = (c.height - square) / 2;
        for (int y = 0; y < c.side; ++y)
            for (int x = 0; x < c.side; ++x)
                for (int channel = 0; channel < 3; ++channel) {
                    long sum = 0;
                    // Sub-part u lies in source column u / side. For 7 x 5 to 3, output column 0
                    // takes u = 0..4, which are source columns 1, 1, 1, 2, 2, weighted 3/5 and
                    // 2/5.
                    for (int v = y * square; v < (y + 1) * square; ++v)
                        for (int u = x * square; u < (x + 1) * square; ++u)
                            sum +=
                                image.bgrx[size_t((y0 + v / c.side) * c.width + x0 + u / c.side) * 4 + size_t(channel)];
                    const double mean = double(sum) / (double(square) * square);
                    // A tolerance of half a level allows the thumbnail to round the exact mean to
                    // the nearest integer.
                    EXPECT_NEAR(thumb.bgrx[size_t(y * c.side + x) * 4 + size_t(channel)], mean, 0.5 + 1e-9)
                        << x << ", " << y;
                }
    }
    // An empty source gives an empty thumbnail instead of failing.
    EXPECT_EQ(squareThumbnail(Image{}, 8).width, 0);
}
