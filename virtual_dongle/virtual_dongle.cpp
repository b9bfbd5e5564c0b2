/*
 * Runs an emulated dongle against the kernel's HID stack, in one thread: run() creates the
 * devices, then polls them together with the stop descriptor and the next due moment. The host's
 * output goes from handle() through take() to the model, whose effects apply() sends back as input
 * reports or turns into a new set of devices. With pacing, queues sit on both ways and
 * pass_paced() empties them frame by frame. expose() replaces attached_ as a whole, so code that
 * may reach it compares exposures_ before and after, and drops its indexes and references when the
 * number has changed.
 */
#include "virtual_dongle.h"

#include "hex_form.h"
#include "hidraw_nodes.h"
#include "interface_descriptor.h"
#include "line_writer.h"
#include "poll_until.h"

#include <cerrno>
#include <poll.h>
#include <thread>
#include <unistd.h>

namespace zt461k::uhid {

namespace {

using std::chrono::milliseconds;

// Long enough for a loaded machine under software emulation; a kernel that
// binds no driver at all (hid-generic missing) is reported instead of waited on.
constexpr milliseconds bind_timeout{5000};

// A timeout for poll(): -1 waits without limit, 0 returns at once. With 0.3 ms left it gives 1,
// where 0 would make the caller spin until the deadline.
int poll_timeout(std::optional<emu::clock::time_point> deadline)
{
    if (!deadline)
        return -1;
    const auto left = *deadline - emu::clock::now();
    if (left <= left.zero())
        return 0;
    // Rounded up, so that the deadline has passed when poll() returns.
    return static_cast<int>(std::chrono::ceil<milliseconds>(left).count());
}

} // namespace

virtual_dongle::virtual_dongle(emu::dongle_model& model, line_writer& log, std::chrono::milliseconds unplug_gap,
                               std::string port, bool pace)
    : model_(model), log_(log), unplug_gap_(unplug_gap), port_(port.empty() ? default_port() : std::move(port)),
      pace_(pace)
{
}

virtual_dongle::~virtual_dongle()
{
    unplug();
}

// Last one first, as a device unplugged.
void virtual_dongle::unplug()
{
    // The gap falls between removals, not after the last: three interfaces take two gaps.
    while (!attached_.empty()) {
        attached_.pop_back();
        if (!attached_.empty())
            std::this_thread::sleep_for(unplug_gap_);
    }
}

void virtual_dongle::expose()
{
    // Destroy the old devices first.
    unplug();
    // Counted even if no interface follows: the old devices are gone, and the callers that compare
    // this number must notice.
    ++exposures_;

    const auto interfaces = model_.interfaces();
    if (interfaces.empty()) {
        log_.line("virtual dongle: detached");
        return;
    }
    const emu::dongle_mode mode = model_.mode();
    for (std::size_t i = 0; i < interfaces.size(); ++i) {
        attached a;
        a.label.assign(1, mode == emu::dongle_mode::application ? 'a' : 'b');
        a.label += std::to_string(i);
        // Such as 4242/2/0: process 4242, second exposure, interface 0. wait_until_listed() finds
        // the node by it, so a node of an earlier exposure is not taken for this one.
        a.uniq = std::to_string(::getpid()) + "/" + std::to_string(exposures_) + "/" + std::to_string(i);
        const device_description identity{product_name(mode), port_ + "/input" + std::to_string(i), a.uniq,
                                          model_.vendor_id(), model_.product_id()};
        a.device = std::make_unique<uhid_device>(identity, interface_descriptor(interfaces[i].output_reports));
        const auto epoch = emu::clock::now();
        a.in = frame_pacer(pace_, epoch);
        a.out = frame_pacer(pace_, epoch);
        attached_.push_back(std::move(a));
        // Hosts list interfaces by node name, and nodes are numbered as they
        // appear: each one must be listed before the next is created, or the
        // order the scenario asks for is left to the kernel's work queue.
        wait_until_listed(attached_.back());
    }
    log_.line(exposure_line(model_));
}

// Waits for the start event, then for the hidraw node, both under one deadline, and throws
// uhid_error when it passes.
void virtual_dongle::wait_until_listed(attached& a)
{
    const auto give_up = emu::clock::now() + bind_timeout;
    bool started = false;
    while (!started) {
        pollfd p{a.device->fd(), POLLIN, 0};
        const int timeout = poll_timeout(give_up);
        if (::poll(&p, 1, timeout) < 0 && errno != EINTR)
            throw uhid_error("poll failed while waiting for the kernel");
        // What comes before the start event is dropped, what follows it is kept: of a batch of
        // started and opened, the second goes to `early` for handle_early().
        for (host_event& e : a.device->drain()) {
            // A host may open the node the moment it appears.
            if (started)
                a.early.push_back(std::move(e));
            else
                started = e.type == host_event::kind::started;
        }
        if (!started && emu::clock::now() >= give_up)
            throw uhid_error("no HID driver bound to the device (is hid-generic loaded?)");
    }
    while (hidraw_nodes_of(a.uniq) == 0) {
        if (emu::clock::now() >= give_up)
            throw uhid_error("the device got no hidraw node");
        std::this_thread::sleep_for(milliseconds(1));
    }
}

void virtual_dongle::apply(const emu::dongle_effects& effects)
{
    // Reports go out before any change of interfaces, as their indexes mean the present devices;
    // one for an index that is not attached is dropped.
    for (const emu::device_report& report : effects.reports)
        if (report.interface_index < attached_.size()) {
            attached& a = attached_[report.interface_index];
            const auto bytes = report.bytes();
            if (pace_)
                a.to_send.emplace_back(bytes.begin(), bytes.end());
            else
                send(a, bytes);
        }
    if (effects.interfaces_changed) {
        // What the dongle said before it goes is said now, at whatever pace.
        for (attached& a : attached_)
            for (; !a.to_send.empty(); a.to_send.pop_front())
                send(a, a.to_send.front());
        expose();
    }
}

void virtual_dongle::take(std::size_t index, std::span<const std::uint8_t> report, emu::clock::time_point now)
{
    const emu::dongle_effects effects = model_.host_report(index, report, now);
    // Told before apply(), so that the window hears of the report before the answers that send()
    // notes.
    window_.taken(model_.outcome(), now);
    apply(effects);
}

void virtual_dongle::send(attached& a, std::span<const std::uint8_t> report)
{
    a.device->send_input(report);
    window_.sent(emu::clock::now());
}

// Unless the interfaces change, one call passes at most one report each way per interface, so an
// answer that take() queues for the same interface waits for a later call.
bool virtual_dongle::pass_paced(emu::clock::time_point now)
{
    const std::uint64_t exposure = exposures_;
    for (std::size_t i = 0; i < attached_.size(); ++i) {
        attached& a = attached_[i];
        if (!a.to_send.empty() && a.in.may_pass(now)) {
            send(a, a.to_send.front());
            a.to_send.pop_front();
            a.in.passed(now);
        }
        if (!a.to_take.empty() && a.out.may_pass(now)) {
            // Taken out of the queue and counted first, since take() may reach expose(), which
            // destroys `a` and its queues.
            const std::vector<std::uint8_t> report = std::move(a.to_take.front());
            a.to_take.pop_front();
            a.out.passed(now);
            take(i, report, now);
            if (exposures_ != exposure)
                return false;
        }
    }
    return true;
}

std::optional<emu::clock::time_point> virtual_dongle::next_paced() const
{
    std::optional<emu::clock::time_point> next;
    // A pacer with an empty queue is left out: it would wake run() for nothing.
    for (const attached& a : attached_) {
        if (!a.to_send.empty())
            earliest(next, a.in.next());
        if (!a.to_take.empty())
            earliest(next, a.out.next());
    }
    return next;
}

bool virtual_dongle::finished() const
{
    // A detached dongle with a deadline still to come is not finished: the model has something
    // left to do.
    if (model_.mode() == emu::dongle_mode::detached && !model_.next_deadline())
        return true;
    // A final status of whatever value will do; the loop then goes on until the host has closed
    // every interface.
    if (!model_.outcome().final_status)
        return false;
    for (const attached& a : attached_)
        if (a.open)
            return false;
    return true;
}

bool virtual_dongle::handle(std::size_t index, const std::vector<host_event>& events)
{
    const std::uint64_t exposure = exposures_;
    for (const host_event& e : events) {
        attached& a = attached_[index];
        if (e.type == host_event::kind::opened) {
            a.open = true;
            // The list outlives expose(), so it runs on over the modes; an interface opened twice
            // is in it twice.
            opened_.push_back(a.label);
        } else if (e.type == host_event::kind::closed) {
            a.open = false;
        } else if (e.type == host_event::kind::output && pace_) {
            a.to_take.push_back(e.data);
        } else if (e.type == host_event::kind::output) {
            take(index, e.data, emu::clock::now());
            if (exposures_ != exposure)
                return false;
        }
    }
    return true;
}

bool virtual_dongle::handle_early()
{
    for (std::size_t i = 0; i < attached_.size(); ++i) {
        if (attached_[i].early.empty())
            continue;
        // Moved out first, as handle() may replace attached_ while it walks the events. One
        // interface a call: run() then starts its loop again with whatever devices there are.
        const std::vector<host_event> early = std::move(attached_[i].early);
        attached_[i].early.clear();
        handle(i, early);
        return true;
    }
    return false;
}

void virtual_dongle::run(int stop_fd)
{
    expose();
    while (!finished()) {
        if (handle_early() || !pass_paced(emu::clock::now()))
            continue;
        std::vector<pollfd> fds;
        // The stop descriptor has slot 0, so attached_[i] has fds[i + 1].
        fds.push_back({stop_fd, POLLIN, 0});
        for (const attached& a : attached_)
            fds.push_back({a.device->fd(), POLLIN, 0});
        std::optional<emu::clock::time_point> wake = model_.next_deadline();
        if (const auto paced = next_paced())
            earliest(wake, *paced);
        if (poll_until(fds, wake) < 0) {
            if (errno == EINTR)
                continue;
            throw uhid_error("poll failed");
        }
        if (fds[0].revents != 0)
            return;

        // Once handle() returns false, the remaining revents belong to devices that are gone, and
        // their indexes no longer fit attached_.
        for (std::size_t i = 0; i + 1 < fds.size(); ++i)
            if (fds[i + 1].revents != 0 && !handle(i, attached_[i].device->drain()))
                break;
        // Asked anew, as a report just handled may have moved the deadline.
        if (const auto due = model_.next_deadline(); due && *due <= emu::clock::now())
            apply(model_.poll(emu::clock::now()));
    }
}

std::string virtual_dongle::opened() const
{
    std::string list;
    for (const std::string& label : opened_)
        list += (list.empty() ? "" : ",") + label;
    return list.empty() ? "none" : list;
}

std::string mode_name(emu::dongle_mode mode)
{
    switch (mode) {
    case emu::dongle_mode::application:
        return "application";
    case emu::dongle_mode::bootloader:
        return "bootloader";
    case emu::dongle_mode::detached:
        break;
    }
    return "detached";
}

std::string product_name(emu::dongle_mode mode)
{
    std::string name = "ZT461k virtual dongle (";
    name += mode_name(mode);
    name += ")";
    return name;
}

std::string exposure_line(const emu::dongle_model& model)
{
    return "virtual dongle: " + mode_name(model.mode()) + " mode, VID " + hex_form(model.vendor_id()) + " PID " +
           hex_form(model.product_id()) + ", " + std::to_string(model.interfaces().size()) + " interface(s)";
}

bool update_complete(const emu::dongle_outcome& outcome)
{
    // An empty status compares unequal to 1, so an update without a final status is incomplete, as
    // is status 1 without an intact image.
    return outcome.final_status == std::uint8_t{1} && outcome.image_intact;
}

std::string default_port()
{
    return "zt461k-virtual-dongle/" + std::to_string(::getpid());
}

std::string outcome_line(const emu::dongle_outcome& o, const std::string& opened, const std::string& window)
{
    // The fields are key=value, parted by spaces; a status that was never set reads "none", and an
    // empty `window` leaves the transfer field out.
    const auto yes_no = [](bool b) { return std::string(b ? "yes" : "no"); };
    const auto status = [](const std::optional<std::uint8_t>& s) { return s ? hex_form(*s) : std::string("none"); };
    return "virtual dongle: switch=" + yes_no(o.enter_update_received) +
           " image_info=" + yes_no(o.image_info_received) + " image_answer=" + status(o.image_answer) +
           " blocks=" + std::to_string(o.blocks_served) + " final=" + status(o.final_status) +
           " intact=" + yes_no(o.image_intact) + (window.empty() ? std::string() : " transfer=" + window) +
           " opened=" + opened + " verdict=" + (update_complete(o) ? "complete" : "incomplete");
}

} // namespace zt461k::uhid
