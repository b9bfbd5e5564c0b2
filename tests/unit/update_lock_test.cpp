// One updater per machine: while one run holds the lock, another is refused
// before it opens anything.
#include "support/unique_name.h"
#include "support/update_run.h"
#include "update_lock.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace zt461k {
namespace {

// Gives a path under the system temp directory, so a test takes its own lock and not the one real
// updates on this machine would meet.
std::string test_lock_name()
{
    return (std::filesystem::temp_directory_path() / (testing::unique_name("zt461k-test") + ".lock")).string();
}

// Stands in for the USB side: it reports no interfaces and counts calls, so a test can tell from
// opens whether a run got as far as a device.
class counting_port final : public hid_port {
public:
    std::vector<hid_interface_info> enumerate(std::uint16_t, std::uint16_t) override
    {
        ++enumerations;
        return {};
    }
    std::unique_ptr<hid_handle> open(const hid_interface_info&) override
    {
        ++opens;
        return nullptr;
    }
    int enumerations = 0;
    int opens = 0;
};

// A tool run whose lock is `name`: its lines, and whether it opened a device.
struct refused_run {
    int status = -1;
    std::vector<std::string> lines;
    int opens = 0;
};

// Runs the tool in this process against the lock `name`, with `extra` appended to the arguments.
// The caller decides beforehand what state the lock is in.
refused_run run_with_lock(const std::string& name, const std::vector<std::string_view>& extra = {})
{
    counting_port port;
    transcript_writer out;
    transcript_writer err;
    testing::test_sleeper sleep(100);
    tool_context context{port, out, err, sleep};
    context.locks.machine = name;
    // The path does not exist, yet the refusal tests expect only the lock's line, so they also
    // show that the lock is tried before a missing file is reported.
    std::vector<std::string_view> args = {"-f", "/nonexistent/ota.bin"};
    args.insert(args.end(), extra.begin(), extra.end());
    refused_run r;
    r.status = run_tool("zt461k-ota", args, context);
    // Only what went to `out` is kept; the line lists compared in the tests say nothing about
    // `err`.
    r.lines = out.lines();
    r.opens = port.opens;
    return r;
}

TEST(UpdateLock, OneHolderAtATimeAndFreeAgainWhenReleased)
{
    const std::string name = test_lock_name();
    {
        // The inner block matters: its end destroys both objects, and that destruction is the only
        // release before `again` tries the same name.
        update_lock first(name);
        ASSERT_EQ(first.result(), update_lock::state::held) << first.error();
        // Both objects live in one process, so the lock has to belong to the object. A POSIX
        // record lock taken with fcntl belongs to the process and would not refuse this second
        // one.
        update_lock second(name);
        EXPECT_EQ(second.result(), update_lock::state::busy);
    }
    update_lock again(name);
    EXPECT_EQ(again.result(), update_lock::state::held) << again.error();
}

TEST(UpdateLock, SharedHoldersGoTogetherAndAnExclusiveOneGoesAlone)
{
    using mode = update_lock::mode;
    using state = update_lock::state;
    struct pair_case {
        mode first;
        mode second;
        state second_gets;
    };
    // All four pairings of the two modes; only shared with shared lets the second in.
    const std::vector<pair_case> cases = {
        {mode::shared, mode::shared, state::held},
        {mode::shared, mode::exclusive, state::busy},
        {mode::exclusive, mode::shared, state::busy},
        {mode::exclusive, mode::exclusive, state::busy},
    };
    for (const auto& c : cases) {
        const std::string name = test_lock_name();
        update_lock first(name, c.first);
        ASSERT_EQ(first.result(), state::held) << first.error();
        update_lock second(name, c.second);
        EXPECT_EQ(second.result(), c.second_gets) << (c.first == mode::shared ? "shared" : "exclusive") << " then "
                                                  << (c.second == mode::shared ? "shared" : "exclusive");
    }
}

TEST(UpdateLock, ASecondToolIsRefusedWithOneLineAndOpensNothing)
{
    const std::string name = test_lock_name();
    // Must outlive the run below, since the lock is free again once this object is destroyed.
    update_lock holder(name);
    ASSERT_EQ(holder.result(), update_lock::state::held);

    const refused_run r = run_with_lock(name);
    EXPECT_EQ(r.status, 1);
    // The whole list is compared, so any further line, such as the search heading, would fail the
    // test too.
    EXPECT_EQ(r.lines, std::vector<std::string>{
                           "Another zt461k-ota is updating a dongle on this machine; run again when it has ended"});
    EXPECT_EQ(r.opens, 0);
}

TEST(UpdateLock, AnIdThatNoDongleCarriesIsToldEvenWhileAnotherRunWorks)
{
    const std::string name = test_lock_name();
    update_lock holder(name);
    ASSERT_EQ(holder.result(), update_lock::state::held);

    // "zz" is not a number, and 0x10000 is 65536, one more than 16 bits can hold. The third case
    // checks that adding --port does not change the outcome.
    for (const std::vector<std::string_view>& ids :
         {std::vector<std::string_view>{"-p", "zz"}, {"-v", "0x10000"}, {"-p", "zz", "--port", "hub-1"}}) {
        const refused_run r = run_with_lock(name, ids);
        EXPECT_EQ(r.status, 1);
        ASSERT_FALSE(r.lines.empty());
        // With valid arguments the held lock gives a single line about the other run. Here the
        // search heading comes first and the id error last, so the bad id is told in place of the
        // busy lock.
        EXPECT_EQ(r.lines.front(), "Search OTA device") << "the other run is not named";
        EXPECT_TRUE(r.lines.back().starts_with("Invalid USB ")) << r.lines.back();
        EXPECT_EQ(r.opens, 0);
    }
}

#ifndef _WIN32
TEST(UpdateLock, ALockThatCannotBeMadeSaysWhyAndNoUpdateRuns)
{
    const std::string name = "/nonexistent-dir/zt461k.lock";
    // The parent directory is missing, so the lock file cannot be created. That has to give
    // failed, not busy, because no other run holds anything.
    update_lock lock(name);
    EXPECT_EQ(lock.result(), update_lock::state::failed);
    EXPECT_EQ(lock.error(), name + ": No such file or directory");

    const refused_run r = run_with_lock(name);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.lines, std::vector<std::string>{"Cannot take the update lock " + name + ": No such file or directory"});
    EXPECT_EQ(r.opens, 0);
}

// What another user may leave at a lock's path refuses the update with one
// line naming it; it never holds the tool (a FIFO did: a blocking open for
// reading waits for a writer).
struct hostile_case {
    const char* what;
    std::function<void(const std::string&)> make;
    std::string reason;
};

TEST(UpdateLock, AnythingButARegularFileAtItsPathRefusesTheLockAtOnce)
{
    const std::string target = test_lock_name() + ".target";
    {
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a link points to it.
        std::ofstream(target) << "x";
    }
    const std::vector<hostile_case> cases = {
        {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); },
         "is a FIFO, not a regular file"},
        {"a directory", [](const std::string& p) { std::filesystem::create_directory(p); },
         "is a directory, not a regular file"},
        {"a symbolic link to a file", [&](const std::string& p) { std::filesystem::create_symlink(target, p); },
         "is a symbolic link, not a regular file"},
        {"a socket",
         [](const std::string& p) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // Strictly less leaves room for the terminating zero, which copy does not write; it
             // comes from the zeroed address.
             ASSERT_LT(p.size(), sizeof(address.sun_path));
             p.copy(address.sun_path, p.size());
             // bind creates the entry at the path, and closing the descriptor does not remove it,
             // so the lock still finds a socket there.
             ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
             ::close(fd);
         },
         "is a socket, not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = test_lock_name();
        // mkfifo and bind fail if the path already exists, so anything left there goes first.
        std::filesystem::remove_all(name);
        c.make(name);
        update_lock lock(name);
        EXPECT_EQ(lock.result(), update_lock::state::failed);
        EXPECT_EQ(lock.error(), name + ": " + c.reason);
        // For the link case this removes the link and not its target.
        std::filesystem::remove_all(name);
    }
    std::filesystem::remove(target);
}

TEST(UpdateLock, AFifoAtTheLockPathEndsTheRunWithOneLineNamingIt)
{
    const std::string name = test_lock_name();
    std::filesystem::remove_all(name);
    ASSERT_EQ(::mkfifo(name.c_str(), 0666), 0);

    // Should the tool wait on the FIFO, this call would not return, as nothing here opens the
    // other end.
    const refused_run r = run_with_lock(name);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.lines,
              std::vector<std::string>{"Cannot take the update lock " + name + ": is a FIFO, not a regular file"});
    EXPECT_EQ(r.opens, 0);
    std::filesystem::remove(name);
}
#endif

TEST(LockName, EveryLocationGetsANameOfItsOwnThatIsSafeAsAFileName)
{
    // Letters, digits, dots and hyphens stay; other bytes become % and two uppercase hex digits.
    // The percent sign is escaped as well, and a character of several UTF-8 bytes gives one escape
    // for each byte.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"usb-0000:00:14.0-1.2", "usb-0000%3A00%3A14.0-1.2"},
        {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(3)",
         "PCIROOT%280%29%23PCI%281400%29%23USBROOT%280%29%23USB%281%29%23USB%283%29"},
        {"0x14200000", "0x14200000"},
        {"../../etc/passwd", "..%2F..%2Fetc%2Fpasswd"},
        {"a\\b c%", "a%5Cb%20c%25"},
        {"tray \xe2\x91\xa0", "tray%20%E2%91%A0"},
    };
    for (const auto& [location, part] : cases)
        EXPECT_EQ(lock_name_part(location), part) << location;

    const std::string long_a(200, 'a');
    // Both locations share their first 200 characters, so the 64 that are kept are equal and only
    // the 16 after the "~" can tell them apart.
    const std::string long_b = long_a + "b";
    const std::string hashed = lock_name_part(long_a);
    // 64 kept characters, the "~" and 16 more make 81, however long the location is.
    EXPECT_EQ(hashed.size(), 64u + 1u + 16u);
    EXPECT_EQ(hashed.substr(0, 65), std::string(64, 'a') + "~");
    EXPECT_NE(lock_name_part(long_b), hashed) << "locations that share their start";
    EXPECT_EQ(lock_name_part(long_a), hashed) << "the same in every run";

    std::set<std::string> names;
    // Some entries are spelled like another's escaped form: "usb-1:2" becomes usb-1%3A2, while a
    // literal "usb-1%3A2" becomes usb-1%253A2. If "%" were left alone the two would share a lock
    // and the set would hold fewer than five names.
    for (const char* location : {"usb-1.2", "usb-1%2E2", "usb-1:2", "usb-1%3A2", "usb-1.2 "})
        names.insert(location_lock_name(location));
    EXPECT_EQ(names.size(), 5u) << "escaping is one to one";
    EXPECT_NE(location_lock_name("usb-1.2"), default_machine_lock_name());
#ifndef _WIN32
    // The directory is a literal /tmp, unlike test_lock_name, whose temp directory can follow
    // TMPDIR. Runs with different environments therefore meet at the same lock.
    EXPECT_EQ(location_lock_name("usb-0000:00:14.0-1.2"), "/tmp/zt461k-ota-at-usb-0000%3A00%3A14.0-1.2.lock");
#endif
}

} // namespace
} // namespace zt461k
