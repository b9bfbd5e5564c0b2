// What one dongle's update is told: the image, the dongle's normal IDs and
// where to find it. The command line fills these in.
#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace zt461k {

// Held exactly as typed (or as the default) until they are used.
struct update_options {
    std::string ota_file = "C:/Users/kilda/APP_QD5874Dongle_V010f_ota.bin";
    std::string usb_pid = "0x2f3";
    std::string usb_vid = "0x145f";
    bool wait = false;  // wait for a dongle to be attached before the update
    std::string port{}; // only the dongle plugged in at this location; empty: wherever it is
    std::optional<std::chrono::milliseconds> timeout{}; // a dongle's update ends after this long; none: no limit
};

} // namespace zt461k
