/*
 * Runs the dongle model behind a USB gadget from one poll loop. Each turn of run() checks for the
 * end, exposes the gadget anew if the model has changed its interfaces, and otherwise sleeps until
 * a descriptor is ready or the earliest deadline comes. serve() hands host reports to the model,
 * and apply() queues the reports it answers with, per interface, for serve() to send one at a
 * time. expose() rebuilds attached_, so it has to succeed before anything is served.
 */
#include "usb_dongle.h"

#include "hidraw_nodes.h"
#include "interface_descriptor.h"
#include "line_writer.h"
#include "poll_until.h"
#include "virtual_dongle.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

namespace zt461k::uhid {

namespace {

using std::chrono::milliseconds;

// Within this the host side of dummy_hcd, on this machine, has enumerated
// the device (measured: about 0.45 s under software emulation).
constexpr milliseconds dummy_host_timeout{5000};
// Reports queued before the switch go out first, unless the host does not
// take them within this time.
constexpr milliseconds change_flush_limit{200};
// The dongle stays attached this long after its final status has been
// taken, for the host to read it before the device goes.
constexpr milliseconds linger{1000};

bool readable(int fd, int timeout_ms)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) > 0;
}

} // namespace

usb_dongle::usb_dongle(emu::dongle_model& model, line_writer& log, usb_gadget& gadget, bool pace)
    : model_(model), log_(log), gadget_(gadget), pace_(pace)
{
}

usb_dongle::~usb_dongle()
{
    try {
        unplug();
    } catch (const gadget_error&) {
        // The gadget's own removal follows.
    }
}

bool usb_dongle::local_host() const
{
    return gadget_.controller().starts_with("dummy_udc");
}

// Closes the nodes first, which also discards reports still queued for them. On a local host it
// then looks every millisecond for nodes with the old serial, and goes on without an error if some
// remain at the timeout.
void usb_dongle::unplug()
{
    attached_.clear();
    gadget_.detach();
    if (serial_.empty() || !local_host())
        return;
    const auto give_up = emu::clock::now() + dummy_host_timeout;
    while (hidraw_nodes_of(serial_) > 0 && emu::clock::now() < give_up)
        ::usleep(1000);
    // Forgotten once waited for, so a second unplug() does not wait again.
    serial_.clear();
}

bool usb_dongle::expose(int stop_fd)
{
    unplug();
    // The interfaces are read from the model just below, so this exposure covers every change made
    // up to now.
    change_due_.reset();
    ++exposures_;

    const auto interfaces = model_.interfaces();
    if (interfaces.empty()) {
        log_.line("virtual dongle: detached");
        return true;
    }
    gadget_identity identity;
    identity.vendor_id = model_.vendor_id();
    identity.product_id = model_.product_id();
    identity.product = product_name(model_.mode());
    // Process ID and exposure count, such as 4321-2 for the second exposure of process 4321. A new
    // serial each time keeps the old exposure's nodes out of the count in wait_for_host().
    identity.serial = std::to_string(::getpid()) + "-" + std::to_string(exposures_);
    serial_ = identity.serial;
    for (const emu::interface_config& i : interfaces)
        identity.report_descriptors.push_back(interface_descriptor(i.output_reports));
    const auto nodes = gadget_.attach(identity);
    // One epoch for all pacers keeps the frame boundaries of every endpoint aligned.
    const auto epoch = emu::clock::now();
    for (const auto& path : nodes)
        attached_.push_back(
            {std::make_unique<hidg_node>(path), frame_pacer(pace_, epoch), frame_pacer(pace_, epoch), {}, false});
    if (!wait_for_host(stop_fd, identity.serial, nodes.size()))
        return false;
    log_.line(exposure_line(model_));
    return true;
}

bool usb_dongle::wait_for_host(int stop_fd, const std::string& serial, std::size_t interfaces)
{
    // A board's host is at the other end of a cable, plugged in whenever
    // the user does; dummy_hcd's is this machine, there at once.
    const bool local = local_host();
    const auto give_up = emu::clock::now() + dummy_host_timeout;
    bool said_waiting = false;
    // A configured gadget is not enough locally: the hidraw nodes appear later, and one is
    // expected per interface.
    while (!gadget_.configured() || (local && hidraw_nodes_of(serial) < interfaces)) {
        if (local && emu::clock::now() >= give_up)
            throw gadget_error("the host of " + gadget_.controller() + " did not enumerate the device");
        if (!local && !said_waiting) {
            log_.line("virtual dongle: waiting for a host on " + gadget_.controller());
            said_waiting = true;
        }
        // Also the pause between two checks: up to 5 ms, cut short by a stop request.
        if (readable(stop_fd, 5))
            return false;
    }
    return true;
}

void usb_dongle::apply(const emu::dongle_effects& effects)
{
    // A report for an interface that is not attached is dropped.
    for (const emu::device_report& report : effects.reports)
        if (report.interface_index < attached_.size()) {
            const auto bytes = report.bytes();
            attached_[report.interface_index].pending.emplace_back(bytes.begin(), bytes.end());
        }
    // Only the first change sets the deadline, so further changes cannot push the switch back.
    if (effects.interfaces_changed && !change_due_)
        change_due_ = emu::clock::now() + change_flush_limit;
}

// An empty queue is not enough: the last report may still sit in the controller. With no
// interfaces attached this is true.
bool usb_dongle::flushed() const
{
    return std::all_of(attached_.begin(), attached_.end(),
                       [](const attached& a) { return a.pending.empty() && !a.awaiting_take; });
}

// Ends at once when the model is detached with no timer or switch left. Otherwise it needs a final
// status and flushed queues, and the first call that finds both starts the linger period.
bool usb_dongle::finished(emu::clock::time_point now)
{
    if (model_.mode() == emu::dongle_mode::detached && !model_.next_deadline() && !change_due_)
        return true;
    if (!model_.outcome().final_status || !flushed())
        return false;
    if (!linger_until_)
        linger_until_ = now + linger;
    return now >= *linger_until_;
}

void usb_dongle::serve(std::size_t index, short revents, emu::clock::time_point now)
{
    attached& a = attached_[index];
    // Writable means the host has taken the previous report. A refused write leaves the report at
    // the front of the queue for a later turn.
    if (revents & POLLOUT) {
        a.awaiting_take = false;
        if (!a.pending.empty() && a.in.may_pass(now) && a.node->write_report(a.pending.front())) {
            a.pending.pop_front();
            a.awaiting_take = true;
            // Sent 3.2 ms after the epoch, a report uses up frame 3, and the next may go from 4 ms
            // on.
            a.in.passed(now);
            window_.sent(now);
        }
    }
    // Nothing more is read once the model has left the mode these
    // interfaces belong to.
    if ((revents & POLLIN) && !change_due_ && a.out.may_pass(now)) {
        if (const auto report = a.node->read_report()) {
            a.out.passed(now);
            const emu::dongle_effects effects = model_.host_report(index, *report, now);
            window_.taken(model_.outcome(), now);
            apply(effects);
        }
    }
}

void usb_dongle::run(int stop_fd)
{
    if (!expose(stop_fd))
        return;
    for (;;) {
        auto now = emu::clock::now();
        if (finished(now))
            return;
        // Switches as soon as the old reports are out, or at the deadline even if they are not.
        if (change_due_ && (flushed() || now >= *change_due_)) {
            if (!expose(stop_fd))
                return;
            continue;
        }

        std::optional<emu::clock::time_point> wake = model_.next_deadline();
        if (change_due_)
            earliest(wake, *change_due_);
        if (linger_until_)
            earliest(wake, *linger_until_);
        std::vector<pollfd> fds{{stop_fd, POLLIN, 0}};
        for (const attached& a : attached_) {
            short events = 0;
            // While a switch is due, host reports are neither polled for nor given a wake-up time.
            if (!change_due_) {
                if (a.out.may_pass(now))
                    events |= POLLIN;
                else
                    earliest(wake, a.out.next());
            }
            // POLLOUT is wanted even with an empty queue while a report awaits the host, as
            // nothing else shows it was taken. It is left out when the pacer holds a report back,
            // because an idle node is writable and would wake the loop at once, again and again.
            if (a.awaiting_take || (!a.pending.empty() && a.in.may_pass(now)))
                events |= POLLOUT;
            else if (!a.pending.empty())
                earliest(wake, a.in.next());
            fds.push_back({a.node->fd(), events, 0});
        }
        if (poll_until(fds, wake) < 0) {
            if (errno == EINTR)
                continue;
            throw gadget_error("poll failed");
        }
        if (fds[0].revents != 0)
            return;
        now = emu::clock::now();
        // Entry 0 is the stop descriptor, so interface i is at i + 1. serve() never resizes
        // attached_, which keeps this mapping valid through the loop.
        for (std::size_t i = 0; i < attached_.size(); ++i)
            if (fds[i + 1].revents != 0)
                serve(i, fds[i + 1].revents, now);
        // Timers run after the host's reports, and the deadline is read again because those
        // reports may have moved it.
        if (const auto due = model_.next_deadline(); due && *due <= now)
            apply(model_.poll(now));
    }
}

} // namespace zt461k::uhid
