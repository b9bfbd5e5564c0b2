// The emulated dongle model exposed as a USB device through a configfs
// gadget: one HID function per interface of the current mode; the switch
// unbinds, changes the IDs and interfaces and binds again, so the host sees
// a disconnect and a new enumeration, as with a real dongle.
#pragma once

#include "dongle_model.h"
#include "frame_pacer.h"
#include "hidg_node.h"
#include "transfer_window.h"
#include "usb_gadget.h"

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace zt461k {
class line_writer;
}

namespace zt461k::uhid {

class usb_dongle {
public:
    // `pace`: at most one report per 1 ms frame on each endpoint, as a
    // full-speed dongle; dummy_hcd alone carries about two.
    usb_dongle(emu::dongle_model& model, line_writer& log, usb_gadget& gadget, bool pace);
    ~usb_dongle();
    usb_dongle(const usb_dongle&) = delete;
    usb_dongle& operator=(const usb_dongle&) = delete;

    // Serves the host until the dongle has gone for good, until a while
    // after its final status has been taken (the host's close cannot be
    // seen over USB), or until `stop_fd` becomes readable. Throws
    // gadget_error and gadget_setup_error.
    void run(int stop_fd);
    const transfer_window& window() const { return window_; }

private:
    struct attached {
        std::unique_ptr<hidg_node> node;
        frame_pacer in;  // the dongle's reports to the host
        frame_pacer out; // the host's reports to the dongle
        std::deque<std::vector<std::uint8_t>> pending;
        bool awaiting_take = false; // a report has gone to the controller and not yet to the host
    };

    // False when `stop_fd` ended the wait for the host.
    bool expose(int stop_fd);
    // Detaches; with a host on this machine, returns once it has seen the
    // device go, as a uhid device's removal does.
    void unplug();
    bool local_host() const;
    bool wait_for_host(int stop_fd, const std::string& serial, std::size_t interfaces);
    void apply(const emu::dongle_effects& effects);
    bool flushed() const;
    bool finished(emu::clock::time_point now);
    void serve(std::size_t index, short revents, emu::clock::time_point now);

    emu::dongle_model& model_;
    line_writer& log_;
    usb_gadget& gadget_;
    bool pace_;
    std::vector<attached> attached_;
    std::uint64_t exposures_ = 0;
    std::string serial_; // of the current exposure
    // The model has changed its interfaces; the gadget follows once the
    // reports queued before the change have gone out.
    std::optional<emu::clock::time_point> change_due_;
    std::optional<emu::clock::time_point> linger_until_;
    transfer_window window_;
};

} // namespace zt461k::uhid
