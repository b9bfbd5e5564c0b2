/*
 * Tests the path rules behind the hidapi port, then the port itself with no device needed. The
 * rules are run over tables of cases: the order of interfaces, the report descriptor's file, and
 * what a failed open meant. Some cases reach the real /dev, through /dev/null, an absent node and
 * a file made in /dev/shm.
 */
#include "hidapi_paths.h"
#include "platform_hid_port.h"
#include "support/unique_name.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

// The hidapi backend is the platform backend everywhere but Windows.
#ifndef _WIN32

#include <fcntl.h>
#include <unistd.h>

namespace zt461k {
namespace {

struct path_order_case {
    std::string reason;
    std::string smaller;
    std::string larger;
};

TEST(HidapiPaths, InterfacesAreListedInNodeNumberOrder)
{
    // Plain string order would put hidraw10 before hidraw9. In the fourth case w and x differ
    // before either number is reached, so 10 against 2 does not count.
    const std::vector<path_order_case> cases = {
        {"node numbers compare as numbers", "/dev/hidraw9", "/dev/hidraw10"},
        {"same length numbers", "/dev/hidraw2", "/dev/hidraw3"},
        {"a shorter path first", "/dev/hidraw", "/dev/hidraw0"},
        {"text before numbers decides first", "/dev/hidraw10", "/dev/hidrax2"},
        {"macOS registry IDs", "DevSrvsID:4294971234", "DevSrvsID:4294971240"},
        {"numbers equal but for leading zeros: plain string order", "/dev/hidraw01", "/dev/hidraw1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        // The order must be strict, as sorting requires: one direction holds, the reverse does
        // not, and no path is less than itself.
        EXPECT_TRUE(hid_path_less(c.smaller, c.larger));
        EXPECT_FALSE(hid_path_less(c.larger, c.smaller));
        EXPECT_FALSE(hid_path_less(c.smaller, c.smaller));
    }
}

TEST(HidapiPaths, DescriptorFileOnlyForNodesInDev)
{
    // What follows /dev/ becomes one directory name in the result, so an empty name or one with a
    // further slash, such as ../etc/passwd, must give no file.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/dev/hidraw3", "/sys/class/hidraw/hidraw3/device/report_descriptor"},
        {"/dev/hidraw12", "/sys/class/hidraw/hidraw12/device/report_descriptor"},
        {"DevSrvsID:4294971234", ""},
        {"/dev/", ""},
        {"/dev/../etc/passwd", ""},
        {"/dev/usb/hiddev0", ""},
    };
    for (const auto& [path, file] : cases)
        EXPECT_EQ(hidraw_descriptor_file(path), file) << path;
}

// hidapi's texts for a failed open on macOS: refusals by the system are
// passed over by the selection, every other failure ends the run.
TEST(HidapiPaths, IoKitRefusalsAreToldApartFromOtherFailedOpens)
{
    // The "no such device" case has this prefix too, so the prefix alone must not pass for a
    // refusal.
    const std::string prefix = "hid_open_path: failed to open IOHIDDevice from mach entry: ";
    const struct {
        std::string text;
        bool refused;
    } cases[] = {
        {prefix + "(0xE00002E2) (iokit/common) not permitted", true},
        {prefix + "(0xE00002C5) (iokit/common) exclusive access and device already open", true},
        {prefix + "(0xE00002C1) (iokit/common) privilege violation", true},
        {prefix + "(0xE00002C0) (iokit/common) no such device", false},
        {"hid_open_path: device mach entry not found with the given path", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(iokit_open_refused(c.text), c.refused) << c.text;
}

TEST(HidapiPaths, ARefusedOpenIsToldApartOnlyOnANodeInDev)
{
    struct refusal_case {
        std::string path;
        int open_errno;
        bool refused;
    };
    // EACCES and EPERM count as a refusal without the node having to exist, but not for a path
    // outside /dev/, nor for the relative dev/hidraw0.
    std::vector<refusal_case> cases = {
        {"/dev/hidraw-absent", EACCES, true},    {"/dev/hidraw-absent", EPERM, true},
        {"/dev/hidraw-absent", ENOENT, false},                              // asked again: still absent
        {"/dev/hidraw-absent", 0, false},        {"/dev/null", EIO, false}, // asked again: it opens
        {"DevSrvsID:4294971234", EACCES, false}, {"/tmp/hidraw0", EPERM, false},
        {"dev/hidraw0", EACCES, false},
    };
    // A node that errno did not name refused, but that refuses the second
    // open; root opens it all the same.
    const std::string locked = "/dev/shm/" + testing::unique_name("zt461k-refusal-test");
    // Mode 0 bars later opens, not the one that creates the file, so fd is valid while a second
    // open is refused. Where /dev/shm does not exist, fd is negative and the case is left out.
    const int fd = ::open(locked.c_str(), O_CREAT | O_WRONLY, 0);
    if (fd >= 0) {
        ::close(fd);
        if (geteuid() != 0)
            cases.push_back({locked, 0, true});
    }
    // EXPECT_EQ goes on after a failure, so the file is still unlinked below.
    for (const auto& c : cases)
        EXPECT_EQ(permission_refused(c.path, c.open_errno), c.refused) << c.path << ", errno " << c.open_errno;
    ::unlink(locked.c_str());
}

TEST(HidapiPaths, ANodeGoneIsToldApartFromOtherFailedOpens)
{
    // ENOENT, ENODEV and ENXIO settle the matter by themselves, even for /dev/null, which exists.
    const struct {
        std::string path;
        int open_errno;
        bool gone;
    } cases[] = {
        {"/dev/null", ENOENT, true},
        {"/dev/null", ENODEV, true},
        {"/dev/null", ENXIO, true},
        {"/dev/hidraw-absent", 0, true},         // asked again: not there
        {"/dev/null", EIO, false},               // there, but broken
        {"DevSrvsID:4294971234", ENOENT, false}, // macOS paths are no files
    };
    for (const auto& c : cases)
        EXPECT_EQ(node_gone(c.path, c.open_errno), c.gone) << c.path << ", errno " << c.open_errno;
}

TEST(HidapiPort, WorksWithoutADevice)
{
    const auto port = make_platform_hid_port();
    // hidapi reads IDs 0/0 as "every device"; the port must not.
    EXPECT_TRUE(port->enumerate(0, 0).empty());
    // Returning from open and throwing another type both fail the test; the message has to name
    // the path.
    try {
        port->open({"/dev/hidraw-absent", 0x3206, 0x0001, -1});
        ADD_FAILURE() << "opened an absent device";
    } catch (const hid_node_gone& e) {
        EXPECT_NE(std::string(e.what()).find("/dev/hidraw-absent"), std::string::npos) << e.what();
    }
}

} // namespace
} // namespace zt461k

#endif // _WIN32
