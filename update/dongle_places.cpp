/*
 * Finds out where dongles are plugged in and which one a run may take. The interfaces under the
 * normal IDs and the bootloader's are gathered into one set of places, and choose_location decides
 * on that set. Interfaces are opened only when some came without a location, to count the dongles
 * behind them. The remaining functions word the refusals and search results.
 */
#include "dongle_places.h"

#include "discovery.h"
#include "escape_controls.h"
#include "hex_form.h"
#include "hid_port.h"
#include "ota_constants.h"

#include <algorithm>

namespace zt461k {

namespace {

void add_places(dongle_places& places, const std::vector<hid_interface_info>& found)
{
    for (const hid_interface_info& info : found) {
        // Tested before the empty location below, so that a pending one does not set `unknown`.
        if (info.location_pending)
            continue;
        if (info.location.empty()) {
            places.unknown = true;
            continue;
        }
        // A dongle with several interfaces gives its location several times; the search keeps the
        // first and with it the order.
        if (std::find(places.locations.begin(), places.locations.end(), info.location) == places.locations.end())
            places.locations.push_back(info.location);
        // The paths are joined into one string, so an interface that comes, goes or changes its
        // path makes the string differ.
        places.interfaces[info.location] += info.path + '\n';
    }
}

// How many dongles the interfaces without a location show at the least, in
// one mode: each dongle has one update interface there (an update passes over
// those it cannot open), and the update interfaces of one dongle differ in
// their interface numbers.
std::size_t unplaced_dongles_in(hid_port& port, std::uint64_t pid, std::uint64_t vid)
{
    std::size_t unnumbered = 0;
    std::map<int, std::size_t> numbered;
    // This function takes the product ID before the vendor ID and enumerate_ids the reverse. Both
    // are plain integers, so a mix-up would still compile.
    for (const hid_interface_info& info : enumerate_ids(port, vid, pid)) {
        if (!info.location.empty() || info.location_pending)
            continue;
        try {
            // The opened interface is held only for this test. A hid_error from opening it or from
            // the query leaves it uncounted.
            if (!is_update_interface(port.open(info)->output_reports()))
                continue;
        } catch (const hid_error&) {
            continue;
        }
        if (info.interface_number < 0)
            ++unnumbered;
        else
            ++numbered[info.interface_number];
    }
    // Two interfaces with the same number must belong to two dongles, while different numbers may
    // share one. Numbers 0, 1 and 0 thus show at least two dongles, and an interface without a
    // number adds one more.
    std::size_t most = 0;
    for (const auto& [number, count] : numbered)
        most = std::max(most, count);
    return unnumbered + most;
}

} // namespace

dongle_places attached_places(hid_port& port, const usb_ids& ids)
{
    dongle_places places;
    add_places(places, enumerate_ids(port, ids.vendor_id, ids.product_id));
    add_places(places, enumerate_ids(port, APP_OTA_BOOT_VID, APP_OTA_BOOT_PID));
    return places;
}

location_choice choose_location(hid_port& port, const usb_ids& ids)
{
    const dongle_places places = attached_places(port, ids);
    location_choice choice;
    // A dongle in either mode is one dongle: its bootloader beside it is another's.
    const std::size_t unplaced = places.unknown ? unplaced_dongles_in(port, ids.product_id, ids.vendor_id) +
                                                      unplaced_dongles_in(port, APP_OTA_BOOT_PID, APP_OTA_BOOT_VID)
                                                : 0;
    // One dongle without a location beside one with a location already makes two, and the run is
    // refused. One alone gives an empty choice: neither location nor refusal. When `unknown` is
    // set but nothing could be counted, the known locations decide.
    if (unplaced > 0 && unplaced + places.locations.size() > 1)
        choice.refusal = several_unplaced_line();
    else if (unplaced > 0)
        return choice;
    else if (places.locations.size() > 1)
        choice.refusal = several_dongles_line(places.locations);
    else if (places.locations.size() == 1)
        choice.location = places.locations.front();
    return choice;
}

std::string several_dongles_line(const std::vector<std::string>& locations)
{
    std::string line = "Several dongles are attached, at ";
    for (std::size_t i = 0; i < locations.size(); ++i)
        line += (i == 0 ? "" : ", ") + escape_controls(locations[i]);
    return line + ": choose one with --port LOCATION, or update them all with --all";
}

std::string several_unplaced_line()
{
    return "Several dongles are attached, and the system does not say where they are plugged in: there, the tool "
           "updates one dongle at a time, with no other attached";
}

std::string ids_text(const usb_ids& ids)
{
    return "VID " + hex_form(ids.vendor_id) + ", PID " + hex_form(ids.product_id) + ", or in its bootloader VID " +
           hex_form(APP_OTA_BOOT_VID) + ", PID " + hex_form(APP_OTA_BOOT_PID);
}

std::string no_dongle_line(const usb_ids& ids)
{
    return "No dongle is attached (" + ids_text(ids) + ")";
}

std::string not_found_line(const usb_ids& ids, const std::string& location)
{
    // An empty location means that the search was not tied to one place, so the line names none.
    if (location.empty())
        return "No dongle to update was found (" + ids_text(ids) + "); --list shows what is attached";
    return "No dongle to update was found at " + escape_controls(location) + " (" + ids_text(ids) +
           "); --list shows what is attached, and where";
}

std::string cannot_tell_apart_line()
{
    return "Cannot tell the dongles apart: the system does not say where they are plugged in; update them one at a "
           "time without --all";
}

} // namespace zt461k
