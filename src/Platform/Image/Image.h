#pragma once
// 8-bit images in memory and PNG files (libpng). Pixels are stored as the renderer's still targets
// hold them: blue, green, red and one ignored byte per pixel, rows from the top, sRGB-encoded. An
// image that says so holds alpha in the fourth byte, its colours premultiplied by it (what a GPU
// renders over a transparent background).
// PNG files are written as 8-bit RGB without alpha, or as RGBA with straight alpha (as PNG defines
// it) for an image with alpha.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <vector>

namespace veltrane {

struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> bgrx;       // 4 * width * height bytes
    bool premultipliedAlpha = false; // the fourth byte is alpha, and the colours are multiplied by it

    uint8_t red(int x, int y) const { return bgrx[size_t(y * width + x) * 4 + 2]; }
    uint8_t green(int x, int y) const { return bgrx[size_t(y * width + x) * 4 + 1]; }
    uint8_t blue(int x, int y) const { return bgrx[size_t(y * width + x) * 4 + 0]; }
    uint8_t alpha(int x, int y) const { return premultipliedAlpha ? bgrx[size_t(y * width + x) * 4 + 3] : 255; }
};

class PngError : public std::runtime_error {
public:
    enum class Stage { destination, write };
    PngError(Stage stage, const std::string& message) : std::runtime_error(message), stage(stage) {}
    Stage stage;
};

// Writes the image as a PNG file, whole or not at all (through a temporary file in the same folder,
// renamed into place). The folder must exist. Throws PngError: `destination` when the file cannot
// be written, with the path and the system's reason ("Cannot write /x/y.png: No space left on
// device"); `write` when the image is empty or encoding fails.
void writePNG(const Image& image, const std::filesystem::path& path);

// The same PNG in memory. Throws PngError (`write`).
std::vector<uint8_t> encodePNG(const Image& image);

// Pictures wider or taller than this are refused when reading (a header may claim any size).
inline constexpr int maxPNGSide = 16384;

// The size a PNG's header claims, read from its first 24 bytes (signature and image header) without
// decoding anything, so a picture too big to hold can be refused before a byte of it is inflated.
// Nothing when the bytes do not begin as a PNG does or claim a side of 0.
struct PNGSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
std::optional<PNGSize> pngSize(std::span<const uint8_t> bytes);
// The same for a file, reading only its first bytes.
std::optional<PNGSize> pngFileSize(const std::filesystem::path& path);

// The largest centred square of the image, scaled to side x side by area averaging (each new pixel
// the mean of the part of the square it covers, partly covered pixels in proportion). An empty image
// stays empty.
Image squareThumbnail(const Image& image, int side);

// The largest PNG file readPNG reads. The pictures read back are the program's own: preset
// thumbnails (written at 128 x 128, taken up to 1024 x 1024), the HUD's logo (600 x 136) and the
// window's HUD as tests draw it (1440 x 880 with alpha). The largest, that window, is 5 MB even as
// RGBA that deflate cannot shrink; ten times that, rounded up, is 64 MB.
inline constexpr std::uint64_t maxPNGFileBytes = 64 << 20;

// Reads an 8-bit RGB or RGBA PNG file; nothing when it cannot be read or holds more than
// maxPNGFileBytes (such a file is not read at all).
std::optional<Image> readPNG(const std::filesystem::path& path);
// Reads a PNG held in memory; nothing when the bytes are not a readable PNG.
std::optional<Image> decodePNG(std::span<const uint8_t> bytes);

} // namespace veltrane
