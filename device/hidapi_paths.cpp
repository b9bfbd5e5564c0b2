#include "hidapi_paths.h"

#include "uevent_location.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

namespace zt461k {

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

// hidapi keeps only a text of its own; its open leaves errno as the system
// set it, and where it may not have, the node is asked again. That second
// open can succeed where the first failed, when udev has just handed the node
// over, so errno is asked first.
bool permission_refused(const std::string& path, int open_errno)
{
    if (!path.starts_with("/dev/"))
        return false;
    if (open_errno == EACCES || open_errno == EPERM)
        return true;
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno == EACCES || errno == EPERM;
}

bool node_gone(const std::string& path, int open_errno)
{
    if (!path.starts_with("/dev/"))
        return false;
    if (open_errno == ENOENT || open_errno == ENODEV || open_errno == ENXIO)
        return true;
    std::error_code error;
    return !std::filesystem::exists(path, error) && !error;
}

bool hid_path_less(std::string_view a, std::string_view b)
{
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (is_digit(a[i]) && is_digit(b[j])) {
            while (i + 1 < a.size() && a[i] == '0' && is_digit(a[i + 1]))
                ++i;
            while (j + 1 < b.size() && b[j] == '0' && is_digit(b[j + 1]))
                ++j;
            std::size_t a_end = i;
            std::size_t b_end = j;
            while (a_end < a.size() && is_digit(a[a_end]))
                ++a_end;
            while (b_end < b.size() && is_digit(b[b_end]))
                ++b_end;
            // Without leading zeros the shorter run is the smaller number.
            if (a_end - i != b_end - j)
                return a_end - i < b_end - j;
            if (const int c = a.substr(i, a_end - i).compare(b.substr(j, b_end - j)); c != 0)
                return c < 0;
            i = a_end;
            j = b_end;
        } else {
            if (a[i] != b[j])
                return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
            ++i;
            ++j;
        }
    }
    if (a.size() - i != b.size() - j)
        return a.size() - i < b.size() - j;
    return a < b;
}

bool iokit_open_refused(std::string_view hidapi_text)
{
    // kIOReturnNotPermitted (no Input Monitoring permission), kIOReturnNotPrivileged,
    // kIOReturnExclusiveAccess (another process seized the device).
    for (const std::string_view code : {"0xE00002E2", "0xE00002C1", "0xE00002C5"})
        if (hidapi_text.find(code) != std::string_view::npos)
            return true;
    return false;
}

std::string hidraw_descriptor_file(std::string_view path)
{
    return hidraw_device_file(path, "report_descriptor");
}

} // namespace zt461k
