// The HID backend that puts the emulated dongle behind the tool's seam, in
// the same process. Like the real backends it delivers input reports on a
// thread of its own (one per open interface), so that the tool's receive path
// runs concurrently with its main thread exactly as it does against hardware.
#pragma once

#include "hid_port.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zt461k {

namespace emu {
class dongle_model;
}

enum class link_model {
    // Writes return at once and device reports are delivered as soon as the
    // delivery thread gets to them.
    instant,
    // USB full-speed interrupt transfers on a 1 ms frame grid: every host
    // report takes a frame of its own and its write returns when that frame
    // has been sent; device reports go out one per frame, at frame boundaries.
    usb_full_speed,
};

// The location of the n-th dongle of a tray (n from 1): "emu-1", "emu-2", ...
std::string emulated_location(std::size_t n);

// A tray of emulated dongles, each plugged in at a location of its own and on
// a link of its own. Interfaces appear and vanish as a model's mode changes.
// Enumeration lists the current interfaces of every dongle whose IDs match,
// in the order the dongles were plugged in, each with its dongle's location;
// a handle of an interface that has vanished reports disconnected() and its
// writes throw hid_error. An interface that declares n output reports lists
// the IDs 0x01, 0x4F, 0x02, 0x03, ... (the first n of them), so the update
// report is 0x4F, second in the list. The open of an interface that the model
// marks as refused throws hid_permission_error, as hidapi's does for a node
// this user may not open; that of an interface no longer there (listed before
// its dongle changed mode or was pulled) throws hid_node_gone.
//
// A dongle must outlive the port and every handle opened on it; handles may
// outlive the port. All members are safe to call from several threads.
class emulated_hid_port final : public hid_port {
public:
    // An empty tray.
    explicit emulated_hid_port(link_model link = link_model::instant);
    // One dongle, plugged in at emulated_location(1).
    explicit emulated_hid_port(emu::dongle_model& dongle, link_model link = link_model::instant);
    ~emulated_hid_port() override;

    emulated_hid_port(const emulated_hid_port&) = delete;
    emulated_hid_port& operator=(const emulated_hid_port&) = delete;

    // Plugs `dongle` in at `location`; throws std::invalid_argument when a
    // dongle is plugged in there already.
    void plug(emu::dongle_model& dongle, std::string location);
    // Pulls the dongle at `location` out, as a hand pulls a real one: what its
    // open interfaces still had on the way is lost. Nothing happens when no
    // dongle is plugged in there.
    void unplug(std::string_view location);

    std::vector<hid_interface_info> enumerate(std::uint16_t vendor_id, std::uint16_t product_id) override;
    std::unique_ptr<hid_handle> open(const hid_interface_info& info) override;

    // Returns once every device report due by `by` has been handed to its
    // callback, or lost with its interface; reports due later stay queued. A
    // test's sleeper calls it in place of a poll's sleep, with the poll's end:
    // the dongle's answers are then in the tool's receive state before the
    // poll is counted, however busy the machine is, and an answer that comes
    // late is still late. Not to be called from a callback.
    void wait_until_delivered(std::chrono::steady_clock::time_point by);

    struct slot; // one plugged-in dongle: state shared with its open handles

private:
    const link_model link_;
    mutable std::mutex mutex_; // guards the list, not the dongles
    std::vector<std::shared_ptr<slot>> slots_;
    std::uint64_t plugged_ = 0; // dongles plugged in so far, for the paths
};

} // namespace zt461k
