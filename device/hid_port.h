// The HID access layer: the only seam between the update sequence and the
// operating system's HID service. Each backend (hidapi, Windows HID API,
// emulated dongle) implements it in a unit of its own.
#pragma once

#include "wake_signal.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zt461k {

// A failure of the platform itself: an open or a write that the operating
// system refuses. It is not handled by the update sequence: the update, the
// listing or the tool's entry reports it, and the update ends with status 1.
class hid_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An open that the system refuses: the interface is there, but this process
// may not have it for reading and writing. Windows keeps keyboard and mouse
// collections for itself, macOS opens a keyboard only with the Input
// Monitoring permission, and on Linux a node belongs to root unless a udev
// rule hands it over. Such an interface can never be the update interface, so
// the selection passes over it and goes on with the next one.
class hid_open_refused : public hid_error {
public:
    hid_open_refused(std::string node, std::string reason)
        : hid_error("cannot open HID interface " + node + ": " + reason), node_(std::move(node)),
          reason_(std::move(reason))
    {
    }

    const std::string& node() const { return node_; }
    // The system's own words for the refusal.
    const std::string& reason() const { return reason_; }

private:
    std::string node_;
    std::string reason_;
};

// A refusal because this user may not use the node: on Linux a hidraw node is
// root's until a udev rule hands it over, and a node that has just appeared
// is root's for a moment even with the rule. Kept apart so that the tool can
// wait for udev and, in the end, say how to get access.
class hid_permission_error : public hid_open_refused {
public:
    using hid_open_refused::hid_open_refused;
};

// An open that failed because the interface is no longer there: it went
// between its listing and the open, as a dongle's interfaces do when it
// restarts or is pulled. The next enumeration tells whether it came back.
class hid_node_gone : public hid_error {
public:
    using hid_error::hid_error;
};

// One HID interface as enumeration lists it.
struct hid_interface_info {
    hid_interface_info() = default;
    hid_interface_info(std::string path_, std::uint16_t vendor_id_, std::uint16_t product_id_,
                       int interface_number_ = -1, std::string location_ = {})
        : path(std::move(path_)), vendor_id(vendor_id_), product_id(product_id_), interface_number(interface_number_),
          location(std::move(location_))
    {
    }

    std::string path; // backend-specific, opaque to callers
    std::uint16_t vendor_id = 0;
    std::uint16_t product_id = 0;
    int interface_number = -1; // -1 where the platform does not know it
    // Where the device is plugged in: its USB port, the same for every
    // interface of a dongle and for its bootloader on that port, and the same
    // again after a restart. Empty where the platform does not tell.
    std::string location;
    // The platform tells locations, but this one could not be read as the
    // interface was listed (it vanished a moment later, or is still being
    // set up): the next enumeration may tell it.
    bool location_pending = false;
};

// Raw input report, report ID first. Valid only for the duration of the call.
using input_callback = std::function<void(std::span<const std::uint8_t> report)>;

// An open interface. Destroying it closes it: the delivery of input reports
// has stopped, and no callback runs, by the time the destructor returns.
class hid_handle {
public:
    virtual ~hid_handle() = default;

    // Report IDs of the interface's output reports, distinct, in a stable order.
    virtual std::vector<std::uint8_t> output_reports() = 0;

    // Input reports read from the interface are passed to `callback`, one at a
    // time and in arrival order, on a thread of the backend, or, where the
    // handle has an input source, on the thread that fetches from it. Reports
    // that arrive before a callback is set are dropped.
    virtual void set_input_callback(input_callback callback) = 0;

    // Where the waiting thread reads the input itself: a source that passes
    // each report to the callback on the thread that fetches, gone when the
    // handle is. None where a thread of the backend reads it.
    virtual std::weak_ptr<wake_source> input_source() { return {}; }

    // Sends one output report (report ID in byte 0). Returns once it has been
    // handed to the device; throws hid_error when the platform refuses it.
    virtual void write(std::span<const std::uint8_t> report) = 0;

    // True once the backend has seen the device go away (its reads failed);
    // no more input reports will arrive.
    virtual bool disconnected() const = 0;
};

class hid_port {
public:
    virtual ~hid_port() = default;

    // The interfaces of attached devices with exactly these IDs, in a stable
    // order; possibly none.
    virtual std::vector<hid_interface_info> enumerate(std::uint16_t vendor_id, std::uint16_t product_id) = 0;

    // Opens an entry of enumerate() for reading and writing. Throws
    // hid_open_refused (hid_permission_error for lack of permission) when the
    // system refuses the interface, hid_node_gone when it is no longer there,
    // hid_error when the open fails otherwise.
    virtual std::unique_ptr<hid_handle> open(const hid_interface_info& info) = 0;
};

// The interfaces that enumeration lists for these IDs. An ID read from the
// command line is kept as wide as it was typed, so that lines show it as
// given; one wider than 16 bits is carried by no device, and nothing is listed.
inline std::vector<hid_interface_info> enumerate_ids(hid_port& port, std::uint64_t vendor_id, std::uint64_t product_id)
{
    if (vendor_id > 0xFFFF || product_id > 0xFFFF)
        return {};
    return port.enumerate(static_cast<std::uint16_t>(vendor_id), static_cast<std::uint16_t>(product_id));
}

} // namespace zt461k
