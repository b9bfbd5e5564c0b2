// Finding the dongle's update interface among its HID interfaces.
#pragma once

#include "hid_port.h"

#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <vector>

namespace zt461k {

struct ota_session;

// Whether an interface with these output report IDs is one an update can
// use: it declares exactly two.
bool is_update_interface(std::span<const std::uint8_t> output_reports);

// The update's rule for taking a dongle's update interface, told of the opens
// of the interfaces at its location in enumeration order: the first that
// declares exactly two output reports is selected. One that the system
// refuses (hid_open_refused) or that has gone (hid_node_gone) is passed over;
// an open that fails otherwise ends the choice with none selected.
class interface_choice {
public:
    enum class verdict {
        selected,    // the update takes this interface
        not_update,  // it does not declare exactly two output reports
        passed_over, // refused, or gone
        ends_choice, // its open failed otherwise: the update stops at it
        too_late,    // an update interface or a failure after the choice was made
    };

    verdict opened(std::span<const std::uint8_t> output_reports);
    // `refusal`: the hid_open_refused thrown by the open of `node`.
    verdict refused(std::exception_ptr refusal, const std::string& node);
    verdict gone();
    verdict failed();

    // Selected or ended: an update opens no more.
    bool made() const { return selected_ || ended_; }
    bool selected() const { return selected_; }
    bool ended() const { return ended_; }
    // The first refusal before the choice was made: with none selected, what
    // the update ends at.
    const std::exception_ptr& first_refusal() const { return first_refusal_; }
    const std::string& first_refused_node() const { return first_refused_node_; }
    // An interface had gone before the choice was made.
    bool met_gone() const { return met_gone_; }

private:
    bool selected_ = false;
    bool ended_ = false;
    bool met_gone_ = false;
    std::exception_ptr first_refusal_;
    std::string first_refused_node_;
};

// The interfaces under these IDs at `location` (all of them when it is empty).
std::vector<hid_interface_info> interfaces_at(hid_port& port, std::uint64_t pid, std::uint64_t vid,
                                              const std::string& location);

// The interfaces under these IDs at the session's location.
std::vector<hid_interface_info> interfaces_here(const ota_session& session, std::uint64_t pid, std::uint64_t vid);

// Enumerates afresh, opens the first interface at the session's location that
// declares exactly two output reports, hooks it up to the receive callback
// and prints "63".
// Returns 0 with session.dev set, or -1 after printing why not: "Device no
// found" also when the interfaces listed had gone by their opens. The choice
// is interface_choice's; when no interface is selected, the first refusal is
// thrown (hid_open_refused) instead of the line, and an open that failed
// otherwise throws its hid_error.
int open_usb_device(ota_session& session, std::uint64_t pid, std::uint64_t vid);

} // namespace zt461k
