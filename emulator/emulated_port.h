// The HID backend that puts the emulated dongle behind the tool's seam, in
// the same process. Like the real backends it delivers input reports on a
// thread of its own (one per open interface), so that the tool's receive path
// runs concurrently with its main thread exactly as it does against hardware.
#pragma once

#include "hid_port.h"

#include <chrono>
#include <memory>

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

// Interfaces appear and vanish as the model's mode changes. Enumeration lists
// the model's current interfaces when the IDs match; a handle of an
// interface that has vanished reports disconnected() and its writes throw
// hid_error. An interface that declares n output reports lists the IDs 0x01,
// 0x4F, 0x02, 0x03, ... (the first n of them), so the update report is
// 0x4F, second in the list. The open of an interface that the model marks
// as refused throws hid_permission_error, as hidapi's does for a node this
// user may not open.
//
// `dongle` must outlive the port and every handle it opened; handles may
// outlive the port.
class emulated_hid_port final : public hid_port {
public:
    explicit emulated_hid_port(emu::dongle_model& dongle, link_model link = link_model::instant);
    ~emulated_hid_port() override;

    emulated_hid_port(const emulated_hid_port&) = delete;
    emulated_hid_port& operator=(const emulated_hid_port&) = delete;

    std::vector<hid_interface_info> enumerate(std::uint16_t vendor_id, std::uint16_t product_id) override;
    std::unique_ptr<hid_handle> open(const hid_interface_info& info) override;

    // Returns once every device report due by `by` has been handed to its
    // callback, or lost with its interface; reports due later stay queued. A
    // test's sleeper calls it in place of a poll's sleep, with the poll's end:
    // the dongle's answers are then in the tool's receive state before the
    // poll is counted, however busy the machine is, and an answer that comes
    // late is still late. Not to be called from a callback.
    void wait_until_delivered(std::chrono::steady_clock::time_point by);

    struct shared; // state shared with the open handles

private:
    std::shared_ptr<shared> shared_;
};

} // namespace zt461k
