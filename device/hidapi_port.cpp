// The HID access layer over hidapi (hidraw on Linux, IOKit on macOS).
#include "hidapi_backend.h"
#include "hidapi_paths.h"
#include "platform_hid_port.h"
#include "report_descriptor.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace zt461k {

namespace {

// Larger than any report the dongle sends, so that none is cut short.
constexpr std::size_t max_report_size = 4096;
// hidapi's own limit for report descriptors.
constexpr std::size_t max_descriptor_size = 4096;

device_ptr open_path(const std::string& path)
{
    errno = 0;
    device_ptr device(hid_open_path(path.c_str()));
    const int open_errno = errno;
    if (!device) {
        const std::string text = hidapi_utf8(::hid_error(nullptr));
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
                            hidapi_utf8(::hid_error(input_->device())));
    }

    bool disconnected() const override { return input_->disconnected(); }

private:
    // Shared with a wait that is fetching from it as the handle goes.
    std::shared_ptr<hidapi_input> input_;
};

} // namespace

// hidapi's texts are wide strings holding code points (UTF-32 on the
// platforms this backend serves); the console takes UTF-8.
std::string hidapi_utf8(const wchar_t* text)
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

hidapi_library::hidapi_library()
{
    if (hid_init() != 0)
        throw hid_error("Cannot initialise the HID library: " + hidapi_utf8(::hid_error(nullptr)));
    configure_hidapi();
}

hidapi_library::~hidapi_library()
{
    hid_exit();
}

void keep_each_node_once(std::vector<hid_interface_info>& found)
{
    const auto by_path = [](const hid_interface_info& a, const hid_interface_info& b) {
        return hid_path_less(a.path, b.path);
    };
    std::sort(found.begin(), found.end(), by_path);
    found.erase(std::unique(found.begin(), found.end(),
                            [](const hid_interface_info& a, const hid_interface_info& b) { return a.path == b.path; }),
                found.end());
}

std::unique_ptr<hid_handle> hidapi_port::open(const hid_interface_info& info)
{
    const std::lock_guard lock(mutex_);
    library();
    return std::make_unique<hidapi_handle>(library_, info.path);
}

void hidapi_port::library()
{
    if (!library_)
        library_ = std::make_shared<hidapi_library>();
}

std::unique_ptr<hid_port> make_platform_hid_port()
{
    return std::make_unique<hidapi_port>();
}

} // namespace zt461k
