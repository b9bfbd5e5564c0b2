// Where a dongle is plugged in: what the backends make of the system's texts.
#include "location_text.h"
#include "uevent_location.h"
#include "windows_location.h"

#include <gtest/gtest.h>

#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zt461k {
namespace {

// One whole uevent text and the location expected from it, where an empty location stands for
// unknown. The first field is printed when the case fails.
struct uevent_case {
    const char* why;
    std::string uevent;
    std::string location;
};

TEST(UeventLocation, IsTheHidPhysWithoutItsInputEnd)
{
    // The value is taken from the line whose key is exactly HID_PHYS, up to the newline or the end
    // of the text. "/input" with a number after it is cut only at the very end, so
    // "usb-1/input0/extra" stays whole. The interfaces of one dongle, and its bootloader, thus
    // share a location. Control characters, a carriage return before the newline included, each
    // become one '?', and a value that is too long gives nothing rather than its first part.
    const std::vector<uevent_case> cases = {
        {"a USB dongle's second interface: the port path",
         "DRIVER=hid-generic\nHID_ID=0003:0000145F:000002F3\nHID_NAME=ZT461k Dongle\n"
         "HID_PHYS=usb-0000:00:14.0-1.2/input1\nHID_UNIQ=\nMODALIAS=hid:b0003g0001v0000145Fp000002F3\n",
         "usb-0000:00:14.0-1.2"},
        {"its bootloader on the same port reads the same",
         "HID_ID=0003:00003206:00000001\nHID_PHYS=usb-0000:00:14.0-1.2/input0\n", "usb-0000:00:14.0-1.2"},
        {"behind two hubs, interface numbers of two digits", "HID_PHYS=usb-0000:00:14.0-1.4.3/input12\n",
         "usb-0000:00:14.0-1.4.3"},
        {"a uhid device's phys as its creator gave it", "HID_PHYS=zt461k-tray/port-3\n", "zt461k-tray/port-3"},
        {"\"/input\" without a number is part of the phys", "HID_PHYS=usb-1/input\n", "usb-1/input"},
        {"only the end is cut", "HID_PHYS=usb-1/input0/extra\n", "usb-1/input0/extra"},
        {"the last line need not end", "HID_NAME=x\nHID_PHYS=usb-0000:00:1d.0-2/input0", "usb-0000:00:1d.0-2"},
        {"no HID_PHYS: unknown", "DRIVER=hid-generic\nHID_NAME=x\n", ""},
        {"an empty HID_PHYS: unknown", "HID_PHYS=\nHID_UNIQ=1234\n", ""},
        {"nothing but the input end: unknown", "HID_PHYS=/input0\n", ""},
        {"a key that only ends like it is another key", "XHID_PHYS=usb-9\nHID_PHYS=usb-2\n", "usb-2"},
        {"control characters of an old kernel's phys become '?'", "HID_PHYS=a\x1b[2Jb\tc\r\n", "a?[2Jb?c?"},
        {"a phys longer than any port path: unknown", "HID_PHYS=" + std::string(300, 'p') + "\n", ""},
        {"an empty file: unknown", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(location_from_uevent(c.uevent), c.location) << c.why;
}

TEST(UeventLocation, SysfsFilesOnlyForNodesInDev)
{
    // Only a plain name directly below /dev/ is put into the sysfs path. With ".." accepted, the
    // path would climb out of /sys/class/hidraw. Backends that name devices in another way, as in
    // the second case, get no file.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/dev/hidraw3", "/sys/class/hidraw/hidraw3/device/uevent"},
        {"DevSrvsID:4294971234", ""},
        {"/dev/", ""},
        {"/dev/..", ""},
        {"/dev/../etc/passwd", ""},
    };
    for (const auto& [path, file] : cases)
        EXPECT_EQ(hidraw_device_file(path, "uevent"), file) << path;
}

TEST(LocationText, KeepsPrintableTextAndTheBytesOfUtf8)
{
    EXPECT_EQ(location_text("PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(3)"),
              "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(3)");
    EXPECT_EQ(location_text("tray \xe2\x91\xa0"), "tray \xe2\x91\xa0");
    // The length is given because the literal holds a zero byte; without it the string would end
    // after "a". Both the zero and 0x7f are replaced.
    EXPECT_EQ(location_text(std::string("a\0b\x7f", 4)), "a?b?");
    // The limit itself is still allowed. One byte more yields an empty text, not a shortened one.
    EXPECT_EQ(location_text(std::string(MAX_LOCATION_SIZE, 'x')), std::string(MAX_LOCATION_SIZE, 'x'));
    EXPECT_EQ(location_text(std::string(MAX_LOCATION_SIZE + 1, 'x')), "");
}

// The expected result holds an outcome and, when a node is found, its index in the ancestors.
struct tree_case {
    const char* why;
    std::vector<std::string> ancestors; // device instance IDs above the HID collection, nearest first
    usb_node_search usb_device;
};

// A device with no port has an empty location; a walk that met a node gone
// as it was read has none yet, and the listing leaves the interface for the
// next one.
TEST(WindowsLocation, TheUsbDeviceNodeIsFoundAboveItsInterfaceNodes)
{
    using enum usb_node_search::outcome;
    // The walk goes up from the nearest ancestor, passing USB nodes whose middle part, between the
    // two backslashes, holds &MI_. In the first case index 0 has &MI_01 and index 1 has not, so
    // the answer is 1. &MI_ in the last part belongs to a serial number and does not count, and
    // letter case is ignored. An ID that could not be read stops the walk even if the device is
    // the next one up, whereas running out of ancestors gives ended.
    const std::vector<tree_case> cases = {
        {"a composite dongle: its interface node, then the device",
         {"USB\\VID_145F&PID_02F3&MI_01\\7&2A8E5B1&0&0001", "USB\\VID_145F&PID_02F3\\6&1F9D8E3C&0&3",
          "USB\\ROOT_HUB30\\5&3A2B1C0D&0&0", "PCI\\VEN_8086&DEV_A36D&SUBSYS_00000000&REV_10\\3&11583659&0&A0"},
         {found, 1}},
        {"a bootloader with one interface: the device is the parent",
         {"USB\\VID_3206&PID_0001\\6&1F9D8E3C&0&3", "USB\\ROOT_HUB30\\5&3A2B1C0D&0&0"},
         {found, 0}},
        {"behind a hub",
         {"USB\\VID_145F&PID_02F3&MI_00\\8&12AB34CD&0&0000", "USB\\VID_145F&PID_02F3\\7&5E6F7A8B&0&2",
          "USB\\VID_05E3&PID_0610\\6&1F9D8E3C&0&4"},
         {found, 1}},
        {"lower-case IDs",
         {"usb\\vid_145f&pid_02f3&mi_01\\7&2a8e5b1&0&0001", "usb\\vid_145f&pid_02f3\\6&1f&0&3"},
         {found, 1}},
        {"a serial number that holds &MI_ names the device, not an interface",
         {"USB\\VID_145F&PID_02F3\\SN&MI_42"},
         {found, 0}},
        {"Wine's HID bus: no USB node, no port",
         {"WINEBUS\\VID_145F&PID_02F3&MI_01\\0&0000&0&1", "ROOT\\WINEBUS\\0000", "HTREE\\ROOT\\0"},
         {no_port}},
        {"a Bluetooth keyboard",
         {"BTHENUM\\{00001124-0000-1000-8000-00805f9b34fb}_VID&0002046d_PID&b342\\9&1"},
         {no_port}},
        {"only interface nodes within sight: nothing above tells",
         {"USB\\VID_145F&PID_02F3&MI_01\\7&2A8E5B1&0&0001"},
         {ended}},
        {"a parent whose ID could not be read", {"", "USB\\VID_145F&PID_02F3\\6&1F9D8E3C&0&3"}, {unreadable}},
        {"an interface node, then an ID that could not be read",
         {"USB\\VID_145F&PID_02F3&MI_01\\7&2A8E5B1&0&0001", ""},
         {unreadable}},
        {"no parent at all, as Wine answers for every node", {}, {ended}},
    };
    for (const auto& c : cases) {
        const usb_node_search got = find_usb_device_node(c.ancestors);
        EXPECT_EQ(got.result, c.usb_device.result) << c.why;
        // The index has a meaning only when a node was found; the other cases leave it unset in
        // the table.
        if (c.usb_device.result == found) {
            EXPECT_EQ(got.index, c.usb_device.index) << c.why;
        }
    }
}

TEST(WindowsLocation, TheFirstOfTheLocationPathsIsTaken)
{
    // A dongle on the second port of a root hub, as the system answers for it.
    constexpr wchar_t recorded[] = L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(3)\0"
                                   L"ACPI(_SB_)#ACPI(PCI0)#ACPI(XHC_)#ACPI(RHUB)#ACPI(HS01)#USB(3)\0";
    // The size is passed so that the view reaches past the embedded zeros. It includes the
    // literal's own terminator, which after the written \0 makes the pair of zeros that ends such
    // a list. Built from the pointer alone, the view would stop at the first path and the test
    // would prove nothing.
    EXPECT_EQ(first_of_multi_sz(std::wstring_view(recorded, std::size(recorded))),
              L"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(3)");
    // Six characters exactly, so no zero is inside and the search has to stop at the end of the
    // view.
    EXPECT_EQ(first_of_multi_sz(std::wstring(L"USB(1)", 6)), L"USB(1)") << "not terminated: up to the end";
    // The count is needed here too: from the pointer alone this would be a string of length zero,
    // the same input as the next check.
    EXPECT_EQ(first_of_multi_sz(std::wstring(L"\0\0", 2)), L"") << "an empty list";
    EXPECT_EQ(first_of_multi_sz({}), L"") << "no value at all";
}

} // namespace
} // namespace zt461k
