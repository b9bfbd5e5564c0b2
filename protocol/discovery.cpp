/*
 * Finds the dongle's update interface among those listed for a PID and VID, and opens it for the
 * session. open_usb_device tries the interfaces in listed order and reports each outcome to an
 * interface_choice, which decides whether to stop and remembers why others were passed over. The
 * opened device, its output reports and its location end up in the session's dev.
 */
#include "discovery.h"

#include "ota_session.h"

#include <exception>
#include <string>

namespace zt461k {

namespace {

// HID extended usage of usage page 0x00, usage 0x3F.
constexpr std::uint32_t target_usage = (0x00u << 16) | 0x3Fu;

} // namespace

bool is_update_interface(std::span<const std::uint8_t> output_reports)
{
    // Exactly two output reports mark the update interface; one or three do not.
    return output_reports.size() == 2;
}

interface_choice::verdict interface_choice::opened(std::span<const std::uint8_t> output_reports)
{
    if (!is_update_interface(output_reports))
        return verdict::not_update;
    if (made())
        return verdict::too_late;
    selected_ = true;
    return verdict::selected;
}

interface_choice::verdict interface_choice::refused(std::exception_ptr refusal, const std::string& node)
{
    // Only the first refusal before a choice is kept, together with its node.
    if (!made() && !first_refusal_) {
        first_refusal_ = std::move(refusal);
        first_refused_node_ = node;
    }
    return verdict::passed_over;
}

interface_choice::verdict interface_choice::gone()
{
    met_gone_ = met_gone_ || !made();
    return verdict::passed_over;
}

interface_choice::verdict interface_choice::failed()
{
    if (made())
        return verdict::too_late;
    ended_ = true;
    return verdict::ends_choice;
}

std::vector<hid_interface_info> interfaces_at(hid_port& port, std::uint64_t pid, std::uint64_t vid,
                                              const std::string& location)
{
    // enumerate_ids takes the VID first, this function the PID; both are plain integers here, so
    // the compiler would not notice a swap.
    std::vector<hid_interface_info> found = enumerate_ids(port, vid, pid);
    if (!location.empty())
        std::erase_if(found, [&location](const hid_interface_info& info) { return info.location != location; });
    return found;
}

std::vector<hid_interface_info> interfaces_here(const ota_session& s, std::uint64_t pid, std::uint64_t vid)
{
    return interfaces_at(s.port, pid, vid, s.location);
}

// Returns 0 with the device open and its input connected, or -1 after printing why. When nothing
// was selected and an interface had refused to open, that refusal is thrown instead.
int open_usb_device(ota_session& s, std::uint64_t pid, std::uint64_t vid)
{
    const std::vector<hid_interface_info> found = interfaces_here(s, pid, vid);
    if (found.empty()) {
        s.out.line("Device no found");
        return -1;
    }

    s.dev.close();
    interface_choice choice;
    for (const auto& info : found) {
        try {
            s.dev.device = s.port.open(info);
        } catch (const hid_open_refused&) {
            choice.refused(std::current_exception(), info.path);
            continue;
        } catch (const hid_node_gone&) {
            choice.gone();
            continue;
        }
        s.dev.report = s.dev.device->output_reports();
        s.dev.location = info.location;
        if (choice.opened(s.dev.report) == interface_choice::verdict::selected)
            break;
        // Closing each interface that was not selected lets is_open() after the loop mean that one
        // was.
        s.dev.close();
    }
    if (!s.dev.is_open()) {
        // A refused interface may have been the update interface: the refusal
        // says more than that none was found.
        if (choice.first_refusal())
            std::rethrow_exception(choice.first_refusal());
        // Gone as it was opened: the dongle is restarting, or was pulled.
        s.out.line(choice.met_gone() ? "Device no found" : "Cannot find correct device");
        return -1;
    }

    // The callback holds references to the session's rx and out, so both must outlive its use by
    // the device.
    s.dev.device->set_input_callback(
        [&rx = s.rx, &out = s.out](std::span<const std::uint8_t> data) { sample_handler(rx, out, data); });
    s.rx.fetch_from(s.dev.device->input_source());
    // Prints the constant 63 (0x3F), not a value read from the device.
    s.out.line(std::to_string(target_usage));

    s.dev.report = s.dev.device->output_reports();
    if (s.dev.report.empty()) {
        s.out.line("Cannot find out report on device");
        s.out.line("Please unplug the device and plug again");
        return -1;
    }
    return 0;
}

} // namespace zt461k
