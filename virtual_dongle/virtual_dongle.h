// The emulated dongle model exposed as kernel HID devices: one uhid device per
// interface of the current mode, re-created under the bootloader's IDs when
// the model re-enumerates.
#pragma once

#include "dongle_model.h"
#include "frame_pacer.h"
#include "transfer_window.h"
#include "uhid_device.h"

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zt461k {
class line_writer;
}

namespace zt461k::uhid {

class virtual_dongle {
public:
    // `unplug_gap`: the time between removing one interface and the next,
    // when the dongle re-enumerates or ends. Some hosts lose track of a
    // device whose interfaces all go at once.
    // `port`: where the dongle is plugged in. Each interface, in either mode,
    // gets the phys "PORT/input<n>", as a USB HID device's interfaces do, so
    // the host reads PORT as its location; empty: default_port().
    // `pace`: each interface takes at most one of the host's reports and sends
    // at most one of its own per 1 ms frame, as a full-speed dongle's
    // endpoints; the host's writes still return at once, as uhid's do.
    virtual_dongle(emu::dongle_model& model, line_writer& log,
                   std::chrono::milliseconds unplug_gap = std::chrono::milliseconds(0), std::string port = {},
                   bool pace = false);
    ~virtual_dongle();
    virtual_dongle(const virtual_dongle&) = delete;
    virtual_dongle& operator=(const virtual_dongle&) = delete;

    // Serves the host until it has read the final status and closed the
    // device, until the dongle has gone for good, or until `stop_fd` (a
    // signalfd, say) becomes readable. Throws uhid_error.
    void run(int stop_fd);

    // The interfaces the host opened, in order: "a" or "b" for the
    // application or bootloader mode and the interface's index, so that a
    // test can tell which one the host tried first ("a0,a1,b0,b1").
    std::string opened() const;
    const transfer_window& window() const { return window_; }

private:
    struct attached {
        std::unique_ptr<uhid_device> device;
        std::string uniq;  // names this interface of this exposure alone
        std::string label; // as in opened()
        bool open = false;
        // Events that came while the device was still being waited for.
        std::vector<host_event> early;
        // With pacing: the host's reports not yet taken, the dongle's not yet sent.
        std::deque<std::vector<std::uint8_t>> to_take;
        std::deque<std::vector<std::uint8_t>> to_send;
        frame_pacer in{false, {}};  // the dongle's reports to the host
        frame_pacer out{false, {}}; // the host's reports to the dongle
    };

    void expose();
    void unplug();
    void wait_until_listed(attached& a);
    void apply(const emu::dongle_effects& effects);
    // False once an event has replaced the devices: the rest were for
    // devices that are gone.
    bool handle(std::size_t index, const std::vector<host_event>& events);
    bool handle_early();
    void take(std::size_t index, std::span<const std::uint8_t> report, emu::clock::time_point now);
    void send(attached& a, std::span<const std::uint8_t> report);
    // Passes on what the pace lets through now; false as handle() is.
    bool pass_paced(emu::clock::time_point now);
    std::optional<emu::clock::time_point> next_paced() const;
    bool finished() const;

    emu::dongle_model& model_;
    line_writer& log_;
    std::chrono::milliseconds unplug_gap_;
    std::string port_;
    bool pace_;
    std::vector<attached> attached_;
    std::uint64_t exposures_ = 0;
    std::vector<std::string> opened_;
    transfer_window window_;
};

// "zt461k-virtual-dongle/<process id>": a port of its own for each program.
std::string default_port();

// "application", "bootloader" or "detached".
std::string mode_name(emu::dongle_mode mode);

// "ZT461k virtual dongle (MODE)": the product name the host reads.
std::string product_name(emu::dongle_mode mode);

// "virtual dongle: MODE mode, VID ..., N interface(s)": the line that tells
// scripts the dongle is attached, once every interface can be opened.
std::string exposure_line(const emu::dongle_model& model);

// One line that scripts can read: what the host did, and the dongle's verdict;
// with `window` (transfer_window::text()) when the transfer began, before the
// opens and the verdict, which scripts read at the end.
std::string outcome_line(const emu::dongle_outcome& outcome, const std::string& opened, const std::string& window = {});

// The dongle's verdict: a complete update with every block intact.
bool update_complete(const emu::dongle_outcome& outcome);

} // namespace zt461k::uhid
