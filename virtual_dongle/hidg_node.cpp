/*
 * Moves whole HID reports through one gadget node without ever waiting for the host. The
 * descriptor opened by the constructor belongs to the object until its destructor closes it. Reads
 * and writes retry when a signal interrupts them, turn "not now" into an empty or false result,
 * and throw gadget_error for an errno they do not expect.
 */
#include "hidg_node.h"

#include "usb_gadget.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace zt461k::uhid {

namespace {

// A full-speed report: the report ID and 63 bytes.
constexpr std::size_t report_bytes = 64;

std::string system_error(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

} // namespace

hidg_node::hidg_node(const std::filesystem::path& path) : path_(path)
{
    fd_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0)
        throw gadget_error(system_error("cannot open " + path.string()));
}

hidg_node::~hidg_node()
{
    ::close(fd_);
}

std::optional<std::vector<std::uint8_t>> hidg_node::read_report()
{
    std::vector<std::uint8_t> report(report_bytes);
    for (;;) {
        const ssize_t got = ::read(fd_, report.data(), report.size());
        if (got > 0) {
            // The buffer shrinks to what was read, so the caller sees the report's real length.
            report.resize(static_cast<std::size_t>(got));
            return report;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // EAGAIN: nothing waits; ESHUTDOWN: the host has not configured the
        // device (yet, or any more).
        if (got == 0 || errno == EAGAIN || errno == ESHUTDOWN)
            return std::nullopt;
        throw gadget_error(system_error("cannot read " + path_.string()));
    }
}

bool hidg_node::write_report(std::span<const std::uint8_t> report)
{
    for (;;) {
        if (::write(fd_, report.data(), report.size()) >= 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN)
            return false;
        // Counted as sent, so that the caller takes the report off its queue instead of retrying
        // it.
        if (errno == ESHUTDOWN)
            return true;
        throw gadget_error(system_error("cannot write " + path_.string()));
    }
}

} // namespace zt461k::uhid
