// The records one update works on: the image, the opened device with its
// output reports, and the receive state, together with the console and the
// platform seams. `main` owns one; tests make as many as they like.
#pragma once

#include "frame_layer.h"
#include "hid_port.h"
#include "line_writer.h"
#include "ota_image.h"
#include "sleeper.h"
#include "transfer_interrupt.h"
#include "transfer_progress.h"

#include <memory>
#include <vector>

namespace zt461k {

struct opened_device {
    std::unique_ptr<hid_handle> device;
    std::vector<std::uint8_t> report; // output report IDs; report[1] is the update report

    bool is_open() const { return device != nullptr; }
    void close() { device.reset(); }
    // Writes one host report through the update report.
    void write(const ota_report& buffer) { device->write(buffer); }
};

struct ota_session {
    ota_session(hid_port& port_, line_writer& out_, sleeper& sleep_) : port(port_), out(out_), sleep(sleep_) {}

    hid_port& port;
    line_writer& out;
    sleeper& sleep;

    ota_image image;
    rx_state rx;
    // Where the data service starts looking for requests: the receive state's
    // mark taken just before the image information was written.
    rx_mark transfer_mark = 0;

    // Where the image comes from, and what may stop the transfer between
    // two blocks (none: nothing does).
    image_reader read_image = read_image_file;
    transfer_interrupt* interrupt = nullptr;
    // Told of every block served (none: nobody is).
    transfer_progress* progress = nullptr;

    // Declared last so that it ends first: the device's delivery thread writes
    // `rx` and `out` until the device is closed.
    opened_device dev;

    // Waits for a frame validated after `mark`, as every exchange does.
    int wait_rsp(rx_mark mark, int time_cnt = 1000) { return zt461k::wait_rsp(rx, mark, time_cnt, sleep, out); }
};

} // namespace zt461k
