// The update from start to end: the application phase, then the bootloader
// phase. Runs on the calling thread; returns the tool's exit status.
#pragma once

#include "command_line.h"
#include "image_file.h"

#include <optional>
#include <string>

namespace zt461k {

class line_writer;
struct ota_session;

struct usb_ids {
    std::uint64_t pid = 0;
    std::uint64_t vid = 0;
};

// The dongle's normal IDs from the settings; none, after a line that says
// which of them is not hexadecimal or above 0xffff.
std::optional<usb_ids> read_usb_ids(const settings& config, line_writer& out);

// Loads the image named by the settings into the session, then runs the
// update. Exit statuses: 0 only after the bootloader reported success; 1 for
// every other end (an error status, a failed identity check, an image that did
// not load, no bootloader, the image refused or unanswered, an ID that is not
// hexadecimal or wider than 16 bits).
int run_update(ota_session& session, const settings& config, const image_reader& read_image = read_image_file);

// The identity check: 0 when the dongle answers with the image's IDs and the
// image loaded whole; -1 after "read_device_info fail" otherwise. An image that
// did not load whole is never switched to or sent, whatever IDs were read
// before its load failed, but the dongle is still asked who it is.
int check_device(ota_session& session, bool image_usable);

// Polls both modes' IDs until a dongle is attached in either, after one line
// that says so; there is no time limit (Ctrl-C ends the tool).
void wait_for_dongle(ota_session& session, std::uint64_t pid, std::uint64_t vid);

// How the application phase ended: the bootloader phase follows the first two.
enum class application_end { switched, not_found, stop };

// Finds the dongle under its normal IDs, checks it and switches it into its
// bootloader.
application_end run_application_phase(ota_session& session, std::uint64_t pid, std::uint64_t vid, bool image_usable);

// Polls for the bootloader, checks it, announces the image and serves it. A
// search that finds none ends with `none_found`, when given.
int run_bootloader_phase(ota_session& session, bool image_usable,
                         const std::optional<std::string>& none_found = std::nullopt);

} // namespace zt461k
