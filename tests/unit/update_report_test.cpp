// The production line's record: every field of every update read back from
// the file as a JSON parser reads it.
#include "support/unique_name.h"
#include "update_report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace zt461k {
namespace {

using namespace std::chrono;

// Gives a path and creates nothing. The name is made anew on each call, so a test keeps the result
// in a variable and uses it for writing, reading back and removal.
std::filesystem::path test_file()
{
    return std::filesystem::temp_directory_path() / (testing::unique_name("zt461k-report") + ".jsonl");
}

// Returns one object for each line, in file order. The stream is binary so that a line ends at
// '\n' alone on every platform. An empty line throws as well, since no JSON value can be parsed
// from it.
std::vector<nlohmann::json> read_back(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<nlohmann::json> objects;
    for (std::string line; std::getline(in, line);)
        objects.push_back(nlohmann::json::parse(line)); // throws on a line that is not one whole object
    return objects;
}

// The sum counts from the Unix epoch in UTC, which is why the expected times end in Z. Nothing
// keeps the parts in range: an hour of 24 would run on into the next day.
system_clock::time_point at(int hour, int minute, int second, int millis)
{
    // 2026-12-17 is day 20804 of the Unix epoch.
    return system_clock::time_point(days(20804) + hours(hour) + minutes(minute) + seconds(second) +
                                    milliseconds(millis));
}

TEST(UpdateReport, EveryFieldOfEveryUpdateIsReadBack)
{
    const auto path = test_file();
    std::filesystem::remove(path);

    update_record updated;
    updated.location = "usb-0000:00:14.0-1.2";
    updated.start = at(5, 2, 51, 123);
    // 7 ms has to come out as ".007Z": without the padding zeros it would read as 700 ms.
    updated.end = at(5, 3, 1, 7);
    updated.image_path = "/srv/line/APP_QD5874Dongle_V010f_ota.bin";
    updated.image_version = "V010f";
    updated.image_size = 262144;
    updated.last_line = "OTA Success!";
    updated.exit_status = 0;
    updated.blocks_served = 1024;
    // This matches the 9.884 s between start and end, but it is a field of its own. It is compared
    // as a double, so the file must hold enough digits to give the same value back.
    updated.seconds = 9.884;

    // Location, version and size are left unset here to be written as null, while the record above
    // leaves attempt and superseded at their defaults, read back as 1 and false.
    update_record failed;
    failed.start = at(23, 59, 59, 999);
    // One millisecond after the start, but on the next day, so the date in the text has to roll
    // over to the 18th.
    failed.end = at(0, 0, 0, 0) + days(1);
    failed.image_path = "/tmp/\xff\"quoted\"\n.bin"; // not UTF-8, a quote, a line end
    failed.last_line = "OTA Error=0x5";
    failed.exit_status = 1;
    failed.blocks_served = 3;
    failed.seconds = 0.5;
    failed.attempt = 2;
    failed.superseded = true;

    {
        report_file report(path);
        ASSERT_TRUE(report.ok()) << report.open_error();
        ASSERT_EQ(report.append(updated), std::nullopt);
    }
    {
        report_file report(path); // a later run appends
        ASSERT_EQ(report.append(failed), std::nullopt);
    }

    const auto objects = read_back(path);
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0], nlohmann::json::parse(R"({"location": "usb-0000:00:14.0-1.2",
        "start": "2026-12-17T05:02:51.123Z", "end": "2026-12-17T05:03:01.007Z",
        "image": "/srv/line/APP_QD5874Dongle_V010f_ota.bin", "version": "V010f", "size": 262144,
        "last_line": "OTA Success!", "exit_status": 0, "blocks_served": 1024, "seconds": 9.884,
        "attempt": 1, "superseded": false})"));
    EXPECT_EQ(objects[1], nlohmann::json::parse(R"({"location": null,
        "start": "2026-12-17T23:59:59.999Z", "end": "2026-12-18T00:00:00.000Z",
        "image": "/tmp/\ufffd\"quoted\"\n.bin", "version": null, "size": null,
        "last_line": "OTA Error=0x5", "exit_status": 1, "blocks_served": 3, "seconds": 0.5,
        "attempt": 2, "superseded": true})"))
        << "unknown location and an image that did not load: null; a bad byte: U+FFFD";
    std::filesystem::remove(path);
}

// Eight threads share one report_file and append 50 records each, so 400 lines must come back. A
// line broken by another thread's bytes either fails to parse in read_back or shows a foreign
// letter in last_line.
TEST(UpdateReport, LinesOfUpdatesSideBySideNeverMix)
{
    const auto path = test_file();
    std::filesystem::remove(path);
    constexpr int dongles = 8;
    constexpr int records_each = 50;
    {
        report_file report(path);
        ASSERT_TRUE(report.ok()) << report.open_error();
        std::vector<std::thread> workers;
        for (int d = 0; d < dongles; ++d) {
            workers.emplace_back([&report, d] {
                update_record r;
                r.location = "emu-" + std::to_string(d + 1);
                r.last_line = std::string(2000, static_cast<char>('a' + d)); // longer than a pipe's atomic write
                for (int i = 0; i < records_each; ++i) {
                    r.blocks_served = static_cast<std::uint64_t>(i);
                    // The result is not looked at here: a record that failed to be written shows
                    // up below as a count under 400.
                    report.append(r);
                }
            });
        }
        // The threads use the report by reference, so they must end before the block closes it;
        // destroying a thread that is still joinable would also terminate the program.
        for (auto& w : workers)
            w.join();
    }
    const auto objects = read_back(path);
    ASSERT_EQ(objects.size(), std::size_t{dongles * records_each});
    std::vector<int> per_dongle(dongles, 0);
    for (const auto& o : objects) {
        // The thread's index comes back out of the location: "emu-3" gives "3", then 2, which
        // stands for the letter 'c'.
        const int d = std::stoi(o.at("location").get<std::string>().substr(4)) - 1;
        EXPECT_EQ(o.at("last_line"), std::string(2000, static_cast<char>('a' + d)));
        // Each dongle has its own counter, which must meet 0, 1, 2 and so on. Records of different
        // dongles may alternate in any way.
        EXPECT_EQ(o.at("blocks_served"), per_dongle[static_cast<std::size_t>(d)]++) << "in each dongle's order";
    }
    std::filesystem::remove(path);
}

// Keeps the lines as text, for files that hold a cut record on which read_back would throw.
std::vector<std::string> raw_lines(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool is_record(const std::string& line)
{
    return nlohmann::json::accept(line);
}

TEST(UpdateReport, AFileThatEndsInALineCutShortGetsTheNextRecordOnALineOfItsOwn)
{
    const auto path = test_file();
    {
        // The temporary stream closes at the end of this statement, so the piece is on disk, with
        // no line end after it, before the report opens the file.
        std::ofstream(path, std::ios::binary) << R"({"location":"hub-1","start":"2026-12-17T05:02)";
    }
    update_record r;
    r.location = "hub-2";
    {
        report_file report(path);
        ASSERT_EQ(report.append(r), std::nullopt);
    }
    const auto lines = raw_lines(path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_FALSE(is_record(lines[0]));
    EXPECT_EQ(lines[1], report_line(r));
    std::filesystem::remove(path);
}

#ifndef _WIN32
// The file fills up while several updates append to it: each record is whole
// or cut at the end of the file, never finished by a second write, and the
// first record once there is room again starts on a line of its own.
TEST(UpdateReport, RecordsOnAFileThatFillsUpAreWholeOrCutAndSaySo)
{
    const auto path = test_file();
    std::filesystem::remove(path);
    update_record r;
    r.location = "emu-1";
    r.last_line = std::string(300, 'x');
    const std::size_t size = report_line(r).size() + 1;

    // A file size limit stands in for a full disk: the write that reaches it
    // is cut, later ones fail.
    const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit limited = previous;
    // Room for two and a half records. With a size of 401 that is 802 + 200 = 1002 bytes: two
    // whole records, then 200 bytes of the third. Only the soft limit is lowered, so it can be
    // raised again without privileges.
    limited.rlim_cur = static_cast<rlim_t>(2 * size + size / 2);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);

    std::atomic<int> written{0};
    std::vector<std::string> errors;
    std::mutex errors_mutex;
    {
        report_file report(path);
        ASSERT_TRUE(report.ok()) << report.open_error();
        std::vector<std::thread> workers;
        for (int d = 0; d < 4; ++d) {
            workers.emplace_back([&] {
                for (int i = 0; i < 3; ++i) {
                    if (const auto error = report.append(r)) {
                        const std::lock_guard lock(errors_mutex);
                        errors.push_back(*error);
                    } else {
                        ++written;
                    }
                }
            });
        }
        for (auto& w : workers)
            w.join();
        // The limit holds for the whole process, so it is lifted as soon as the threads are done.
        // The report stays open: the next append must start a new line after the cut piece without
        // a fresh open.
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &previous), 0);
        std::signal(SIGXFSZ, previous_handler);
        EXPECT_EQ(report.append(r), std::nullopt) << "room again";
    }

    EXPECT_EQ(written, 2);
    // Four threads with three appends make 12: two succeed, one is cut and nine find no room at
    // all, whichever threads they fall to.
    ASSERT_EQ(errors.size(), 10u);
    EXPECT_EQ(std::count(errors.begin(), errors.end(),
                         "the system took " + std::to_string(size / 2) + " of the record's " + std::to_string(size) +
                             " bytes"),
              1);
    EXPECT_EQ(std::count(errors.begin(), errors.end(), "File too large"), 9);
    const auto lines = raw_lines(path);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], report_line(r));
    EXPECT_EQ(lines[1], report_line(r));
    EXPECT_EQ(lines[2], report_line(r).substr(0, size / 2)) << "cut where the file ended";
    EXPECT_EQ(lines[3], report_line(r)) << "whole, on a line of its own";
    std::filesystem::remove(path);
}
#endif

TEST(UpdateReport, AFileThatCannotBeOpenedSaysWhy)
{
    report_file report(std::filesystem::temp_directory_path() / "zt461k-no-such-dir" / "report.jsonl");
    EXPECT_FALSE(report.ok());
#ifdef _WIN32
    EXPECT_TRUE(report.open_error().ends_with("(error 3)")) << report.open_error(); // ERROR_PATH_NOT_FOUND
#else
    EXPECT_EQ(report.open_error(), "No such file or directory");
#endif
    // An append to a report that did not open returns the reason kept from the open.
    EXPECT_EQ(report.append(update_record{}), report.open_error());

    report_file directory(std::filesystem::temp_directory_path());
    EXPECT_FALSE(directory.ok());
    EXPECT_FALSE(directory.open_error().empty());
}

} // namespace
} // namespace zt461k
