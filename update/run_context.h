// What a run of the tool goes through, alone or as a tray: the update's seams
// and the policies the front end chose.
#pragma once

#include "dongle_claim.h"
#include "image_file.h"
#include "ota_session.h"

#include <functional>
#include <memory>

namespace zt461k {

class status_display;

// The policies the front end chose.
struct run_policies {
    // How the image file is read; a front end may serve images of its own.
    image_reader read_image = read_image_file;
    // The update locks; no machine lock name: none are taken (the sim and the
    // tests run side by side).
    lock_names locks;
    // Where the transfer's progress is drawn; none: the output is not a
    // terminal, or no progress is wanted, and the lines go alone.
    status_display* status = nullptr;
    // The sleeper of each dongle's thread under --all: a sleeper may hold a
    // timer that only one thread at a time can wait on.
    std::function<std::unique_ptr<sleeper>()> make_sleeper = [] { return std::make_unique<real_sleeper>(); };
};

struct run_context : update_seams, run_policies {
    run_context(hid_port& port_, line_writer& out_, sleeper& sleep_) : update_seams{port_, out_, sleep_} {}
    // The same run through another port and sleeper (a trace's).
    run_context(const run_context& from, hid_port& port_, sleeper& sleep_)
        : update_seams{port_, from.out, sleep_, from.interrupt}, run_policies(from)
    {
    }
};

} // namespace zt461k
