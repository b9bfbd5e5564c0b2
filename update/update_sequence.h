// The update from start to end: the application phase, then the bootloader
// phase. Runs on the calling thread; returns the tool's exit status.
#pragma once

#include "dongle_places.h"
#include "image_file.h"
#include "update_options.h"

#include <functional>
#include <optional>

namespace zt461k {

class dongle_claim;
class line_writer;
struct ota_session;

// The dongle's normal IDs from the options; none, after a line that says
// which of them is not hexadecimal or above 0xffff.
std::optional<usb_ids> read_usb_ids(const update_options& config, line_writer& out);

// Loads the image named by the options into the session, then runs the
// update. Before its first write to a dongle the update claims it: at the
// start, after a wait, and when it opens a dongle whose location it did not
// know; a refused claim ends it with the claim's line. Without a location
// (the session's), the update takes the one location where dongles are
// attached, and none when several are. `arrived` is called once a dongle it
// waited for has come. After a wait, an update that failed before anything
// was written to the dongle (caught half enumerated) is tried again while the
// dongle is there, up to three times in all, each after the dongle is whole
// again, and `arrived` is called again. Exit statuses: 0 only after the bootloader reported
// success; 1 for every other end (an error status, a failed identity check,
// an image that did not load, no bootloader, the image refused or
// unanswered, an ID that is not hexadecimal or wider than 16 bits, a refused
// claim).
int run_update(ota_session& session, const update_options& config, const image_reader& read_image, dongle_claim& claim,
               const std::function<void()>& arrived = {});

// The identity check: 0 when the dongle answers with the image's IDs and the
// image loaded whole; -1 after "read_device_info fail" otherwise. An image that
// did not load whole is never switched to or sent, whatever IDs were read
// before its load failed, but the dongle is still asked who it is.
int check_device(ota_session& session, bool image_usable);

// Polls both modes' IDs, after one line that says so, until a dongle is
// attached in either and whole: its interfaces the same at two polls in a
// row, as --all --wait takes a dongle. There is no time limit (Ctrl-C ends
// the tool).
void wait_for_dongle(ota_session& session, const usb_ids& ids);

} // namespace zt461k
