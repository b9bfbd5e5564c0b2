// Where the attached dongles are plugged in, in either mode: what tells two
// dongles apart, since every bootloader carries the same IDs and no serial
// number can be relied on.
#pragma once

#include "update_sequence.h"

#include <string>
#include <string_view>
#include <vector>

namespace zt461k {

class hid_port;

struct dongle_places {
    // Distinct locations, application mode first, each in enumeration order.
    std::vector<std::string> locations;
    // Some interface came without a location (the platform gives none).
    bool unknown = false;
    bool any() const { return unknown || !locations.empty(); }
};

// Lists the interfaces under the dongle's normal IDs and the bootloader's.
// An interface whose location is unknown counts in `unknown` alone.
dongle_places attached_places(hid_port& port, const usb_ids& ids);

// "Several dongles are attached, at A, B: choose one with --port LOCATION, or
// update them all with --all"
std::string several_dongles_line(const std::vector<std::string>& locations);

// "VID 0x145f, PID 0x2f3, or in its bootloader VID 0x3206, PID 0x1"
std::string ids_text(const usb_ids& ids);

// "No dongle is attached (" ids_text ")"
std::string no_dongle_line(const usb_ids& ids);

// The end of a search for one dongle that found none: where it looked, and
// where to look next.
std::string not_found_line(const usb_ids& ids, const std::string& location);

// A second tool on a port that is being updated.
std::string busy_line(std::string_view program, const std::string& location);

// Why --all updates none where locations are unknown.
std::string cannot_tell_apart_line();

} // namespace zt461k
