/*
 * Checks how an image file becomes an ota_image: reading the bytes, parsing the header fields,
 * printing the result and padding the data to whole 256-byte blocks. sample_file builds a header
 * with known values and cuts it to a wanted length, which lets the tests find the length at which
 * a field starts to be set. Loading goes through real files in a temporary directory that the
 * tests remove at their end.
 */
#include "line_writer.h"
#include "ota_image.h"
#include "support/unique_name.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace zt461k {
namespace {

// A header with pid 0x2f3, vid 0x145f, version "V010f", size 0x12345 and
// checksum 0xABCDEF01, followed by filler.
std::vector<std::uint8_t> sample_file(std::size_t length)
{
    // At least 64 bytes are made first so that the header writes below stay in bounds; the final
    // resize then cuts the file to the wanted length, through a field if need be.
    std::vector<std::uint8_t> b(std::max<std::size_t>(length, 64), 0x5A);
    b[25] = 0xf3;
    b[26] = 0x02;
    b[27] = 0x5f;
    b[28] = 0x14;
    // The rest of the 17 bytes is zero, so the version fills offsets 31 to 47 and the size follows
    // directly at 48.
    const char version[17] = "V010f";
    std::copy(version, version + 17, b.begin() + 31);
    const std::uint8_t size[4] = {0x45, 0x23, 0x01, 0x00};
    std::copy(size, size + 4, b.begin() + 48);
    const std::uint8_t checksum[4] = {0x01, 0xEF, 0xCD, 0xAB};
    std::copy(checksum, checksum + 4, b.begin() + 56);
    b.resize(length);
    return b;
}

struct length_case {
    std::size_t length;
    bool pid, vid, size, checksum;
};

TEST(OtaImage, FieldsSetAndLinesPrintedByFileLength)
{
    // The lengths sit on both sides of a field's last byte. The pid takes offsets 25 and 26, so 26
    // bytes are too few and 27 are enough; likewise the vid needs 29, the size 52 and the checksum
    // 60.
    const length_case cases[] = {
        {0, false, false, false, false}, {26, false, false, false, false}, {27, true, false, false, false},
        {28, true, false, false, false}, {29, true, true, false, false},   {40, true, true, false, false},
        {51, true, true, false, false},  {52, true, true, true, false},    {59, true, true, true, false},
        {60, true, true, true, true},    {1000, true, true, true, true},
    };
    for (const auto& c : cases) {
        ota_image image;
        transcript_writer out;
        parse_ota_image(image, sample_file(c.length), out);
        EXPECT_EQ(image.ota_bin.size(), c.length);
        EXPECT_EQ(image.ota_file_pid, c.pid ? 0x2f3 : 0) << c.length;
        EXPECT_EQ(image.ota_file_vid, c.vid ? 0x145f : 0) << c.length;
        EXPECT_EQ(image.ota_file_size, c.size ? 0x12345u : 0u) << c.length;
        EXPECT_EQ(image.ota_file_checksum, c.checksum ? 0xABCDEF01u : 0u) << c.length;
        const auto lines = out.lines();
        // Only a file that reaches the end of the checksum gets the success line and the summary;
        // a shorter one gets a single different line, though the fields it holds in full are still
        // set.
        if (c.checksum) {
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_EQ(lines[0], "Open ota file success");
        } else {
            ASSERT_EQ(lines.size(), 1u) << c.length;
            EXPECT_NE(lines[0], "Open ota file success");
        }
    }
}

TEST(OtaImage, SummaryLineShowsHexIdsAndDecimalSizeAndChecksum)
{
    ota_image image;
    transcript_writer out;
    parse_ota_image(image, sample_file(100), out);
    // 0x12345 is 74565 and 0xABCDEF01 is 2882400001, which also shows that the checksum is printed
    // unsigned.
    EXPECT_EQ(out.lines().at(1), "Pid=0x2f3 Vid=0x145f Version=V010f Size=74565 Checksum=2882400001");
}

TEST(OtaImage, VersionBytesOutsidePrintableAsciiAreShownAsDots)
{
    auto b = sample_file(64);
    // Replaces the third character, the 1 of V010f, so the summary shows V0.0f. The zeros behind
    // the text are not shown as dots, although the stored version keeps all 17 bytes.
    b[31 + 2] = 0x01;
    ota_image image;
    transcript_writer out;
    parse_ota_image(image, b, out);
    EXPECT_EQ(image.ota_file_version.size(), 17u);
    EXPECT_NE(out.lines().at(1).find("Version=V0.0f Size="), std::string::npos);
}

TEST(OtaImage, LoadsAFileAndReportsOneLineForAMissingOne)
{
    const auto dir = std::filesystem::temp_directory_path() / testing::unique_name("zt461k-image-test");
    std::filesystem::create_directories(dir);
    const auto path = dir / "ota.bin";
    {
        const auto b = sample_file(300);
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before it is loaded.
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), 300);
    }
    ota_image image;
    transcript_writer out;
    load_ota_image(image, path, out);
    EXPECT_EQ(image.ota_bin, sample_file(300));
    EXPECT_EQ(out.lines().at(0), "Open ota file success");

    ota_image missing;
    transcript_writer out2;
    load_ota_image(missing, dir / "absent.bin", out2);
    EXPECT_TRUE(missing.ota_bin.empty());
    ASSERT_EQ(out2.lines().size(), 1u);
    EXPECT_NE(out2.lines()[0].find("absent.bin"), std::string::npos);
    std::filesystem::remove_all(dir);
}

TEST(OtaImage, AReadImageHasRoomForItsPaddingSoThatPaddingNeverCopiesIt)
{
    const auto dir = std::filesystem::temp_directory_path() / testing::unique_name("zt461k-image-room-test");
    std::filesystem::create_directories(dir);
    for (const std::size_t length : {1u, 255u, 256u, 1000u, 4097u}) {
        const auto path = dir / ("ota-" + std::to_string(length) + ".bin");
        const auto b = sample_file(length);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(length));
        image_read file = read_image_file(path);
        ASSERT_TRUE(file.ok) << file.error;
        ota_image image;
        image.ota_bin = std::move(file.bytes);
        // Moving the vector keeps its buffer, so an unchanged address after padding proves that
        // the capacity was already large enough. A file of 4097 bytes, for example, needs room for
        // 4352.
        const auto* before = image.ota_bin.data();
        pad_ota_image(image);
        EXPECT_EQ(image.ota_bin.data(), before) << length << " bytes were moved to pad them";
    }
    std::filesystem::remove_all(dir);
}

TEST(OtaImage, PaddingFillsTheLastBlockWithFF)
{
    struct {
        // Lengths are rounded up to a multiple of 256: 1000 gains 24 bytes to reach 1024, while
        // 512 and 0 are multiples already and stay as they are.
        std::size_t length, padded;
    } cases[] = {{1000, 1024}, {512, 512}, {0, 0}, {1, 256}, {255, 256}, {257, 512}};
    for (const auto& c : cases) {
        ota_image image;
        image.ota_bin.assign(c.length, 0x11);
        // Matches none of the lengths, so the check at the end shows that padding leaves the
        // header's size field alone.
        image.ota_file_size = 7;
        pad_ota_image(image);
        ASSERT_EQ(image.ota_bin.size(), c.padded) << c.length;
        for (std::size_t i = 0; i < c.padded; ++i)
            ASSERT_EQ(image.ota_bin[i], i < c.length ? 0x11 : 0xFF) << c.length << " at " << i;
        EXPECT_EQ(image.ota_file_size, 7u);
    }
}

} // namespace
} // namespace zt461k
