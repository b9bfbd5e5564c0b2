/*
 * Runs one update as a chain of steps that share the ota_session: load the image, read the IDs,
 * optionally wait for a dongle, then the application phase and the bootloader phase. The
 * application phase only has to switch the dongle over; when it finds none, the bootloader phase
 * still runs, since the dongle may be there already. check_device stands before both the switch
 * and the transfer, so an unusable image or a wrong identity stops either. Failures are told
 * through s.out and become exit status 1.
 */
#include "update_sequence.h"

#include "access_advice.h"
#include "discovery.h"
#include "dongle_places.h"
#include "escape_controls.h"
#include "hex_form.h"
#include "hid_port.h"
#include "identify.h"
#include "image_transfer.h"
#include "ota_session.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zt461k {

namespace {

using namespace std::chrono_literals;

// With the first attempt this makes 31, with a 100 ms sleep after each failed one, so the search
// lasts at least 3.1 seconds.
constexpr int bootloader_attempts_after_first = 30;
constexpr auto attach_poll_interval = 200ms;
// USB IDs are 16 bits wide: no device carries a larger one.
constexpr std::uint64_t largest_usb_id = 0xffff;

bool attached(const ota_session& s, std::uint64_t pid, std::uint64_t vid)
{
    return !interfaces_here(s, pid, vid).empty();
}

} // namespace

std::optional<usb_ids> read_usb_ids(const settings& config, line_writer& out)
{
    const auto read = [&out](std::string_view name, const std::string& text) -> std::optional<std::uint64_t> {
        const auto value = parse_hex_id(text);
        if (!value)
            out.line("Invalid USB " + std::string(name) + ", not a hexadecimal number: " + escape_controls(text));
        else if (*value > largest_usb_id)
            out.line("Invalid USB " + std::string(name) + ", above 0xffff: " + escape_controls(text));
        else
            return value;
        return std::nullopt;
    };
    const auto pid = read("PID", config.usb_pid);
    // The PID is judged first, and a bad one ends the reading, so two bad IDs still give one line.
    if (!pid)
        return std::nullopt;
    const auto vid = read("VID", config.usb_vid);
    if (!vid)
        return std::nullopt;
    return usb_ids{*pid, *vid};
}

void wait_for_dongle(ota_session& s, std::uint64_t pid, std::uint64_t vid)
{
    s.out.line("Waiting for a dongle (VID " + hex_form(vid) + ", PID " + hex_form(pid) + ", or in its bootloader VID " +
               hex_form(APP_OTA_BOOT_VID) + ", PID " + hex_form(APP_OTA_BOOT_PID) + "); Ctrl-C to stop");
    while (!attached(s, pid, vid) && !attached(s, APP_OTA_BOOT_PID, APP_OTA_BOOT_VID))
        s.sleep.sleep_for(attach_poll_interval);
}

int check_device(ota_session& s, bool image_usable)
{
    const device_identity identity = read_device_info(s);
    if (identity != device_identity::unanswered) {
        // Tested before the identity, because a match with an image that did not load whole must
        // not count as success.
        if (!image_usable)
            s.out.line("Ota file not usable: nothing is written to the device");
        else if (identity == device_identity::matches_image)
            return 0;
        else
            s.out.line("ota file pid/vid != device pid/vid");
    }
    // Reached by each failure: an unanswered request prints this line alone, the other two print
    // their own reason first.
    s.out.line("read_device_info fail");
    return -1;
}

application_end run_application_phase(ota_session& s, std::uint64_t pid, std::uint64_t vid, bool image_usable)
{
    // A hid_open_refused thrown here is not caught, unlike in the bootloader phase, and goes on to
    // the caller.
    if (open_usb_device(s, pid, vid) != 0)
        return application_end::not_found; // it may be in update mode already
    if (check_device(s, image_usable) != 0)
        return application_end::stop;
    // The order matters: the reset needs the open device, the handle is then closed because the
    // dongle leaves the bus under these IDs, and the pause gives it time to come back as a
    // bootloader.
    send_device_rst(s);
    s.dev.close();
    s.sleep.sleep_for(2s);
    return application_end::switched;
}

int run_bootloader_phase(ota_session& s, bool image_usable, const std::optional<std::string>& none_found)
{
    int wait_bootloader = 0;
    std::optional<std::string> refused; // the line for the last refusal that left nothing selected
    for (;;) {
        try {
            if (open_usb_device(s, APP_OTA_BOOT_PID, APP_OTA_BOOT_VID) == 0)
                break;
        } catch (const hid_open_refused& e) {
            // A node that has just appeared is root's until udev applies its
            // rule: a failed attempt like any other.
            s.out.line(refusal_retry_line(e));
            refused = refusal_line(e);
        }
        s.sleep.sleep_for(100ms);
        if (++wait_bootloader > bootloader_attempts_after_first) {
            // A refusal says more than an empty search, so it goes first. With neither text given,
            // the phase ends without a line of its own.
            if (refused)
                s.out.line(*refused);
            else if (none_found)
                s.out.line(*none_found);
            return 1;
        }
    }
    if (check_device(s, image_usable) != 0)
        return 1;
    // The data requests are served only once the image information has been accepted; the result
    // of wait_data_req becomes the exit status.
    if (send_image_info(s) != 0)
        return 1;
    return wait_data_req(s);
}

int run_update(ota_session& s, const settings& config, const image_reader& read_image)
{
    s.out.line("Search OTA device");
    // A failed load does not end the run here: without config.wait the dongle is still searched
    // for and asked for its identity before check_device refuses.
    const bool image_usable = load_ota_image(s.image, path_from_utf8(config.ota_file), s.out, read_image);

    const auto ids = read_usb_ids(config, s.out);
    if (!ids)
        return 1;

    if (config.wait) {
        // No dongle could ever be written to: waiting for one only hides it.
        if (!image_usable)
            return 1;
        wait_for_dongle(s, ids->pid, ids->vid);
        // With no location given, the dongle must be the only one attached. Two or more end the
        // run, exactly one becomes the session's location, and unknown places leave the location
        // empty and the run going.
        if (s.location.empty()) {
            const dongle_places places = attached_places(s.port, *ids);
            if (!places.unknown && places.locations.size() > 1) {
                s.out.line(several_dongles_line(places.locations));
                return 1;
            }
            if (!places.unknown && places.locations.size() == 1)
                s.location = places.locations.front();
        }
    }
    const application_end application = run_application_phase(s, ids->pid, ids->vid, image_usable);
    if (application == application_end::stop)
        return 1;
    // A search that found no dongle in either mode says where it looked.
    const bool nothing_yet = application == application_end::not_found;
    // The line is passed on only if the first phase found nothing; after a switch, a bootloader
    // that never appears ends the run without it.
    return run_bootloader_phase(s, image_usable,
                                nothing_yet ? std::optional(not_found_line(*ids, s.location)) : std::nullopt);
}

} // namespace zt461k
