// --log: the file name a location gets, and one update's log: every line in
// the file and on the console, a file that cannot be made or written said
// once, the name of a lone run's log settled once its dongle's port is known.
#include "dongle_log.h"
#include "line_writer.h"
#include "support/unique_name.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#ifndef _WIN32
#include <csignal>
#include <sys/resource.h>
#endif

namespace zt461k {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 2026-12-17 05:02:51 UTC.
const auto start = std::chrono::system_clock::time_point(std::chrono::seconds(1797483771));

TEST(DongleLog, EachLocationGetsAFileNameThatIsNoPathAndThatEveryPlatformTakes)
{
    struct name_case {
        const char* what;
        std::string location;
        std::string name;
    };
    // A run of characters not fit for a file name becomes a single "_": ")#" in the Windows path
    // gives one, and so do the four bytes after "hub-". A leading dot is replaced while later dots
    // stay, which turns "../../etc/passwd" into "_._.._etc_passwd". Windows reserves its device
    // names in either letter case and with an extension too, so "nul.1" gets a "_" in front. When
    // nothing usable is left the name starts with "dongle".
    const name_case cases[] = {
        {"Linux", "usb-0000:00:14.0-1.2", "usb-0000_00_14.0-1.2_20261217T050251Z.log"},
        {"Windows", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(3)",
         "PCIROOT_0_PCI_1400_USBROOT_0_USB_1_USB_3_20261217T050251Z.log"},
        {"the emulated tray", "emu-1", "emu-1_20261217T050251Z.log"},
        {"unknown", "", "dongle_20261217T050251Z.log"},
        {"a way up and out", "../../etc/passwd", "_._.._etc_passwd_20261217T050251Z.log"},
        {"a Windows path", "C:\\Windows\\x", "C_Windows_x_20261217T050251Z.log"},
        {"a leading dot would hide the file", ".hub", "_hub_20261217T050251Z.log"},
        {"a Windows device name", "nul.1", "_nul.1_20261217T050251Z.log"},
        {"another one", "COM3", "_COM3_20261217T050251Z.log"},
        {"not a device name", "COMPORT", "COMPORT_20261217T050251Z.log"},
        {"UTF-8 and controls", "hub-\xe9\x9b\x86\x01-2", "hub-_-2_20261217T050251Z.log"},
        {"nothing safe in it", "::", "dongle_20261217T050251Z.log"},
    };
    for (const name_case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = log_file_name(c.location, start);
        EXPECT_EQ(name, c.name);
        // A separator in the name would make the parent a deeper folder, and an absolute name
        // would replace "logs" altogether.
        EXPECT_EQ((fs::path("logs") / name).parent_path(), fs::path("logs"));
    }
    EXPECT_EQ(log_file_name("emu-1", start, 2), "emu-1_20261217T050251Z_2.log");
    // A long location is cut to fit, not refused.
    const std::string longest = log_file_name(std::string(255, 'a'), start);
    EXPECT_LT(longest.size(), 200u) << "well inside the 255 bytes of a file name";
}

// Binary mode keeps line ends as they are in the file on every platform. A file that cannot be
// opened reads as empty.
std::string contents(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Makes a folder of its own for one test and removes it with its contents at the end. Declare it
// before the logs in it, so that they are destroyed, and their files closed, before the folder
// goes. text is built from path and has to stay below it.
struct log_folder {
    log_folder() { fs::create_directory(path); }
    ~log_folder() { fs::remove_all(path); }
    fs::path path = fs::temp_directory_path() / testing::unique_name("zt461k-log");
    std::string text = path.string();
};

TEST(DongleLog, EveryLineGoesToTheConsoleAndTheFileAndAPortOfTheSameSecondGetsAFileOfItsOwn)
{
    const log_folder folder;
    transcript_writer console;
    {
        dongle_log first(console, folder.text, "usb-1.2", start);
        // The same location and second give the same name, which the first log already holds, so
        // this one moves on to "_2".
        dongle_log second(console, folder.text, "usb-1.2", start);
        first.line("Search OTA device");
        first.line("Rx data req offset=0x0");
        second.line("OTA Success!");
        EXPECT_EQ(first.file_name(), "usb-1.2_20261217T050251Z.log");
        EXPECT_EQ(second.file_name(), "usb-1.2_20261217T050251Z_2.log");
        // The location is the one the log was made with, so finish leaves the name alone.
        first.finish("usb-1.2");
        second.finish("usb-1.2");
        EXPECT_EQ(first.error(), "");
    }
    EXPECT_EQ(contents(folder.path / "usb-1.2_20261217T050251Z.log"), "Search OTA device\nRx data req offset=0x0\n");
    EXPECT_EQ(contents(folder.path / "usb-1.2_20261217T050251Z_2.log"), "OTA Success!\n");
    EXPECT_EQ(console.lines(),
              (std::vector<std::string>{"Search OTA device", "Rx data req offset=0x0", "OTA Success!"}));
}

TEST(DongleLog, ALoneRunsLogIsNamedAfterThePortItsDongleWasFoundAt)
{
    const log_folder folder;
    transcript_writer console;
    dongle_log log(console, folder.text, "", start);
    EXPECT_EQ(log.file_name(), "dongle_20261217T050251Z.log");
    log.line("Search OTA device");
    // The log was made without a location, so finish is where it learns one and takes its final
    // name. The contents are read below while the log still exists: finish has to have the lines
    // in the file when it returns.
    log.finish("usb-3");
    EXPECT_EQ(log.file_name(), "usb-3_20261217T050251Z.log");
    EXPECT_EQ(contents(folder.path / "usb-3_20261217T050251Z.log"), "Search OTA device\n");
    // The file was renamed, not copied.
    EXPECT_FALSE(fs::exists(folder.path / "dongle_20261217T050251Z.log"));

    // Same folder and same second again, but the rename above freed the "dongle" name, so no "_2"
    // is added.
    dongle_log nowhere(console, folder.text, "", start);
    nowhere.finish("");
    EXPECT_EQ(nowhere.file_name(), "dongle_20261217T050251Z.log") << "no port learnt: the name stays";
}

TEST(DongleLog, AFileThatCannotBeMadeIsSaidOnceAndTheLinesStillGoToTheConsole)
{
    const log_folder folder;
    transcript_writer console;
    // This folder is never created. The log does not make its own folder; check_log_folder does
    // that before a run.
    const std::string gone = (folder.path / "gone").string();
    dongle_log log(console, gone, "usb-1", start);
    log.line("Search OTA device");
    log.line("OTA Success!");
    log.finish("usb-1");
    EXPECT_EQ(log.file_name(), "");
    EXPECT_NE(log.error(), "");
    const auto lines = console.lines();
    // The message and the two lines. The message comes first, and neither the second line nor
    // finish repeats it.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Cannot write the log file " + gone + "/usb-1_20261217T050251Z.log: " + log.error());
    EXPECT_EQ(lines[2], "OTA Success!");
}

TEST(DongleLog, TheFolderIsCheckedBeforeTheRunAndMadeWhenItIsNotThereYet)
{
    const log_folder folder;
    EXPECT_EQ(check_log_folder(folder.text), std::nullopt);
    // The check must not leave a file of its own in the folder.
    EXPECT_TRUE(fs::is_empty(folder.path)) << "nothing left behind";
    const fs::path fresh = folder.path / "new";
    EXPECT_EQ(check_log_folder(fresh.string()), std::nullopt);
    EXPECT_TRUE(fs::is_directory(fresh));
    EXPECT_NE(check_log_folder((folder.path / "no" / "such").string()), std::nullopt) << "only one level is made";
    // The temporary stream is destroyed at the end of the statement, so the file exists and is
    // closed before the check.
    std::ofstream(folder.path / "file") << "x";
    EXPECT_EQ(check_log_folder((folder.path / "file").string()), std::string("not a folder"));
}

#ifndef _WIN32
// The file system refuses more than a few bytes: the write that fails is said
// once, however many lines follow.
TEST(DongleLog, AFileThatFailsMidRunIsSaidOnce)
{
    const log_folder folder;
    transcript_writer console;
    dongle_log log(console, folder.text, "usb-1", start);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    // Only the soft limit is lowered. An ordinary process cannot raise its hard limit again, so
    // lowering that would make the restore below fail.
    small.rlim_cur = 64;
    // By default SIGXFSZ ends the process. Ignored, it lets the write fail with an error instead,
    // so this has to come before the limit is set.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // Each line is 24 characters and a newline: two fit in the 64 bytes, and the third crosses the
    // limit at 75.
    for (int i = 0; i < 10; ++i)
        log.line("Rx data req offset=0x" + std::to_string(i) + "00");
    // Written on the log's own thread, by the end at the latest.
    log.finish("usb-1");
    // Only after finish, or a line still waiting to be written could succeed. The limit holds for
    // the whole process, so later tests need it restored.
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);

    EXPECT_NE(log.error(), "");
    const auto lines = console.lines();
    EXPECT_EQ(lines.size(), 11u);
    // Counted rather than looked up at an index: the write fails on another thread, so the place
    // of the message among the lines is not fixed.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with("Cannot write the log file "); }),
              1);
}
#endif

} // namespace
} // namespace zt461k
