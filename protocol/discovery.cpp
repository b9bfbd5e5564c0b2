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
    return output_reports.size() == 2;
}

std::vector<hid_interface_info> interfaces_here(const ota_session& s, std::uint64_t pid, std::uint64_t vid)
{
    std::vector<hid_interface_info> found = enumerate_ids(s.port, vid, pid);
    if (!s.location.empty())
        std::erase_if(found, [&s](const hid_interface_info& info) { return info.location != s.location; });
    return found;
}

int open_usb_device(ota_session& s, std::uint64_t pid, std::uint64_t vid)
{
    const std::vector<hid_interface_info> found = interfaces_here(s, pid, vid);
    if (found.empty()) {
        s.out.line("Device no found");
        return -1;
    }

    s.dev.close();
    std::exception_ptr first_refusal;
    for (const auto& info : found) {
        try {
            s.dev.device = s.port.open(info);
        } catch (const hid_open_refused&) {
            // What cannot be opened for writing cannot take the update.
            if (!first_refusal)
                first_refusal = std::current_exception();
            continue;
        }
        s.dev.report = s.dev.device->output_reports();
        s.dev.location = info.location;
        if (is_update_interface(s.dev.report))
            break;
        s.dev.close();
    }
    if (!s.dev.is_open()) {
        // A refused interface may have been the update interface: the refusal
        // says more than that none was found.
        if (first_refusal)
            std::rethrow_exception(first_refusal);
        s.out.line("Cannot find correct device");
        return -1;
    }

    s.dev.device->set_input_callback(
        [&rx = s.rx, &out = s.out](std::span<const std::uint8_t> data) { sample_handler(rx, out, data); });
    s.rx.fetch_from(s.dev.device->input_source());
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
