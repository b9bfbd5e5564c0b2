/*
 * Prints what is attached under the application IDs and then under the bootloader's, and what an
 * update would make of each interface. Every interface found is opened to read its output report
 * IDs, and the result is fed to the interface_choice of its location, whose verdict ends the line.
 * Once a mode's interfaces are printed, a second pass explains each location where no choice was
 * made. The count of interfaces found in both modes decides the exit status.
 */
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
    // Both IDs and the optional location narrow the search here, so everything below works only on
    // matching interfaces.
    const std::vector<hid_interface_info> found = interfaces_at(port, pid, vid, only_at);
    if (found.empty()) {
        out.line(heading + ": none attached");
        return 0;
    }

    out.line(heading + ":");
    // An update takes one interface per dongle, and a dongle is known by its
    // location: the choice is made per location, in enumeration order.
    std::vector<std::pair<std::string, interface_choice>> places;
    // Finds the choice for a location or adds a fresh one at the end, which keeps enumeration
    // order. Adding can move the vector's elements, so a returned reference is good only until the
    // next call. Interfaces without a location share the entry with the empty string.
    const auto place_of = [&places](const std::string& location) -> interface_choice& {
        for (auto& [where, c] : places)
            if (where == location)
                return c;
        return places.emplace_back(location, interface_choice{}).second;
    };
    using verdict = interface_choice::verdict;
    for (const hid_interface_info& info : found) {
        // The choice carries state from one interface to the next: refused, gone, failed and
        // opened must be reported in enumeration order, since later verdicts depend on what came
        // before.
        interface_choice& c = place_of(info.location);
        std::string text = "  " + escape_controls(info.path);
        if (info.interface_number >= 0)
            text += "  interface " + std::to_string(info.interface_number);
        text += info.location.empty() ? "  location unknown" : "  at " + escape_controls(info.location);
        std::vector<std::uint8_t> reports;
        // One interface that cannot be opened must not end the listing. Each handler records its
        // own kind of failure in the choice, prints the line and goes on with the next interface.
        try {
            reports = port.open(info)->output_reports();
        } catch (const hid_open_refused& e) {
            c.refused(std::current_exception(), info.path);
            out.line(text + "  refused by the system: " + escape_controls(e.reason()) +
                     "  (not used: an update passes over it)");
            continue;
        } catch (const hid_node_gone&) {
            c.gone();
            out.line(text + "  gone as it was opened  (not used: an update passes over it)");
            continue;
        } catch (const hid_error& e) {
            c.failed();
            out.line(text + "  cannot be opened: " + escape_controls(e.what()));
            continue;
        }
        text += "  output reports";
        if (reports.empty())
            text += " none";
        for (const std::uint8_t id : reports) {
            text += ' ';
            text += hex_form(id);
        }

        // Called for every interface that opened, even one without reports. With reports 1 and 2
        // the line reads "output reports 0x1 0x2" before the verdict is added.
        switch (c.opened(reports)) {
        case verdict::not_update:
            text += "  (not used: " + std::to_string(reports.size()) + " output report" +
                    (reports.size() == 1 ? "" : "s") + ", an update needs exactly 2)";
            break;
        case verdict::too_late:
            text += std::string("  (not used: ") +
                    (c.selected() ? "an update takes the first such interface)" : "an update stops at the one before)");
            break;
        default:
            text += "  <- an update selects this interface";
        }
        out.line(text);
    }
    for (const auto& [where, c] : places) {
        if (c.made())
            continue;
        std::string none = "  an update selects none of them";
        if (places.size() > 1)
            none += where.empty() ? " where the location is unknown" : " at " + escape_controls(where);
        // A refusal is named ahead of an interface that was gone, and only when neither happened
        // is the number of reports given as the reason.
        if (c.first_refusal())
            out.line(none + ": it ends at the refusal of " + escape_controls(c.first_refused_node()));
        else if (c.met_gone())
            out.line(none + ": an interface was gone as it was opened; the dongle may be restarting");
        else
            out.line(none + ": no interface declares exactly 2 output reports");
    }
    // Counts interfaces that were refused or gone too: they are attached, even if no update could
    // use them.
    return found.size();
}

} // namespace

int list_dongles(hid_port& port, line_writer& out, std::uint64_t pid, std::uint64_t vid, const std::string& only_at)
{
    // Only the application IDs come from the caller; the bootloader's are fixed, while the
    // location applies to both. One application interface and no bootloader give 1 + 0, so the
    // status is 0.
    std::size_t listed = list_mode(port, out, "application", pid, vid, only_at);
    listed += list_mode(port, out, "bootloader", APP_OTA_BOOT_PID, APP_OTA_BOOT_VID, only_at);
    return listed > 0 ? 0 : 1;
}

} // namespace zt461k
