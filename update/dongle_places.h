// Where the attached dongles are plugged in, in either mode: what tells two
// dongles apart, since every bootloader carries the same IDs and no serial
// number can be relied on.
#pragma once

#include "usb_ids.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zt461k {

class hid_port;

struct dongle_places {
    // Distinct locations, application mode first, each in enumeration order.
    std::vector<std::string> locations;
    // The interfaces at each location, both modes, as enumeration names
    // them: a dongle still being enumerated shows a set that changes.
    std::map<std::string, std::string> interfaces;
    // Some interface came without a location, where the platform gives none.
    bool unknown = false;
    bool any() const { return unknown || !locations.empty(); }
};

// Lists the interfaces under the dongle's normal IDs and the bootloader's.
// An interface whose location could not be read on this enumeration (one
// that vanished as it was listed) is left for the next; one for which the
// platform gives no location counts in `unknown` alone.
dongle_places attached_places(hid_port& port, const usb_ids& ids);

// Which dongle a run without --port takes: the one location where dongles
// are attached. No location where none is attached or where the one dongle's
// cannot be known; the line that refuses the run where several are attached,
// with locations or without. Interfaces without a location are opened (and
// closed again) to count the dongles behind them: one for each interface an
// update could take, except that one dongle's such interfaces differ in their
// numbers; and one in each mode are two.
struct location_choice {
    std::string location;
    std::optional<std::string> refusal;
};
location_choice choose_location(hid_port& port, const usb_ids& ids);

// "Several dongles are attached, at A, B: choose one with --port LOCATION, or
// update them all with --all"
std::string several_dongles_line(const std::vector<std::string>& locations);

// "VID 0x145f, PID 0x2f3, or in its bootloader VID 0x3206, PID 0x1"
std::string ids_text(const usb_ids& ids);

// The refusal where several dongles are attached and some of them have no
// location: one at a time is the rule there.
std::string several_unplaced_line();

// "No dongle is attached (" ids_text ")"
std::string no_dongle_line(const usb_ids& ids);

// The end of a search for one dongle that found none: where it looked, and
// where to look next.
std::string not_found_line(const usb_ids& ids, const std::string& location);

// Why --all updates none where locations are unknown.
std::string cannot_tell_apart_line();

} // namespace zt461k
