/*
 * Creates, serves and removes one kernel HID device by exchanging uhid_event structures over
 * /dev/uhid. The constructor sends the create request and the destructor the destroy request, so
 * the device lives as long as the object. In between, drain() turns the kernel's queued events
 * into host_event values and answers report requests itself, while send_input() carries reports
 * the other way. Requests are zeroed before they are filled, so fields left unset reach the kernel
 * as 0.
 */
#include "uhid_device.h"

#include <linux/uhid.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace zt461k::uhid {

namespace {

std::string system_error(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

// N is deduced from the kernel's array, so each field gets its own limit: a 64-byte field keeps at
// most 63 characters and the terminating zero.
template <std::size_t N> void copy_text(std::uint8_t (&field)[N], const std::string& text)
{
    const std::size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    field[n] = 0;
}

} // namespace

uhid_device::uhid_device(const device_description& identity, std::span<const std::uint8_t> report_descriptor)
{
    // Checked before the open, so this throw leaves no descriptor behind; it also bounds the copy
    // into rd_data below.
    if (report_descriptor.size() > HID_MAX_DESCRIPTOR_SIZE)
        throw uhid_error("report descriptor too long");
    fd_ = ::open("/dev/uhid", O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0)
        throw uhid_error(system_error("cannot open /dev/uhid"));

    ::uhid_event request;
    std::memset(&request, 0, sizeof request);
    request.type = UHID_CREATE2;
    auto& create = request.u.create2;
    copy_text(create.name, identity.name);
    copy_text(create.phys, identity.phys);
    copy_text(create.uniq, identity.uniq);
    create.rd_size = static_cast<std::uint16_t>(report_descriptor.size());
    create.bus = BUS_USB;
    create.vendor = identity.vendor_id;
    create.product = identity.product_id;
    std::copy(report_descriptor.begin(), report_descriptor.end(), create.rd_data);
    // The destructor does not run for an object whose constructor throws, so the descriptor has to
    // be closed here.
    try {
        write_event(&request, sizeof request);
    } catch (...) {
        ::close(fd_);
        throw;
    }
}

uhid_device::~uhid_device()
{
    ::uhid_event request;
    std::memset(&request, 0, sizeof request);
    // A destroy request has no payload, so writing the type alone is enough.
    request.type = UHID_DESTROY;
    // Closing the file destroys the device as well; the explicit request
    // only makes the removal finish before the next device is created.
    [[maybe_unused]] const auto written = ::write(fd_, &request, sizeof request.type);
    ::close(fd_);
}

// Each read() takes one event, and the loop ends when the non-blocking descriptor has no more.
// Events come back in the order the kernel queued them.
std::vector<host_event> uhid_device::drain()
{
    std::vector<host_event> events;
    for (;;) {
        ::uhid_event request;
        const ssize_t got = ::read(fd_, &request, sizeof request);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return events;
            throw uhid_error(system_error("cannot read /dev/uhid"));
        }
        // Too short to hold even the type, so there is nothing to interpret; the events gathered
        // so far are returned.
        if (got < static_cast<ssize_t>(sizeof request.type))
            return events;

        host_event event;
        switch (request.type) {
        case UHID_OUTPUT: {
            const auto& output = request.u.output;
            // Leaves the event as kind::other with no data, so a caller does not mistake another
            // report type for an output report.
            if (output.rtype != UHID_OUTPUT_REPORT)
                break;
            const std::size_t size = std::min<std::size_t>(output.size, UHID_DATA_MAX);
            event.type = host_event::kind::output;
            event.data.assign(output.data, output.data + size);
            break;
        }
        case UHID_START:
            event.type = host_event::kind::started;
            break;
        case UHID_OPEN:
            event.type = host_event::kind::opened;
            break;
        case UHID_CLOSE:
            event.type = host_event::kind::closed;
            break;
        case UHID_GET_REPORT: {
            // Feature reports are not part of the protocol: refuse, or the
            // kernel makes the caller wait for its own timeout.
            ::uhid_event reply;
            std::memset(&reply, 0, sizeof reply);
            reply.type = UHID_GET_REPORT_REPLY;
            // The kernel matches the reply to the waiting request by this id, so it must be copied
            // back unchanged.
            reply.u.get_report_reply.id = request.u.get_report.id;
            reply.u.get_report_reply.err = EIO;
            write_event(&reply, sizeof reply);
            break;
        }
        case UHID_SET_REPORT: {
            ::uhid_event reply;
            std::memset(&reply, 0, sizeof reply);
            reply.type = UHID_SET_REPORT_REPLY;
            reply.u.set_report_reply.id = request.u.set_report.id;
            reply.u.set_report_reply.err = EIO;
            write_event(&reply, sizeof reply);
            break;
        }
        default:
            break;
        }
        // Requests answered above and types not handled here are appended too, as kind::other, so
        // callers must check the type before using the data.
        events.push_back(std::move(event));
    }
}

void uhid_device::send_input(std::span<const std::uint8_t> report)
{
    ::uhid_event request;
    std::memset(&request, 0, sizeof request);
    request.type = UHID_INPUT2;
    // A report longer than the event's data array is cut to fit it; the size field tells the
    // kernel how many bytes count.
    const std::size_t size = std::min<std::size_t>(report.size(), UHID_DATA_MAX);
    request.u.input2.size = static_cast<std::uint16_t>(size);
    std::copy_n(report.begin(), size, request.u.input2.data);
    write_event(&request, sizeof request);
}

// Shared by creation, replies and input reports. Only an interrupted write is repeated; other
// errors, EAGAIN included, throw.
void uhid_device::write_event(const void* event, std::size_t size)
{
    for (;;) {
        const ssize_t written = ::write(fd_, event, size);
        if (written >= 0)
            return;
        if (errno != EINTR)
            throw uhid_error(system_error("cannot write /dev/uhid"));
    }
}

} // namespace zt461k::uhid
