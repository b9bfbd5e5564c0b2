#include "update_sequence.h"

#include "access_advice.h"
#include "discovery.h"
#include "dongle_claim.h"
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

constexpr int bootloader_attempts_after_first = 30;
constexpr auto attach_poll_interval = 200ms;
// A dongle caught half enumerated (its update interface not there yet) fails
// before anything is written to it: a run that waited for it tries it this
// often in all.
constexpr int attempts_after_a_wait = 3;
// USB IDs are 16 bits wide: no device carries a larger one.
constexpr std::uint64_t largest_usb_id = 0xffff;

bool attached(const ota_session& s, std::uint64_t pid, std::uint64_t vid)
{
    return !interfaces_here(s, pid, vid).empty();
}

// What is attached where the session looks, in both modes, as enumeration
// names it; empty when nothing is.
std::string attached_here(const ota_session& s, std::uint64_t pid, std::uint64_t vid)
{
    std::string seen;
    for (const auto& info : interfaces_here(s, pid, vid))
        seen += info.path + ' ' + info.location + '\n';
    for (const auto& info : interfaces_here(s, APP_OTA_BOOT_PID, APP_OTA_BOOT_VID))
        seen += "boot " + info.path + ' ' + info.location + '\n';
    return seen;
}

// Polls until a dongle is attached where the session looks and whole: what
// is attached the same at two polls in a row, as --all --wait takes a dongle,
// since one still being enumerated may not show its update interface yet.
void wait_for_whole_dongle(ota_session& s, std::uint64_t pid, std::uint64_t vid)
{
    std::string before;
    for (;;) {
        const std::string now = attached_here(s, pid, vid);
        if (!now.empty() && now == before)
            return;
        before = now;
        s.sleep.sleep_for(attach_poll_interval);
    }
}

// The dongle this run is about to write to becomes its own: the one location
// where dongles are attached, unless the session has one, and its lock.
// None, or the line that refuses the run.
std::optional<std::string> take_dongle(ota_session& s, const usb_ids& ids, dongle_claim& claim)
{
    if (s.location.empty()) {
        location_choice choice = choose_location(s.port, ids);
        if (choice.refusal)
            return choice.refusal;
        s.location = std::move(choice.location);
    }
    return claim.take(s.location);
}

struct id_reading {
    std::optional<usb_ids> ids;
    std::string problem; // the line that says why there are none
};

id_reading read_ids(const update_options& config)
{
    const auto read = [](std::string_view name, const std::string& text, std::string& problem) {
        const auto value = parse_hex_id(text);
        if (!value)
            problem = "Invalid USB " + std::string(name) + ", not a hexadecimal number: " + escape_controls(text);
        else if (*value > largest_usb_id)
            problem = "Invalid USB " + std::string(name) + ", above 0xffff: " + escape_controls(text);
        else
            return value;
        return std::optional<std::uint64_t>();
    };
    id_reading r;
    const auto pid = read("PID", config.usb_pid, r.problem);
    if (!pid)
        return r;
    const auto vid = read("VID", config.usb_vid, r.problem);
    if (vid)
        r.ids = usb_ids{static_cast<std::uint16_t>(*vid), static_cast<std::uint16_t>(*pid)};
    return r;
}

// A dongle opened where the run did not know its location: from now on the
// run follows that location, and claims it before writing. False, with the
// device closed and the line said, when the claim is refused.
bool follow_opened(ota_session& s, dongle_claim& claim)
{
    if (!s.location.empty() || s.dev.location.empty())
        return true;
    s.location = s.dev.location;
    if (const auto refusal = claim.take(s.location)) {
        s.dev.close();
        s.out.line(*refusal);
        return false;
    }
    return true;
}

void reached(ota_session& s, update_stage stage)
{
    if (s.progress != nullptr)
        s.progress->stage_reached(stage);
}

// How the application phase ended: the bootloader phase follows the first two.
enum class application_end { switched, not_found, stop };

// Finds the dongle under its normal IDs, checks it and switches it into its
// bootloader.
application_end run_application_phase(ota_session& s, std::uint64_t pid, std::uint64_t vid, bool image_usable,
                                      dongle_claim& claim)
{
    if (open_usb_device(s, pid, vid) != 0)
        return application_end::not_found; // it may be in update mode already
    if (!follow_opened(s, claim))
        return application_end::stop;
    reached(s, update_stage::identity);
    if (check_device(s, image_usable) != 0)
        return application_end::stop;
    reached(s, update_stage::switching);
    send_device_rst(s);
    s.dev.close();
    s.sleep.sleep_for(2s);
    return application_end::switched;
}

// Polls for the bootloader, checks it, announces the image and serves it. A
// search that finds none ends with `none_found`, when given.
int run_bootloader_phase(ota_session& s, bool image_usable, dongle_claim& claim,
                         const std::optional<std::string>& none_found)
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
            if (refused)
                s.out.line(*refused);
            else if (none_found)
                s.out.line(*none_found);
            return 1;
        }
    }
    if (!follow_opened(s, claim))
        return 1;
    reached(s, update_stage::bootloader);
    if (check_device(s, image_usable) != 0)
        return 1;
    if (send_image_info(s) != 0)
        return 1;
    return wait_data_req(s);
}

// Both phases, on the dongle the session has taken.
int run_phases(ota_session& s, const usb_ids& ids, bool image_usable, dongle_claim& claim)
{
    const application_end application = run_application_phase(s, ids.product_id, ids.vendor_id, image_usable, claim);
    if (application == application_end::stop)
        return 1;
    // A search that found no dongle in either mode says where it looked.
    const bool nothing_yet = application == application_end::not_found;
    return run_bootloader_phase(s, image_usable, claim,
                                nothing_yet ? std::optional(not_found_line(ids, s.location)) : std::nullopt);
}

} // namespace

std::optional<usb_ids> read_usb_ids(const update_options& config, line_writer& out)
{
    id_reading r = read_ids(config);
    if (!r.ids)
        out.line(r.problem);
    return r.ids;
}

void wait_for_dongle(ota_session& s, const usb_ids& ids)
{
    s.out.line("Waiting for a dongle (" + ids_text(ids) + "); Ctrl-C to stop");
    wait_for_whole_dongle(s, ids.product_id, ids.vendor_id);
}

int check_device(ota_session& s, bool image_usable)
{
    const identity_check identity = read_device_info(s);
    if (identity != identity_check::unanswered) {
        if (!image_usable)
            s.out.line("Ota file not usable: nothing is written to the device");
        else if (identity == identity_check::matches_image)
            return 0;
        else
            s.out.line("ota file pid/vid != device pid/vid");
    }
    s.out.line("read_device_info fail");
    return -1;
}

int run_update(ota_session& s, const update_options& config, const image_reader& read_image, dongle_claim& claim,
               const std::function<void()>& arrived)
{
    // A run that finds its dongle at once takes it before it says anything;
    // one that waits, once the dongle has come.
    // IDs that no dongle carries take no lock: the run ends at their line,
    // whoever else is at work.
    const std::optional<usb_ids> given = read_ids(config).ids;
    if (!config.wait && given) {
        if (const auto refusal = take_dongle(s, *given, claim)) {
            s.out.line(*refusal);
            return 1;
        }
    }

    s.out.line("Search OTA device");
    const bool image_usable = load_ota_image(s.image, path_from_utf8(config.ota_file), s.out, read_image);

    const auto ids = read_usb_ids(config, s.out);
    if (!ids)
        return 1;

    if (!config.wait)
        return run_phases(s, *ids, image_usable, claim);

    // No dongle could ever be written to: waiting for one only hides it.
    if (!image_usable)
        return 1;
    wait_for_dongle(s, *ids);
    for (int attempt = 1;; ++attempt) {
        if (arrived)
            arrived();
        if (const auto refusal = take_dongle(s, *ids, claim)) {
            s.out.line(*refusal);
            return 1;
        }
        const int status = run_phases(s, *ids, image_usable, claim);
        if (status == 0 || s.dev.writes > 0 || attempt == attempts_after_a_wait)
            return status;
        // Tried again only where it still is: one that was pulled is not waited for.
        if (!attached(s, ids->product_id, ids->vendor_id) && !attached(s, APP_OTA_BOOT_PID, APP_OTA_BOOT_VID))
            return status;
        s.out.line("Trying again, as nothing was written to the dongle: attempt " + std::to_string(attempt + 1) +
                   " of " + std::to_string(attempts_after_a_wait));
        wait_for_whole_dongle(s, ids->product_id, ids->vendor_id);
    }
}

} // namespace zt461k
