// The records one update works on: the image, the opened device with its
// output reports, and the receive state, together with the seams it goes
// through. A session holds all it writes and shares only the seams, so that
// any number of them can run side by side; tests make as many as they like.
#pragma once

#include "frame_layer.h"
#include "hid_port.h"
#include "line_writer.h"
#include "ota_image.h"
#include "sleeper.h"
#include "transfer_interrupt.h"
#include "transfer_progress.h"

#include <memory>
#include <string>
#include <vector>

namespace zt461k {

struct opened_device {
    std::unique_ptr<hid_handle> device;
    std::vector<std::uint8_t> report; // output report IDs; report[1] is the update report
    std::string location;             // where the open interface is plugged in; empty: unknown
    // Reports written to any device of the session: none means that the
    // dongle was never touched.
    std::uint64_t writes = 0;

    bool is_open() const { return device != nullptr; }
    void close() { device.reset(); }
    // Writes one host report through the update report.
    void write(const ota_report& buffer)
    {
        ++writes;
        device->write(buffer);
    }
};

// What an update goes through: the caller's, outliving the update. Copying it
// copies references only.
struct update_seams {
    hid_port& port;
    line_writer& out;
    sleeper& sleep;
    // What may stop the transfer between two blocks (none: nothing does).
    transfer_interrupt* interrupt = nullptr;
};

struct ota_session : update_seams {
    explicit ota_session(const update_seams& seams) : update_seams(seams) {}
    ota_session(hid_port& port_, line_writer& out_, sleeper& sleep_) : update_seams{port_, out_, sleep_} {}

    ota_image image;
    rx_state rx;
    // Where the data service starts looking for requests: the receive state's
    // mark taken just before the image information was written.
    rx_mark transfer_mark = 0;
    // Told of every block served (none: nobody is).
    transfer_progress* progress = nullptr;
    // Where the dongle is plugged in: only interfaces there are opened, in
    // either mode, so that a bootloader elsewhere is never written to. Empty:
    // wherever it is.
    std::string location;

    // Declared last so that it ends first: the device's delivery thread writes
    // `rx` and `out` until the device is closed.
    opened_device dev;

    // Waits for a frame validated after `mark`, as every exchange does.
    int wait_rsp(rx_mark mark, int time_cnt = 1000) { return zt461k::wait_rsp(rx, mark, time_cnt, sleep, out); }
};

} // namespace zt461k
