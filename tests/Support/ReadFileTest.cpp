/*
 * Writes a 200,000-byte file and an empty one under a folder named for this process, reads them
 * back as text and as bytes, then checks the exact message given for a missing file and for the
 * folder itself.
 */
#include "ReadFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

using namespace veltrane;
namespace fs = std::filesystem;

// Every byte comes back, past the reader's buffer; what cannot be read throws with its path and the
// system's reason rather than reading as empty.
TEST(ReadFile, GivesBackEveryByteAndNamesWhatItCannotRead)
{
    const fs::path folder = fs::temp_directory_path() / ("veltrane-readfile-" + std::to_string(getpid()));
    fs::create_directories(folder);
    std::string bytes;
    // i * 7 % 256 takes every byte value, zero included, since 7 and 256 share no factor, and
    // 200,000 bytes need four fills of the reader's 65,536-byte buffer.
    for (int i = 0; i < 200000; ++i) bytes.push_back(char(i * 7 % 256));
    std::ofstream(folder / "all", std::ios::binary) << bytes;
    std::ofstream(folder / "empty", std::ios::binary);

    EXPECT_EQ(testsupport::readText(folder / "all"), bytes);
    EXPECT_EQ(testsupport::readBytes(folder / "all"), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    EXPECT_EQ(testsupport::readText(folder / "empty"), "");

    const auto reason = [](const fs::path& path) {
        try {
            testsupport::readText(path);
        } catch (const std::runtime_error& e) {
            return std::string(e.what());
        }
        // A read that does not throw yields "read", which no expected message equals.
        return std::string("read");
    };
    EXPECT_EQ(reason(folder / "none"), "cannot read " + (folder / "none").string() + ": No such file or directory");
    EXPECT_EQ(reason(folder), "cannot read " + folder.string() + ": Is a directory");
    fs::remove_all(folder);
}
