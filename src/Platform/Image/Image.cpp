/*
 * Converts between the BGRX Image and PNG bytes with libpng, reads the size a PNG's header claims,
 * and makes area-averaged square thumbnails. Encoding and decoding run through the file-local
 * encode and decode, which take libpng write or read callbacks. encodePNG and decodePNG only
 * supply a memory sink or source for them, and writePNG and readPNG add the file step around
 * those. Both encode and decode free libpng's structures on every exit, including the setjmp error
 * path. Thumbnails are computed in two separable passes from per-axis coverage weights built by
 * areaTaps.
 */
#include "Platform/Image/Image.h"

#include "Platform/Files/Files.h"

#include <csetjmp>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <memory>

#include <png.h>

namespace veltrane {

namespace {

// Deleter for unique_ptr<FILE>, so the file pngFileSize opens is closed on every return.
struct FileCloser {
    void operator()(FILE* f) const
    {
        if (f) std::fclose(f);
    }
};

} // namespace

namespace {

// A premultiplied colour byte with its alpha undone, rounded to nearest. A colour above its alpha
// (which premultiplied data cannot hold) saturates; where alpha is zero nothing remains to undo.
uint8_t straight(unsigned colour, unsigned alpha)
{
    // Example: colour 64 under alpha 128 gives (16320 + 64) / 128 = 128. Adding alpha / 2 before
    // the division rounds to nearest instead of truncating.
    if (alpha == 0) return 0;
    return uint8_t(std::min(255u, (colour * 255 + alpha / 2) / alpha));
}

// Encodes into whatever `sink` writes to (a file or a memory buffer).
void encode(const Image& image, png_rw_ptr write, png_flush_ptr flush, void* sink)
{
    // Checked before libpng is touched, in size_t so width * height * 4 cannot overflow int.
    if (image.width < 1 || image.height < 1 || image.bgrx.size() < size_t(image.width) * image.height * 4)
        throw PngError(PngError::Stage::write, "PNG write: empty or short image");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, &info);
        throw PngError(PngError::Stage::write, "PNG write: out of memory");
    }
    // An image without alpha is written as RGB, dropping its ignored fourth byte. One with alpha
    // is written as RGBA after its colours are unpremultiplied.
    const int channels = image.premultipliedAlpha ? 4 : 3;
    std::vector<uint8_t> row(size_t(image.width) * channels);
    // libpng reports errors by longjmp; nothing with a destructor is created between here and the end.
    if (setjmp(png_jmpbuf(png))) {
        // Reached a second time when libpng reports an error. png and info still hold the
        // structures created above, so they are freed before throwing.
        png_destroy_write_struct(&png, &info);
        throw PngError(PngError::Stage::write, "PNG write: encoding failed");
    }
    png_set_write_fn(png, sink, write, flush);
    png_set_IHDR(png, info, uint32_t(image.width), uint32_t(image.height), 8,
                 channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Marks the file as sRGB with matching gAMA and cHRM chunks, since the stored bytes are
    // sRGB-encoded.
    png_set_sRGB_gAMA_and_cHRM(png, info, PNG_sRGB_INTENT_PERCEPTUAL);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* src = image.bgrx.data() + size_t(y) * image.width * 4;
        if (channels == 3) {
            for (int x = 0; x < image.width; ++x) {
                // BGRX to RGB: bytes 2, 1 and 0 of each source pixel.
                row[size_t(x) * 3 + 0] = src[x * 4 + 2];
                row[size_t(x) * 3 + 1] = src[x * 4 + 1];
                row[size_t(x) * 3 + 2] = src[x * 4 + 0];
            }
        } else {
            for (int x = 0; x < image.width; ++x) {
                uint8_t* out = &row[size_t(x) * 4];
                const unsigned a = src[x * 4 + 3];
                // c = 0, 1, 2 reads source bytes 2, 1, 0, so the output is red, green, blue, each
                // divided by the pixel's alpha.
                for (int c = 0; c < 3; ++c) out[c] = straight(src[x * 4 + 2 - c], a);
                out[3] = uint8_t(a);
            }
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
}

// Unreadable input is an ordinary outcome here (nothing is returned), not something to print.
void quietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Warnings are dropped and reading goes on.
void quietWarning(png_structp, png_const_charp) {}

// Reads one PNG through `read` into a BGRX Image. Any libpng error longjmps back to the setjmp
// below and yields nothing; that includes a side above maxPNGSide and short input.
std::optional<Image> decode(png_rw_ptr read, void* source)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::nullopt;
    }
    // Held by a raw pointer so the error branch can free it, because longjmp would skip a local
    // object's destructor.
    Image* result = new Image();
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        delete result;
        return std::nullopt;
    }
    png_set_read_fn(png, source, read);
    // A header may claim any size: refuse what no picture of ours needs before allocating for it.
    png_set_user_limits(png, maxPNGSide, maxPNGSide);
    png_read_info(png, info);
    // These transforms give 8 bits per channel and three colour channels in blue, green, red
    // order, with a 0xFF byte filled in after pixels that have no alpha. png_read_update_info then
    // reports the row layout that results.
    png_set_strip_16(png);
    png_set_palette_to_rgb(png);
    png_set_gray_to_rgb(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_bgr(png);
    png_read_update_info(png, info);
    result->width = int(png_get_image_width(png, info));
    result->height = int(png_get_image_height(png, info));
    // Rows are read straight into bgrx at four bytes per pixel, so the buffer is sized before the
    // first row.
    result->bgrx.resize(size_t(result->width) * result->height * 4);
    for (int y = 0; y < result->height; ++y)
        png_read_row(png, result->bgrx.data() + size_t(y) * result->width * 4, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    Image out = std::move(*result);
    delete result;
    return out;
}

// Read position over an in-memory PNG for decodePNG's read callback. offset never passes
// bytes.size().
struct Memory {
    std::span<const uint8_t> bytes;
    size_t offset = 0;
};

} // namespace

void writePNG(const Image& image, const std::filesystem::path& path)
{
    if (image.width < 1 || image.height < 1 || image.bgrx.size() < size_t(image.width) * image.height * 4)
        throw PngError(PngError::Stage::write, "PNG write: empty or short image");
    // Encoded whole in memory first, then placed in one step: a full disk or a missing permission
    // leaves the old file (or none), never a truncated picture under the final name.
    const std::vector<uint8_t> bytes = encodePNG(image);
    try {
        Files::replaceAtomically(path, bytes);
    } catch (const Files::Error& error) {
        // A Files error becomes a PngError with stage destination, keeping the system's reason in
        // the text.
        throw PngError(PngError::Stage::destination, "Cannot write " + path.string() + ": " + error.what());
    }
}

std::vector<uint8_t> encodePNG(const Image& image)
{
    std::vector<uint8_t> out;
    encode(
        image,
        [](png_structp png, png_bytep data, png_size_t size) {
            // The io pointer is the `out` vector passed to encode, and each chunk libpng produces
            // is appended to it.
            auto* sink = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
            sink->insert(sink->end(), data, data + size);
        },
        [](png_structp) {}, &out);
    return out;
}

std::optional<PNGSize> pngSize(std::span<const uint8_t> bytes)
{
    // Signature, then the IHDR chunk: length 13, type, width and height as big-endian 32-bit words.
    static constexpr uint8_t head[16] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    // Fewer than 24 bytes cannot hold the width and height words, so a truncated header yields
    // nothing.
    if (bytes.size() < 24 || !std::equal(std::begin(head), std::end(head), bytes.begin())) return std::nullopt;
    const auto word = [&](size_t at) {
        return uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 |
               uint32_t(bytes[at + 3]);
    };
    // Width is bytes 16 to 19 and height is bytes 20 to 23, big-endian: the bytes 00 00 01 00 give
    // 256.
    const PNGSize size{word(16), word(20)};
    if (size.width == 0 || size.height == 0) return std::nullopt;
    return size;
}

std::optional<PNGSize> pngFileSize(const std::filesystem::path& path)
{
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return std::nullopt;
    uint8_t bytes[24];
    // A file shorter than 24 bytes passes only what was read, which pngSize then refuses.
    const size_t n = std::fread(bytes, 1, sizeof bytes, file.get());
    return pngSize(std::span(bytes, n));
}

namespace {

// The source pixels an output pixel covers along one axis, with the share of each that it covers.
struct Tap {
    int index;
    double weight;
};

// For each of `count` output pixels along one axis, lists the source pixels overlapping [lo, hi)
// within `from`, with weights covered / scale that sum to one. `offset` shifts the indices into
// the full image. Example: from 3, count 2, scale 1.5: pixel 0 takes source 0 at 2/3 and source 1
// at 1/3, and pixel 1 takes source 1 at 1/3 and source 2 at 2/3.
std::vector<std::vector<Tap>> areaTaps(int from, int offset, int count)
{
    std::vector<std::vector<Tap>> taps(static_cast<size_t>(count));
    const double scale = double(from) / count;
    for (int i = 0; i < count; ++i) {
        const double lo = i * scale, hi = (i + 1) * scale;
        // k < from keeps the last pixel's taps inside the axis even if hi lands a rounding step
        // past it.
        for (int k = int(std::floor(lo)); k < hi && k < from; ++k) {
            const double covered = std::min(hi, k + 1.0) - std::max(lo, double(k));
            if (covered > 0) taps[size_t(i)].push_back({offset + k, covered / scale});
        }
    }
    return taps;
}

} // namespace

Image squareThumbnail(const Image& image, int side)
{
    // Example: 200 x 100 gives square 100, x0 50 and y0 0, which is the middle 100 columns.
    const int square = std::min(image.width, image.height);
    if (square < 1 || side < 1) return Image{};
    const int x0 = (image.width - square) / 2, y0 = (image.height - square) / 2;
    // An image already side x side is returned unchanged, alpha flag included.
    if (image.width == side && image.height == side) return image;
    const auto across = areaTaps(square, x0, side), down = areaTaps(square, y0, side);
    // Rows first, into side columns of the square's rows (three channels), then the columns.
    std::vector<double> rows(size_t(square) * size_t(side) * 3);
    for (int y = 0; y < square; ++y) {
        const uint8_t* src = image.bgrx.data() + size_t(y0 + y) * size_t(image.width) * 4;
        double* out = rows.data() + size_t(y) * size_t(side) * 3;
        for (int x = 0; x < side; ++x)
            for (const Tap& tap : across[size_t(x)])
                for (int c = 0; c < 3; ++c) out[x * 3 + c] += tap.weight * src[size_t(tap.index) * 4 + size_t(c)];
    }
    // Only bytes 0 to 2 are written. The fourth stays 0 and premultipliedAlpha stays false, so the
    // thumbnail carries no alpha.
    Image result{side, side, std::vector<uint8_t>(size_t(side) * size_t(side) * 4, 0)};
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            for (int c = 0; c < 3; ++c) {
                double sum = 0;
                // rows holds one row per row of the square starting at y0, so each vertical tap
                // index is shifted back by y0.
                for (const Tap& tap : down[size_t(y)])
                    sum += tap.weight * rows[(size_t(tap.index - y0) * size_t(side) + size_t(x)) * 3 + size_t(c)];
                // Rounded to nearest and clamped, because summed weights can land a hair outside 0
                // to 255.
                result.bgrx[(size_t(y) * size_t(side) + size_t(x)) * 4 + size_t(c)] =
                    uint8_t(std::clamp(std::lround(sum), 0L, 255L));
            }
    return result;
}

std::optional<Image> readPNG(const std::filesystem::path& path)
{
    std::vector<uint8_t> bytes;
    try {
        // readAll refuses a file above maxPNGFileBytes; that, like any other read error, yields
        // nothing.
        bytes = Files::readAll(path, maxPNGFileBytes);
    } catch (const Files::Error&) {
        return std::nullopt;
    }
    return decodePNG(bytes);
}

std::optional<Image> decodePNG(std::span<const uint8_t> bytes)
{
    Memory memory{bytes};
    return decode(
        [](png_structp png, png_bytep data, png_size_t size) {
            auto* m = static_cast<Memory*>(png_get_io_ptr(png));
            // offset never exceeds the size, so the subtraction cannot wrap. Too little data
            // raises a libpng error, which quietError turns into nothing from decode.
            if (m->bytes.size() - m->offset < size) png_error(png, "short data");
            std::copy_n(m->bytes.data() + m->offset, size, data);
            m->offset += size;
        },
        &memory);
}

} // namespace veltrane
