#include "device_list.h"

#include "discovery.h"
#include "escape_controls.h"
#include "hex_form.h"
#include "hid_port.h"
#include "line_writer.h"
#include "ota_constants.h"

#include <string>
#include <utility>
#include <vector>

namespace zt461k {

namespace {

// Lists one mode's interfaces; returns how many there are.
std::size_t list_mode(hid_port& port, line_writer& out, std::string_view mode, std::uint64_t pid, std::uint64_t vid,
                      const std::string& only_at)
{
    std::string heading = std::string(mode) + " mode (VID " + hex_form(vid) + ", PID " + hex_form(pid) + ")";
    if (!only_at.empty())
        heading += " at " + escape_controls(only_at);
    std::vector<hid_interface_info> found = enumerate_ids(port, vid, pid);
    if (!only_at.empty())
        std::erase_if(found, [&only_at](const hid_interface_info& info) { return info.location != only_at; });
    if (found.empty()) {
        out.line(heading + ": none attached");
        return 0;
    }

    out.line(heading + ":");
    // An update takes one interface per dongle, and a dongle is known by its
    // location: the choice is made per location, in enumeration order.
    struct choice {
        bool selected = false;
        bool stopped = false; // an update would have ended at an interface it cannot open
        std::string first_refused;
    };
    std::vector<std::pair<std::string, choice>> places;
    const auto place_of = [&places](const std::string& location) -> choice& {
        for (auto& [where, c] : places)
            if (where == location)
                return c;
        return places.emplace_back(location, choice{}).second;
    };
    for (const hid_interface_info& info : found) {
        choice& c = place_of(info.location);
        std::string text = "  " + escape_controls(info.path);
        if (info.interface_number >= 0)
            text += "  interface " + std::to_string(info.interface_number);
        text += info.location.empty() ? "  location unknown" : "  at " + escape_controls(info.location);
        std::vector<std::uint8_t> reports;
        try {
            reports = port.open(info)->output_reports();
        } catch (const hid_open_refused& e) {
            out.line(text + "  refused by the system: " + escape_controls(e.reason()) +
                     "  (not used: an update passes over it)");
            if (c.first_refused.empty())
                c.first_refused = escape_controls(info.path);
            continue;
        } catch (const hid_error& e) {
            out.line(text + "  cannot be opened: " + escape_controls(e.what()));
            c.stopped = c.stopped || !c.selected;
            continue;
        }
        text += "  output reports";
        if (reports.empty())
            text += " none";
        for (const std::uint8_t id : reports) {
            text += ' ';
            text += hex_form(id);
        }

        if (!is_update_interface(reports))
            text += "  (not used: " + std::to_string(reports.size()) + " output report" +
                    (reports.size() == 1 ? "" : "s") + ", an update needs exactly 2)";
        else if (c.selected || c.stopped)
            text += std::string("  (not used: ") +
                    (c.selected ? "an update takes the first such interface)" : "an update stops at the one before)");
        else
            text += "  <- an update selects this interface";
        c.selected = c.selected || (is_update_interface(reports) && !c.stopped);
        out.line(text);
    }
    for (const auto& [where, c] : places) {
        std::string none = "  an update selects none of them";
        if (places.size() > 1)
            none += where.empty() ? " where the location is unknown" : " at " + escape_controls(where);
        if (!c.selected && !c.stopped && !c.first_refused.empty())
            out.line(none + ": it ends at the refusal of " + c.first_refused);
        else if (!c.selected && !c.stopped)
            out.line(none + ": no interface declares exactly 2 output reports");
    }
    return found.size();
}

} // namespace

int list_dongles(hid_port& port, line_writer& out, std::uint64_t pid, std::uint64_t vid, const std::string& only_at)
{
    std::size_t listed = list_mode(port, out, "application", pid, vid, only_at);
    listed += list_mode(port, out, "bootloader", APP_OTA_BOOT_PID, APP_OTA_BOOT_VID, only_at);
    return listed > 0 ? 0 : 1;
}

} // namespace zt461k
