/*
 * Builds a USB gadget from folders, attributes and links in configfs, and plugs it in by writing a
 * controller's name to the gadget's UDC attribute. choose_controller() checks the machine first;
 * the constructor makes the root folder, attach() fills it and binds it, and detach() undoes the
 * binding and the functions, leaving the strings and the configuration to the destructor.
 * functions_ and bound_ record how far attach() got, so that detach() can also clear up after one
 * that threw half way.
 */
#include "usb_gadget.h"

#include "hex_form.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace zt461k::uhid {

namespace fs = std::filesystem;

namespace {

const fs::path configfs = "/sys/kernel/config";
const fs::path gadgets = configfs / "usb_gadget";
const fs::path controllers = "/sys/class/udc";

// The full-speed packet of the interrupt endpoints: the report ID and 63 bytes.
constexpr int report_length = 64;

std::string system_error(const std::string& what, int error)
{
    return what + ": " + std::strerror(error);
}

// Writes an attribute in one write(), as configfs wants it; errno on failure.
int write_attribute(const fs::path& path, const void* data, std::size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const ssize_t written = ::write(fd, data, size);
    const int error = written < 0 ? errno : 0;
    ::close(fd);
    return error;
}

void set(const fs::path& path, const std::string& text)
{
    if (const int error = write_attribute(path, text.data(), text.size()))
        throw gadget_error(system_error("cannot write " + path.string(), error));
}

void make_folder(const fs::path& path)
{
    // An attach() after a detach() finds the strings and the configuration folder still there, so
    // EEXIST counts as made.
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        throw gadget_error(system_error("cannot make " + path.string(), errno));
}

std::string first_line(const fs::path& path)
{
    // A file that is missing or empty gives an empty string, not an error; configured() then
    // answers false.
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

bool configfs_mounted()
{
    // The spaces make the mount point match as a whole field: "none /sys/kernel/config configfs
    // rw" matches, a mount at /sys/kernel/config2 does not.
    std::string entry = " ";
    entry += configfs.string();
    entry += " configfs ";
    std::ifstream mounts("/proc/mounts");
    for (std::string line; std::getline(mounts, line);)
        if (line.find(entry) != std::string::npos)
            return true;
    return false;
}

// "/dev/hidgN" of a HID function, from the device number in its `dev`.
fs::path function_node(const fs::path& function)
{
    // `dev` holds MAJOR:MINOR, say 236:0, which names the folder /sys/dev/char/236:0; its uevent
    // line DEVNAME=hidg0, less the 8 characters of the key, gives /dev/hidg0.
    const std::string number = first_line(function / "dev");
    std::ifstream uevent(fs::path("/sys/dev/char") / number / "uevent");
    for (std::string line; std::getline(uevent, line);)
        if (line.starts_with("DEVNAME="))
            return fs::path("/dev") / line.substr(8);
    throw gadget_error("no device node for " + function.string() + " (device " + number + ")");
}

} // namespace

std::string choose_controller(const std::string& requested)
{
    if (::geteuid() != 0)
        throw gadget_setup_error("--usb needs root: it makes a USB gadget in configfs");
    if (!configfs_mounted())
        throw gadget_setup_error("configfs is not mounted (mount -t configfs none " + configfs.string() + ")");
    if (!fs::is_directory(gadgets))
        throw gadget_setup_error("libcomposite is not loaded (modprobe libcomposite)");
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(controllers, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    if (names.empty())
        throw gadget_setup_error("no USB device controller in " + controllers.string() +
                                 " (modprobe dummy_hcd, or the driver of the board's device port)");
    if (requested.empty())
        return names.front();
    if (std::find(names.begin(), names.end(), requested) == names.end())
        throw gadget_setup_error("no USB device controller " + requested + " in " + controllers.string());
    return requested;
}

usb_gadget::usb_gadget(std::string controller)
    : controller_(std::move(controller)), root_(gadgets / ("zt461k-" + std::to_string(::getpid())))
{
    make_folder(root_);
}

usb_gadget::~usb_gadget()
{
    try {
        detach();
    } catch (const gadget_error&) {
        // Removing the rest still leaves less behind.
    }
    std::error_code ec;
    // Inner folders go first, since configfs refuses to remove one that still holds folders made
    // by mkdir. Errors are ignored: if attach() never ran, there is little here to remove.
    fs::remove(root_ / "configs/c.1/strings/0x409", ec);
    fs::remove(root_ / "configs/c.1", ec);
    fs::remove(root_ / "strings/0x409", ec);
    fs::remove(root_, ec);
}

std::vector<fs::path> usb_gadget::attach(const gadget_identity& identity)
{
    detach();
    set(root_ / "idVendor", hex_form(identity.vendor_id));
    set(root_ / "idProduct", hex_form(identity.product_id));
    set(root_ / "bcdUSB", "0x0200");
    set(root_ / "bcdDevice", "0x0100");
    // A full-speed device, as the dongle is, also on a high-speed controller.
    if (fs::exists(root_ / "max_speed"))
        set(root_ / "max_speed", "full-speed");
    make_folder(root_ / "strings/0x409");
    set(root_ / "strings/0x409/manufacturer", "zt461k");
    set(root_ / "strings/0x409/product", identity.product);
    set(root_ / "strings/0x409/serialnumber", identity.serial);
    const fs::path config = root_ / "configs/c.1";
    make_folder(config);
    make_folder(config / "strings/0x409");
    set(config / "strings/0x409/configuration", "HID");
    set(config / "MaxPower", "100");

    for (std::size_t i = 0; i < identity.report_descriptors.size(); ++i) {
        const fs::path function = root_ / "functions" / ("hid.if" + std::to_string(i));
        // Not make_folder(): here errno tells a missing module from used-up minors, and a folder
        // that already exists is an error.
        if (::mkdir(function.c_str(), 0755) != 0) {
            if (errno == ENOENT)
                throw gadget_setup_error("the USB HID function is not loaded (modprobe usb_f_hid)");
            if (errno == ENODEV || errno == ENOSPC)
                // The function has a fixed number of /dev/hidgN minors.
                throw gadget_error(system_error(
                    "no HID function left for interface " + std::to_string(i) + " (every /dev/hidgN is taken)", errno));
            throw gadget_error(system_error("cannot make " + function.string(), errno));
        }
        // Listed before the writes below, so that detach() removes the function even if one of
        // them throws.
        functions_.push_back(function);
        set(function / "protocol", "0");
        set(function / "subclass", "0");
        set(function / "report_length", std::to_string(report_length));
        const auto& descriptor = identity.report_descriptors[i];
        if (const int error = write_attribute(function / "report_desc", descriptor.data(), descriptor.size()))
            throw gadget_error(system_error("cannot write " + (function / "report_desc").string(), error));
        // Kernels whose HID function lets the polling interval be set: one
        // frame, as the dongle asks for. Older ones fix 10 ms at full speed.
        if (fs::exists(function / "interval"))
            set(function / "interval", "1");
        // Linked last: the HID function refuses changes to its attributes once a configuration
        // holds it.
        fs::create_directory_symlink(function, config / function.filename());
    }

    const std::string name = controller_ + "\n";
    if (const int error = write_attribute(root_ / "UDC", name.data(), name.size())) {
        if (error == EBUSY)
            throw gadget_setup_error("the USB device controller " + controller_ +
                                     " is busy: another gadget is bound to it");
        throw gadget_error(system_error("cannot bind to " + controller_, error));
    }
    // Set before the nodes are looked up, so that after a failure there detach() still unbinds.
    bound_ = true;

    std::vector<fs::path> nodes;
    // The device nodes appear only when the gadget is bound, so they cannot be looked up in the
    // loop above.
    for (const fs::path& function : functions_)
        nodes.push_back(function_node(function));
    return nodes;
}

void usb_gadget::detach()
{
    if (bound_) {
        // Cleared before the write, so that a call after a failed unbind goes on to the removals
        // instead of trying again.
        bound_ = false;
        // An empty name unbinds, but a write of zero bytes would not reach the attribute; the
        // newline carries it there.
        const std::string none = "\n";
        if (const int error = write_attribute(root_ / "UDC", none.data(), none.size()))
            throw gadget_error(system_error("cannot unbind from " + controller_, error));
    }
    std::error_code ec;
    while (!functions_.empty()) {
        // The link goes before its target, which configfs keeps while a link points to it. Errors
        // are dropped and the entry is popped either way, so the loop ends.
        fs::remove(root_ / "configs/c.1" / functions_.back().filename(), ec);
        fs::remove(functions_.back(), ec);
        functions_.pop_back();
    }
}

bool usb_gadget::configured() const
{
    // The kernel reports other states in the same file, such as "suspended", and they count as not
    // configured.
    return first_line(controllers / controller_ / "state") == "configured";
}

} // namespace zt461k::uhid
