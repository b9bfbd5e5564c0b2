// Whatever the image path names, the tool ends cleanly, says why, and never
// switches or writes to the dongle unless the image loaded whole.
#include "support/update_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <new>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace zt461k {
namespace {

namespace fs = std::filesystem;
using testing::run_options;
using testing::run_update_against;

// Gives each test its own empty directory under the system's temporary path and removes it
// afterwards, with whatever the test put there.
struct BadImage : ::testing::Test {
    fs::path dir;

    void SetUp() override
    {
        dir = fs::temp_directory_path() / testing::unique_name("zt461k-bad-image");
        // Clears leftovers of the same name. remove_all does not mind a path that does not exist.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Writes the first bytes of the demo image to a file and returns its path. The length must not
    // exceed the image's size, as write() would read past the end of the vector. The length is
    // part of the file name, so prefixes of different lengths can exist side by side.
    fs::path prefix_of_demo(std::size_t length) const
    {
        const auto image = emu::make_demo_image();
        const fs::path p = dir / ("first-" + std::to_string(length) + ".bin");
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed out.
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(length));
        return p;
    }
};

struct bad_case {
    std::string why;
    fs::path path;
    std::string load_line; // the line after "Search OTA device"
};

// The scenario is the one that succeeds with a good image, so the failures come from the path
// alone. Whatever the reason, the run ends in the same two lines, and only the load line differs.
TEST_F(BadImage, AnImageThatDidNotLoadIsNeverSwitchedToOrSent)
{
    std::vector<bad_case> cases = {
        {"a directory", dir, "Open ota file fail: " + dir.string() + ": is a directory, not a regular file"},
        {"a missing file", dir / "absent.bin",
         "Open ota file fail: " + (dir / "absent.bin").string() + ": No such file or directory"},
        {"no name at all", "", "Open ota file fail: no file name given"},
    };
#ifdef _WIN32
    cases.push_back({"a device", "NUL", "Open ota file fail: NUL: is a character device, not a regular file"});
#else
    // Reading this to its end would never finish, so the tool has to refuse it by its file type.
    cases.push_back({"a device that never ends", "/dev/zero",
                     "Open ota file fail: /dev/zero: is a character device, not a regular file"});
    // Opening a FIFO for reading normally blocks until a writer appears. A tool that opened the
    // path before checking its type could hang here instead of failing.
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    cases.push_back(
        {"a FIFO without a writer", fifo, "Open ota file fail: " + fifo.string() + ": is a FIFO, not a regular file"});
#endif
    const fs::path huge = dir / "huge.bin";
    // One byte is written first because resize_file needs an existing file. The size then becomes
    // 4294967296 + 1 = 4294967297, the number in the expected message.
    std::ofstream(huge, std::ios::binary).put('\0');
    fs::resize_file(huge, (std::uint64_t{1} << 32) + 1); // sparse: costs no disk
    cases.push_back(
        {"a file larger than 32-bit offsets reach", huge,
         "Open ota file fail: " + huge.string() + ": 4294967297 bytes, larger than the 4 GiB an image can have"});
    // 59 is the longest length still refused; the test of the shortest header below shows that 60
    // loads.
    for (const std::size_t length : {0u, 26u, 28u, 51u, 52u, 59u})
        cases.push_back({std::to_string(length) + " bytes of the right image", prefix_of_demo(length),
                         "Ota file too short: " + std::to_string(length) + " bytes"});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto run = run_update_against("success", run_options().with_image_path(c.path));
        EXPECT_EQ(run.status, 1);
        // The checks below index from both ends of the output, so a shorter one has to stop the
        // test here.
        ASSERT_GE(run.out.size(), 3u);
        EXPECT_EQ(run.out[0], "Search OTA device");
        EXPECT_EQ(run.out[1], c.load_line);
        EXPECT_EQ(run.out.back(), "read_device_info fail");
        EXPECT_EQ(run.out.end()[-2], "Ota file not usable: nothing is written to the device");
        EXPECT_FALSE(run.outcome.enter_update_received) << "the dongle was switched";
        EXPECT_FALSE(run.outcome.image_info_received) << "the image was announced";
        EXPECT_EQ(run.outcome.blocks_served, 0u);
    }
}

TEST_F(BadImage, AnImageTheHostHasNoMemoryForIsALoadFailureLikeAnyOther)
{
    // 1000 bytes is well past the 60 that a header needs, so the file is not refused as too short
    // and the failure comes from the allocation.
    const fs::path path = prefix_of_demo(1000);
    const auto short_of_memory = [](const fs::path& p) {
        // The second argument supplies the buffer for the file's bytes. Throwing bad_alloc from it
        // stands for a host out of memory without using any up.
        return read_image_file_with(p, [](std::size_t) -> std::vector<std::uint8_t> { throw std::bad_alloc(); });
    };
    const auto run = run_update_against("success", run_options().with_image_path(path).with_reader(short_of_memory));
    EXPECT_EQ(run.status, 1);
    ASSERT_GE(run.out.size(), 3u);
    EXPECT_EQ(run.out[1], "Open ota file fail: " + path.string() + ": not enough memory for 1000 bytes");
    EXPECT_EQ(run.out.end()[-2], "Ota file not usable: nothing is written to the device");
    EXPECT_FALSE(run.outcome.enter_update_received) << "the dongle was switched";
    EXPECT_EQ(run.outcome.blocks_served, 0u);
}

TEST_F(BadImage, TheShortestWholeHeaderLoadsAndIsFlashed)
{
    // The bytes and the file are both the demo image cut at 60, so the run is given the same image
    // in either form.
    auto image = emu::make_demo_image();
    image.resize(60);
    const auto run = run_update_against("success", run_options().with_image(image).with_image_path(prefix_of_demo(60)));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.at(1), "Open ota file success");
    EXPECT_EQ(run.out.back(), "OTA Success!");
    EXPECT_TRUE(run.outcome.image_intact);
}

// This dongle needs no switch to update mode, so the missing announcement of the image is what
// shows that it was left alone.
TEST_F(BadImage, ADongleAlreadyInUpdateModeIsNotSentABrokenImageEither)
{
    const auto run = run_update_against("already-in-bootloader", run_options().with_image_path(prefix_of_demo(52)));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out.back(), "read_device_info fail");
    EXPECT_FALSE(run.outcome.image_info_received);
}

} // namespace
} // namespace zt461k
