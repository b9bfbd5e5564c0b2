// The dongle as a USB device: a gadget in configfs with one HID function per
// interface, bound to a USB device controller. With dummy_hcd the host is
// this machine's own USB stack; on a board with a device port, the PC at the
// other end of the cable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace zt461k::uhid {

// A fault of the machine's set-up that the user fixes (a module, a mount):
// one line that says what to do.
class gadget_setup_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A fault while the gadget runs.
class gadget_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The controller to bind to: `requested`, or the first one listed in
// /sys/class/udc when it is empty. Checks what a gadget needs first (root,
// configfs mounted, libcomposite loaded); throws gadget_setup_error.
std::string choose_controller(const std::string& requested);

// What the host enumerates: USB IDs, strings, and one report descriptor per
// interface, in interface order.
struct gadget_identity {
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    std::string product;
    std::string serial;
    std::vector<std::vector<std::uint8_t>> report_descriptors;
};

class usb_gadget {
public:
    // Creates the gadget's folder; nothing is attached yet.
    explicit usb_gadget(std::string controller);
    // Detaches and removes everything this gadget made in configfs.
    ~usb_gadget();
    usb_gadget(const usb_gadget&) = delete;
    usb_gadget& operator=(const usb_gadget&) = delete;

    // Makes the functions and binds to the controller: the host sees a device
    // plugged in. Returns each interface's /dev/hidgN. Throws
    // gadget_setup_error (usb_f_hid missing, the controller busy) or
    // gadget_error.
    std::vector<std::filesystem::path> attach(const gadget_identity& identity);
    // Unbinds and removes the functions: the host sees the device unplugged.
    void detach();

    const std::string& controller() const { return controller_; }
    // True once the host has set a configuration: it has enumerated the device.
    bool configured() const;

private:
    std::string controller_;
    std::filesystem::path root_;
    std::vector<std::filesystem::path> functions_;
    bool bound_ = false;
};

} // namespace zt461k::uhid
