/*
 * Checks how hidraw nodes are found and described from sysfs text, without a real device. One test
 * feeds uevent strings straight to the ID parser. The others build a small sysfs tree in a
 * temporary folder, where a HID device folder is made first and a node then links to it, and run
 * the listing on that tree. The listing takes the class folder as an argument, which is what lets
 * it read the tree instead of the system's own.
 */
#include "hidraw_listing.h"
#include "support/unique_name.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

// sysfs and its symbolic links are Linux's.
#ifdef __linux__

namespace zt461k {
namespace {

namespace fs = std::filesystem;

TEST(HidrawUevent, IdsFromTheHidIdLine)
{
    struct id_case {
        std::string uevent;
        std::optional<std::uint32_t> ids; // vendor << 16 | product
    };
    // The rejected rows each break one part of the line: a missing or empty product, a digit that
    // is not hex, an empty bus. 0001145F is valid hex but needs 17 bits, so cutting it to 16 would
    // wrongly pass as 145F.
    const id_case cases[] = {
        {"DRIVER=hid-generic\nHID_ID=0003:0000145F:000002F3\nHID_NAME=dongle\n", 0x145F02F3},
        {"HID_ID=0003:00003206:00000001", 0x32060001},
        {"HID_ID=0003:0000145f:000002f3\n", 0x145F02F3},
        {"HID_NAME=no id\n", std::nullopt},
        {"HID_ID=0003:0000145F\n", std::nullopt},
        {"HID_ID=0003:0000145F:\n", std::nullopt},
        {"HID_ID=0003:000G145F:000002F3\n", std::nullopt},
        {"HID_ID=0003:0001145F:000002F3\n", std::nullopt},
        {"HID_ID=:0000145F:000002F3\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const id_case& c : cases) {
        const std::optional<usb_ids> ids = ids_from_uevent(c.uevent);
        // Stops the test on a mismatch, so that c.ids surely holds a value where it is
        // dereferenced below.
        ASSERT_EQ(ids.has_value(), c.ids.has_value()) << c.uevent;
        if (ids) {
            // For 0x145F02F3 the shift leaves 0x145F and the mask 0x02F3.
            EXPECT_EQ(ids->vendor_id, *c.ids >> 16) << c.uevent;
            EXPECT_EQ(ids->product_id, *c.ids & 0xFFFF) << c.uevent;
        }
    }
}

// A sysfs of hidraw nodes laid out as the kernel does: class/hidraw/hidrawN/device
// links to the HID device, which sits in its USB interface (or, for uhid, in
// a device without one).
class HidrawListing : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(class_dir()); }
    void TearDown() override { fs::remove_all(root_); }

    fs::path class_dir() const { return root_ / "class" / "hidraw"; }

    // The HID device `name` in the parent folder `parent`, with `uevent`;
    // the parent is a USB interface numbered `interface_hex` unless that is empty.
    fs::path hid_device(const std::string& parent, const std::string& interface_hex, const std::string& name,
                        const std::string& uevent)
    {
        const fs::path parent_dir = root_ / "devices" / parent;
        // Creates the parent too; an ofstream makes no folders, so this must come before both
        // writes.
        fs::create_directories(parent_dir / name);
        if (!interface_hex.empty())
            std::ofstream(parent_dir / "bInterfaceNumber") << interface_hex << '\n';
        // The temporary stream closes at the end of the statement, so the text is on disk before a
        // listing reads it.
        std::ofstream(parent_dir / name / "uevent") << uevent;
        return parent_dir / name;
    }

    void node(const std::string& node_name, const fs::path& device)
    {
        fs::create_directories(class_dir() / node_name);
        // The target is stored as given and need not exist later, which lets a test remove the
        // device and leave the link dangling.
        fs::create_directory_symlink(device, class_dir() / node_name / "device");
    }

    fs::path root_ = fs::temp_directory_path() / testing::unique_name("hidraw-sysfs");
};

TEST_F(HidrawListing, ListsTheNodesWithTheIdsAndWhatTheirDevicesTell)
{
    // Node numbers deliberately differ from interface numbers and from the order of creation:
    // hidraw3 is interface 1, hidraw2 interface 0.
    node("hidraw3", hid_device("usb1/1-1/1-1:1.1", "01", "0003:145F:02F3.0004",
                               "HID_ID=0003:0000145F:000002F3\nHID_PHYS=usb-0000:00:14.0-1/input1\n"));
    node("hidraw2", hid_device("usb1/1-1/1-1:1.0", "00", "0003:145F:02F3.0003",
                               "HID_ID=0003:0000145F:000002F3\nHID_PHYS=usb-0000:00:14.0-1/input0\n"));
    node("hidraw7", hid_device("virtual/misc/uhid", "", "0003:145F:02F3.0009",
                               "HID_ID=0003:0000145F:000002F3\nHID_PHYS=tray-3\n"));
    node("hidraw1", hid_device("usb1/1-2/1-2:1.0", "00", "0003:3206:0001.0002",
                               "HID_ID=0003:00003206:00000001\nHID_PHYS=usb-0000:00:14.0-2/input0\n"));

    std::vector<hid_interface_info> found = list_hidraw_nodes(class_dir(), 0x145F, 0x02F3);
    // The test relies on no listing order. Sorting paths as text is enough while node numbers have
    // one digit.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].path, "/dev/hidraw2");
    EXPECT_EQ(found[0].interface_number, 0);
    // The location is HID_PHYS without its "/input0" ending, so both interfaces of one dongle
    // share it; "tray-3" has no such ending and stays whole.
    EXPECT_EQ(found[0].location, "usb-0000:00:14.0-1");
    EXPECT_EQ(found[1].path, "/dev/hidraw3");
    EXPECT_EQ(found[1].interface_number, 1);
    EXPECT_EQ(found[1].location, "usb-0000:00:14.0-1");
    EXPECT_EQ(found[2].path, "/dev/hidraw7");
    // The uhid device's parent has no bInterfaceNumber file, which reads as -1.
    EXPECT_EQ(found[2].interface_number, -1);
    EXPECT_EQ(found[2].location, "tray-3");
    for (const hid_interface_info& info : found) {
        EXPECT_EQ(info.vendor_id, 0x145F);
        EXPECT_EQ(info.product_id, 0x02F3);
        EXPECT_FALSE(info.location_pending);
    }

    const std::vector<hid_interface_info> bootloader = list_hidraw_nodes(class_dir(), 0x3206, 0x0001);
    ASSERT_EQ(bootloader.size(), 1u);
    EXPECT_EQ(bootloader[0].path, "/dev/hidraw1");
}

// A dongle switching to its bootloader removes its node while another
// enumeration lists the nodes: what is gone, or half gone, is left out.
TEST_F(HidrawListing, NodesGoneOrUnreadableAreLeftOut)
{
    const std::string ids = "HID_ID=0003:0000145F:000002F3\n";
    node("hidraw0", hid_device("usb1/1-1/1-1:1.0", "00", "0003:145F:02F3.0001", ids));
    const fs::path gone = hid_device("usb1/1-2/1-2:1.0", "00", "0003:145F:02F3.0002", ids);
    node("hidraw1", gone);
    // Removed after the link was made, so hidraw1 still exists but its device link leads nowhere.
    fs::remove_all(gone);
    fs::create_directories(class_dir() / "hidraw2"); // no device link yet
    node("hidraw3", hid_device("usb1/1-3/1-3:1.0", "00", "0003:145F:02F3.0003", "HID_NAME=no ids\n"));
    // Its IDs are readable, so a bad interface number costs only that number, not the node.
    node("hidraw4", hid_device("usb1/1-4/1-4:1.0", "zz", "0003:145F:02F3.0004", ids));
    std::ofstream(class_dir() / "not-a-node") << ids;

    std::vector<hid_interface_info> found = list_hidraw_nodes(class_dir(), 0x145F, 0x02F3);
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].path, "/dev/hidraw0");
    EXPECT_EQ(found[1].path, "/dev/hidraw4");
    EXPECT_EQ(found[1].interface_number, -1) << "an interface number that is no number";
    EXPECT_EQ(found[0].location, "") << "no HID_PHYS";

    // A missing class folder gives an empty list; an exception would fail the test.
    EXPECT_TRUE(list_hidraw_nodes(root_ / "absent", 0x145F, 0x02F3).empty());
}

} // namespace
} // namespace zt461k

#endif // __linux__
