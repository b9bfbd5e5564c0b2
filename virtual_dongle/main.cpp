// zt461k-virtual-dongle: the emulated dongle as a real kernel HID device, for
// a complete update without hardware on Linux (`sudo zt461k-virtual-dongle &`,
// then `zt461k-ota -f IMAGE`). Exit status 0 only when the dongle received a
// complete, intact update; 1 otherwise; 2 for a bad command line.
#include "demo_image.h"
#include "dongle_model.h"
#include "dongle_options.h"
#include "entry_point.h"
#include "line_writer.h"
#include "scenarios.h"
#include "usb_dongle.h"
#include "usb_gadget.h"
#include "virtual_dongle.h"

#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

using namespace zt461k;

// The end signals arrive through a descriptor the event loop polls, so that
// the devices are destroyed by their owners and the verdict still printed.
class stop_signals {
public:
    stop_signals()
    {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        sigprocmask(SIG_BLOCK, &set_, nullptr);
        fd_ = signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
    }
    // The signals stay blocked: the program ends right after, and a signal
    // that comes while it ends (a USB dongle lingers after its update, and a
    // script may tell it to end just then) must not kill it and so take away
    // the exit status that says whether the update was complete.
    ~stop_signals()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    stop_signals(const stop_signals&) = delete;
    stop_signals& operator=(const stop_signals&) = delete;

    int fd() const { return fd_; }

private:
    sigset_t set_{};
    int fd_ = -1;
};

bool read_file(const std::string& path, std::vector<std::uint8_t>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file.flush());
}

int run(std::span<const std::string_view> args, line_writer& out, line_writer& err)
{
    const auto parsed = uhid::parse_dongle_options(args);
    switch (parsed.result) {
    case uhid::parsed_dongle_options::outcome::help:
        write_lines(out, uhid::dongle_help_text("zt461k-virtual-dongle"));
        return 0;
    case uhid::parsed_dongle_options::outcome::list:
        for (const emu::scenario_info& s : emu::scenario_list())
            out.line(std::string(s.name) + ": " + std::string(s.summary));
        return 0;
    case uhid::parsed_dongle_options::outcome::usage_error:
        err.line("zt461k-virtual-dongle: " + parsed.error + " (see --help)");
        return 2;
    case uhid::parsed_dongle_options::outcome::run:
        break;
    }
    const uhid::dongle_options& o = parsed.values;

    std::vector<std::uint8_t> image;
    if (o.image_file) {
        if (!read_file(*o.image_file, image)) {
            err.line("zt461k-virtual-dongle: cannot read " + *o.image_file);
            return 1;
        }
    } else {
        const emu::scenario_info* info = emu::find_scenario(o.scenario);
        const std::size_t size = o.image_size            ? *o.image_size
                                 : info->image_size != 0 ? info->image_size
                                                         : emu::demo_image_size;
        image = emu::make_demo_image(size, o.pid, o.vid);
    }
    if (o.write_image) {
        if (!write_file(*o.write_image, image)) {
            err.line("zt461k-virtual-dongle: cannot write " + *o.write_image);
            return 1;
        }
        return 0;
    }

    emu::dongle_config config = emu::scenario(o.scenario, std::move(image), o.seed);
    config.app_vid = o.vid;
    config.app_pid = o.pid;
    // Over uhid the host's enumerations are not seen, so a bootloader that
    // stays hidden from some of them comes later instead, by the tool's
    // polling interval for each.
    config.reenumerate_delay =
        o.reenumerate_delay + std::chrono::milliseconds(100) * static_cast<int>(config.faults.boot_hidden_enumerations);
    config.faults.boot_hidden_enumerations = 0;
    // A dongle attaches late over uhid by starting this program later.
    config.unplugged_enumerations = 0;
    config.record = false;

    stop_signals signals;
    if (signals.fd() < 0) {
        err.line("zt461k-virtual-dongle: cannot watch for signals");
        return 1;
    }
    emu::dongle_model model(std::move(config));
    std::string opened = "none";
    std::string window;
    if (o.usb_controller) {
        try {
            uhid::usb_gadget gadget(uhid::choose_controller(*o.usb_controller));
            uhid::usb_dongle dongle(model, err, gadget, o.pace);
            dongle.run(signals.fd());
            window = dongle.window().text();
        } catch (const uhid::gadget_setup_error& e) {
            err.line(std::string("zt461k-virtual-dongle: ") + e.what());
            return 2;
        } catch (const uhid::gadget_error& e) {
            err.line(std::string("zt461k-virtual-dongle: ") + e.what());
            return 1;
        }
    } else {
        uhid::virtual_dongle dongle(model, err, o.unplug_gap, o.phys, o.pace);
        try {
            dongle.run(signals.fd());
        } catch (const uhid::uhid_error& e) {
            err.line(std::string("zt461k-virtual-dongle: ") + e.what());
            return 1;
        }
        opened = dongle.opened();
        window = dongle.window().text();
    }
    const emu::dongle_outcome outcome = model.outcome();
    err.line(uhid::outcome_line(outcome, opened, window));
    return uhid::update_complete(outcome) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    return zt461k::tool_entry(argc, argv, [](std::span<const std::string_view> args) {
        zt461k::stream_line_writer out(stdout);
        zt461k::stream_line_writer err(stderr);
        return run(args, out, err);
    });
}
