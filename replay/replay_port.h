// The HID seam played from a recorded session: the devices are those the
// record had, present where the replay has got to; every report the tool
// writes is held against the record's next host report to that dongle (the
// dongles of a tray, each at its location, play side by side), and the
// device reports that followed it in the record are delivered on a thread of
// the port, each at its recorded delay after the write it followed. Where the
// tool writes something the recorded dongle was not sent, the replay stops:
// it answers nothing more, every open interface reports itself disconnected,
// enumeration lists nothing, and divergence() says at which record and how.
//
// Handles may outlive the port; all members are safe to call from several
// threads.
#pragma once

#include "hid_port.h"
#include "recorded_session.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace zt461k::replay {

// When a device arrives or departs. The trace tells which of the run's
// enumerations first saw the change, and the replay shows it to the same one
// of the replayed run's; should that one not come (the tool under replay
// looks less often), the change happens `change_lag` after its recorded time.
// A record that does not tell the enumeration has the change `change_lead`
// before its time: the tool's enumerations during a search are 100 ms apart,
// and half of that keeps the replay's on the same side of the change.
inline constexpr std::chrono::milliseconds change_lag{1000};
inline constexpr std::chrono::milliseconds change_lead{50};

class replay_port final : public hid_port {
public:
    explicit replay_port(recorded_session session);
    ~replay_port() override;

    replay_port(const replay_port&) = delete;
    replay_port& operator=(const replay_port&) = delete;

    std::vector<hid_interface_info> enumerate(std::uint16_t vendor_id, std::uint16_t product_id) override;
    std::unique_ptr<hid_handle> open(const hid_interface_info& info) override;

    // One line: where the tool left the record, and how. Empty while it has
    // not; after the run, a record whose host reports the tool did not all
    // write is left too.
    std::string divergence() const;

    // The host reports the record holds.
    std::size_t reports_recorded() const;

    // A poll of the calling thread, the tool's (`step`: one more step of its
    // wait has passed): the reports the record has at this point of the wait
    // are delivered before it returns.
    void poll(bool step);
    // Whether the tool's thread that asks is to stop as if a signal had come:
    // the recorded run was stopped by one, the thread's dongle has been played
    // to the record's end, and its wait has taken as many polls as the
    // recorded one had when it stopped.
    bool stopped_here() const;

    // One line of how the record ended where it did not end with the recorded
    // run (killed, cut short, stopped by a signal); empty otherwise.
    std::string ending() const;

    struct state; // shared with the handles and the delivery thread

private:
    std::shared_ptr<state> state_;
};

} // namespace zt461k::replay
