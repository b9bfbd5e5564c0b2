// The HID access layer over hidapi (hidraw on Linux, IOKit on macOS).
#include "hidapi_port.h"

#include "hex_form.h"
#include "hidraw_listing.h"
#include "platform_hid_port.h"
#include "report_descriptor.h"
#include "uevent_location.h"

#include <hidapi.h>
#if defined(__APPLE__) && HID_API_VERSION >= HID_API_MAKE_VERSION(0, 12, 0)
#include <hidapi_darwin.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

namespace zt461k {

namespace {

// Larger than any report the dongle sends, so that none is cut short.
constexpr std::size_t max_report_size = 4096;
// hidapi's own limit for report descriptors.
constexpr std::size_t max_descriptor_size = 4096;

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// hidapi's texts are wide strings holding code points (UTF-32 on the
// platforms this backend serves); the console takes UTF-8.
std::string utf8(const wchar_t* text)
{
    if (text == nullptr)
        return "unknown error";
    std::string out;
    for (; *text != 0; ++text) {
        const auto c = static_cast<std::uint32_t>(*text);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | ((c >> 18) & 0x07));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// hid_init on construction, hid_exit when the port and every handle opened
// through it are gone.
class hidapi_library {
public:
    hidapi_library()
    {
        if (hid_init() != 0)
            throw hid_error("Cannot initialise the HID library: " + utf8(::hid_error(nullptr)));
#if defined(__APPLE__) && HID_API_VERSION >= HID_API_MAKE_VERSION(0, 12, 0)
        // Shared opens, as hidapi made them before 0.12: an exclusive one fails
        // while any other program holds the interface open.
        hid_darwin_set_open_exclusive(0);
#endif
    }
    ~hidapi_library()
    {
        hid_exit();
    }
    hidapi_library(const hidapi_library&) = delete;
    hidapi_library& operator=(const hidapi_library&) = delete;
};

struct device_closer {
    void operator()(hid_device* device) const { hid_close(device); }
};
using device_ptr = std::unique_ptr<hid_device, device_closer>;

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

namespace {

device_ptr open_path(const std::string& path)
{
    errno = 0;
    device_ptr device(hid_open_path(path.c_str()));
    const int open_errno = errno;
    if (!device) {
        const std::string text = utf8(::hid_error(nullptr));
        if (permission_refused(path, open_errno))
            throw hid_permission_error(path, std::strerror(open_errno == EPERM ? EPERM : EACCES));
        if (iokit_open_refused(text))
            throw hid_open_refused(path, text);
        if (node_gone(path, open_errno))
            throw hid_node_gone("Cannot open HID device " + path + ": " + text);
        throw hid_error("Cannot open HID device " + path + ": " + text);
    }
    return device;
}

// The interface's report descriptor, or nothing when it cannot be had; an
// interface without one declares no output reports and is not selected.
std::vector<std::uint8_t> report_descriptor(hid_device* device, const std::string& path)
{
#if HID_API_VERSION >= HID_API_MAKE_VERSION(0, 14, 0)
    (void)path;
    std::vector<std::uint8_t> descriptor(max_descriptor_size);
    const int size = hid_get_report_descriptor(device, descriptor.data(), descriptor.size());
    if (size < 0)
        return {};
    descriptor.resize(static_cast<std::size_t>(size));
    return descriptor;
#else
    // Older hidapi cannot hand out the descriptor. On Linux the kernel shows
    // it in sysfs; on macOS there is no such file and no interface is found:
    // that platform needs hidapi 0.14 or later.
    (void)device;
    const std::string file = hidraw_descriptor_file(path);
    if (file.empty())
        return {};
    std::ifstream in(file, std::ios::binary);
    std::array<char, max_descriptor_size> chunk{};
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(chunk.data());
    return {bytes, bytes + in.gcount()};
#endif
}

// An open interface's input, read by the thread that waits for it: the
// update's own thread, which writes through the same handle, so that hidapi's
// handle (whose error text every read and write replaces) is only ever used by
// one thread, and an answer needs no second thread to wake the waiter.
// Between waits the kernel holds the interface's input for the next one.
class hidapi_input final : public wake_source {
public:
    hidapi_input(std::shared_ptr<hidapi_library> library, const std::string& path)
        : library_(std::move(library)), device_(open_path(path)), path_(path)
    {
    }

    hid_device* device() const { return device_.get(); }
    const std::string& path() const { return path_; }
    bool disconnected() const { return disconnected_; }

    void set_callback(input_callback callback)
    {
        const std::lock_guard lock(callback_mutex_);
        callback_ = std::move(callback);
    }

    fetched fetch(std::chrono::microseconds duration) override
    {
        if (disconnected_)
            return fetched::gone;
        const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(duration).count();
        const int size = hid_read_timeout(device_.get(), report_.data(), report_.size(),
                                          static_cast<int>(std::min<long long>(milliseconds, 1000)));
        if (size < 0) {
            // The device is gone: every later read fails the same way.
            disconnected_ = true;
            return fetched::gone;
        }
        if (size == 0)
            return fetched::nothing;
        const std::lock_guard lock(callback_mutex_);
        if (callback_)
            callback_(std::span<const std::uint8_t>(report_.data(), static_cast<std::size_t>(size)));
        return fetched::input;
    }

private:
    // First, so that the library outlives the device.
    std::shared_ptr<hidapi_library> library_;
    device_ptr device_;
    std::string path_;
    std::array<std::uint8_t, max_report_size> report_{};
    std::mutex callback_mutex_;
    input_callback callback_;
    std::atomic<bool> disconnected_{false};
};

class hidapi_handle final : public hid_handle {
public:
    hidapi_handle(std::shared_ptr<hidapi_library> library, const std::string& path)
        : input_(std::make_shared<hidapi_input>(std::move(library), path))
    {
    }

    std::vector<std::uint8_t> output_reports() override
    {
        return output_report_ids(report_descriptor(input_->device(), input_->path()));
    }

    void set_input_callback(input_callback callback) override { input_->set_callback(std::move(callback)); }

    std::weak_ptr<wake_source> input_source() override { return input_; }

    void write(std::span<const std::uint8_t> report) override
    {
        if (hid_write(input_->device(), report.data(), report.size()) < 0)
            throw hid_error("Cannot write to HID device " + input_->path() + ": " +
                            utf8(::hid_error(input_->device())));
    }

    bool disconnected() const override { return input_->disconnected(); }

private:
    // Shared with a wait that is fetching from it as the handle goes.
    std::shared_ptr<hidapi_input> input_;
};

#if defined(__APPLE__)
// Where the interface at `path` is plugged in, empty when unknown: the IOKit
// location ID in hexadecimal, the bus in the top byte, then one nibble per hub
// tier. hidapi hands it out only for an open device.
std::optional<std::string> location_of(const char* path)
{
#if HID_API_VERSION >= HID_API_MAKE_VERSION(0, 12, 0)
    const device_ptr device(hid_open_path(path));
    std::uint32_t id = 0;
    if (!device || hid_darwin_get_location_id(device.get(), &id) != 0 || id == 0)
        return std::string();
    return hex_form(id);
#else
    (void)path;
    return std::string();
#endif
}
#endif

class hidapi_port final : public hid_port {
public:
    std::vector<hid_interface_info> enumerate(std::uint16_t vendor_id, std::uint16_t product_id) override
    {
#if defined(__APPLE__)
        const std::lock_guard lock(mutex_);
        library();
        const std::unique_ptr<hid_device_info, decltype(&hid_free_enumeration)> list(
            hid_enumerate(vendor_id, product_id), &hid_free_enumeration);

        // No filter on bus type or interface number: a virtual device shows
        // neither. The ID check stays, as hidapi reads 0 as "any".
        std::vector<hid_interface_info> found;
        for (const hid_device_info* d = list.get(); d != nullptr; d = d->next) {
            if (d->path != nullptr && d->vendor_id == vendor_id && d->product_id == product_id)
                found.push_back({d->path, d->vendor_id, d->product_id, d->interface_number});
        }
#else
        // hidapi 0.13's hid_enumerate crashes when a node goes away while it
        // lists it (a NULL uevent into strlen), which a dongle switching to
        // its bootloader beside another update does. The nodes are read from
        // sysfs here instead, where a vanished node is just left out.
        std::vector<hid_interface_info> found = list_hidraw_nodes("/sys/class/hidraw", vendor_id, product_id);
#endif

        // hidapi lists a node once for each of its top-level collections; the
        // tool opens nodes, so each is listed once.
        const auto by_path = [](const hid_interface_info& a, const hid_interface_info& b) {
            return hid_path_less(a.path, b.path);
        };
        std::sort(found.begin(), found.end(), by_path);
        found.erase(
            std::unique(found.begin(), found.end(),
                        [](const hid_interface_info& a, const hid_interface_info& b) { return a.path == b.path; }),
            found.end());
#if defined(__APPLE__)
        for (hid_interface_info& info : found) {
            const std::optional<std::string> location = location_of(info.path.c_str());
            info.location = location.value_or(std::string());
            info.location_pending = !location;
        }
#endif
        return found;
    }

    std::unique_ptr<hid_handle> open(const hid_interface_info& info) override
    {
        const std::lock_guard lock(mutex_);
        library();
        return std::make_unique<hidapi_handle>(library_, info.path);
    }

private:
    // Started on first use, so that --help and usage errors need no HID access.
    void library()
    {
        if (!library_)
            library_ = std::make_shared<hidapi_library>();
    }

    // hidapi keeps the error text of enumerations and opens in one global,
    // which it frees and replaces on every call: the updates of --all, one
    // thread each, enumerate and open one at a time.
    std::mutex mutex_;
    std::shared_ptr<hidapi_library> library_;
};

} // namespace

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

std::unique_ptr<hid_port> make_platform_hid_port()
{
    return std::make_unique<hidapi_port>();
}

} // namespace zt461k
