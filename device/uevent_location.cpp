/*
 * Finds the physical path in a uevent's text, cuts its interface suffix and passes the rest to
 * location_text; separately, builds sysfs paths from /dev paths by string work alone.
 */
#include "uevent_location.h"

#include "location_text.h"

namespace zt461k {

namespace {

// "/input" and one or more digits at the end of `phys`, or npos.
std::size_t input_suffix(std::string_view phys)
{
    std::size_t digits = phys.size();
    while (digits > 0 && phys[digits - 1] >= '0' && phys[digits - 1] <= '9')
        --digits;
    constexpr std::string_view input = "/input";
    // The length test keeps the subtraction from wrapping. For "usb-0000:00:14.0-1.2/input0",
    // digits is 26 and the cut falls at 20.
    if (digits == phys.size() || digits < input.size() || phys.substr(digits - input.size(), input.size()) != input)
        return std::string_view::npos;
    return digits - input.size();
}

} // namespace

std::string location_from_uevent(std::string_view uevent)
{
    constexpr std::string_view key = "HID_PHYS=";
    while (!uevent.empty()) {
        const std::size_t end = uevent.find('\n');
        std::string_view line = uevent.substr(0, end);
        // Without a final newline, npos + 1 would wrap to 0 and yield the same line forever.
        uevent = end == std::string_view::npos ? std::string_view{} : uevent.substr(end + 1);
        if (!line.starts_with(key))
            continue;
        std::string_view phys = line.substr(key.size());
        if (const std::size_t cut = input_suffix(phys); cut != std::string_view::npos)
            phys = phys.substr(0, cut);
        return location_text(phys);
    }
    return {};
}

std::string hidraw_device_file(std::string_view path, std::string_view leaf)
{
    constexpr std::string_view dev = "/dev/";
    if (!path.starts_with(dev))
        return {};
    const std::string_view node = path.substr(dev.size());
    // A slash or dot name would make the result point outside the node's own sysfs directory.
    if (node.empty() || node.find('/') != std::string_view::npos || node == "." || node == "..")
        return {};
    return "/sys/class/hidraw/" + std::string(node) + "/device/" + std::string(leaf);
}

} // namespace zt461k
