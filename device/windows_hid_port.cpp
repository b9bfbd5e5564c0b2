// The Windows HID backend, on the system's own HID API (SetupAPI to find the
// interfaces, the HID parser for their output reports, overlapped file I/O to
// talk to them), so the tool needs no DLL of its own.
#include "platform_hid_port.h"
#include "windows_device_tree.h"
#include "windows_handle.h"
#include "windows_hid_caps.h"
#include "windows_reader.h"
#include "windows_text.h"

#include <windows.h>

#include <setupapi.h>

// MinGW's HID headers declare C functions without saying so. hidsdi.h comes
// first: it defines the status type that hidpi.h uses.
extern "C" {
#include <hidsdi.h>

#include <hidpi.h>
}

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>

namespace zt461k {

namespace {

// A write that the device has not taken within this time will not be taken:
// the interrupt OUT endpoint is polled every few milliseconds.
constexpr DWORD write_timeout_ms = 1000;

// The class driver queues this many input reports for a reader that is busy.
constexpr ULONG input_buffers = 64;

class device_info_set {
public:
    explicit device_info_set(const GUID& guid)
        : set_(SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE))
    {
    }
    ~device_info_set()
    {
        if (set_ != INVALID_HANDLE_VALUE)
            SetupDiDestroyDeviceInfoList(set_);
    }
    device_info_set(const device_info_set&) = delete;
    device_info_set& operator=(const device_info_set&) = delete;

    HDEVINFO get() const { return set_; }
    bool valid() const { return set_ != INVALID_HANDLE_VALUE; }

private:
    HDEVINFO set_;
};

class preparsed_data {
public:
    explicit preparsed_data(HANDLE file)
    {
        if (HidD_GetPreparsedData(file, &data_) == 0)
            data_ = nullptr;
    }
    ~preparsed_data()
    {
        if (data_ != nullptr)
            HidD_FreePreparsedData(data_);
    }
    preparsed_data(const preparsed_data&) = delete;
    preparsed_data& operator=(const preparsed_data&) = delete;

    PHIDP_PREPARSED_DATA get() const { return data_; }

private:
    PHIDP_PREPARSED_DATA data_ = nullptr;
};

// The interface's path; `device` gets the device node of its HID collection.
std::optional<std::wstring> interface_path(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& interface_data,
                                           SP_DEVINFO_DATA& device)
{
    DWORD needed = 0;
    SetupDiGetDeviceInterfaceDetailW(set, &interface_data, nullptr, 0, &needed, nullptr);
    if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W))
        return std::nullopt;
    // DWORD elements give the structure the alignment it needs.
    std::vector<DWORD> storage(needed / sizeof(DWORD) + 1);
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    device.cbSize = sizeof(device);
    if (SetupDiGetDeviceInterfaceDetailW(set, &interface_data, detail, needed, nullptr, &device) == 0)
        return std::nullopt;
    return std::wstring(detail->DevicePath);
}

// Opening with no access rights is enough to read the attributes, and works
// for interfaces that the system holds exclusively (keyboards, mice).
std::optional<HIDD_ATTRIBUTES> interface_attributes(const std::wstring& path)
{
    const unique_handle file(
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!file)
        return std::nullopt;
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof(attributes);
    if (HidD_GetAttributes(file.get(), &attributes) == 0)
        return std::nullopt;
    return attributes;
}

// Windows opens keyboard and mouse collections for its own use and answers a
// read/write open of them with "Access is denied"; a collection that another
// program opened without sharing answers with a sharing violation. Either
// way the interface is there but cannot be had for writing.
bool refused_by_system(DWORD error)
{
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
}

// The collection went between its listing and the open: its device was
// removed (restarting into its bootloader, or pulled).
bool gone_from_system(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_DEVICE_NOT_CONNECTED ||
           error == ERROR_DEV_NOT_EXIST;
}

std::vector<output_cap> output_caps(PHIDP_PREPARSED_DATA data, const HIDP_CAPS& caps)
{
    std::vector<output_cap> found;
    if (caps.NumberOutputValueCaps > 0) {
        USHORT count = caps.NumberOutputValueCaps;
        std::vector<HIDP_VALUE_CAPS> values(count);
        if (HidP_GetValueCaps(HidP_Output, values.data(), &count, data) == HIDP_STATUS_SUCCESS) {
            for (USHORT i = 0; i < count; ++i) {
                const auto& v = values[i];
                found.push_back({v.ReportID, v.IsRange ? v.Range.DataIndexMin : v.NotRange.DataIndex});
            }
        }
    }
    if (caps.NumberOutputButtonCaps > 0) {
        USHORT count = caps.NumberOutputButtonCaps;
        std::vector<HIDP_BUTTON_CAPS> buttons(count);
        if (HidP_GetButtonCaps(HidP_Output, buttons.data(), &count, data) == HIDP_STATUS_SUCCESS) {
            for (USHORT i = 0; i < count; ++i) {
                const auto& b = buttons[i];
                found.push_back({b.ReportID, b.IsRange ? b.Range.DataIndexMin : b.NotRange.DataIndex});
            }
        }
    }
    return found;
}

class windows_hid_handle final : public hid_handle {
public:
    windows_hid_handle(unique_handle file, std::vector<std::uint8_t> reports, const HIDP_CAPS& caps)
        : file_(std::move(file)), reports_(std::move(reports)), output_length_(caps.OutputReportByteLength),
          write_event_(make_event())
    {
        if (caps.InputReportByteLength > 0) {
            reader_.emplace(file_.get(), caps.InputReportByteLength,
                            [this](std::span<const std::uint8_t> report) { deliver(report); });
        }
    }

    std::vector<std::uint8_t> output_reports() override { return reports_; }

    void set_input_callback(input_callback callback) override
    {
        std::lock_guard lock(callback_mutex_);
        callback_ = std::move(callback);
    }

    void write(std::span<const std::uint8_t> report) override
    {
        const auto buffer = padded_output_report(report, output_length_);
        OVERLAPPED overlapped{};
        overlapped.hEvent = write_event_.get();
        ResetEvent(write_event_.get());
        if (WriteFile(file_.get(), buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, &overlapped) == 0) {
            const DWORD started = GetLastError();
            if (started != ERROR_IO_PENDING)
                throw hid_error("cannot write to the HID device: " + windows_error_text(started));
            if (WaitForSingleObject(write_event_.get(), write_timeout_ms) != WAIT_OBJECT_0) {
                CancelIoEx(file_.get(), &overlapped);
                DWORD ignored = 0;
                GetOverlappedResult(file_.get(), &overlapped, &ignored, TRUE);
                throw hid_error("the HID device did not take an output report within " +
                                std::to_string(write_timeout_ms) + " ms");
            }
        }
        DWORD written = 0;
        if (GetOverlappedResult(file_.get(), &overlapped, &written, FALSE) == 0)
            throw hid_error("cannot write to the HID device: " + windows_error_text(GetLastError()));
    }

    bool disconnected() const override { return reader_ && reader_->failed(); }

private:
    void deliver(std::span<const std::uint8_t> report)
    {
        std::lock_guard lock(callback_mutex_);
        if (callback_)
            callback_(report);
    }

    unique_handle file_;
    std::vector<std::uint8_t> reports_;
    std::size_t output_length_;
    unique_handle write_event_;
    std::mutex callback_mutex_;
    input_callback callback_;
    // Last, so that it is stopped first: no delivery runs, and no read is
    // pending, when the rest of the handle goes.
    std::optional<overlapped_reader> reader_;
};

class windows_hid_port final : public hid_port {
public:
    std::vector<hid_interface_info> enumerate(std::uint16_t vendor_id, std::uint16_t product_id) override
    {
        GUID hid_guid;
        HidD_GetHidGuid(&hid_guid);
        const device_info_set set(hid_guid);
        std::vector<hid_interface_info> found;
        if (!set.valid())
            return found;
        for (DWORD index = 0;; ++index) {
            SP_DEVICE_INTERFACE_DATA interface_data{};
            interface_data.cbSize = sizeof(interface_data);
            if (SetupDiEnumDeviceInterfaces(set.get(), nullptr, &hid_guid, index, &interface_data) == 0)
                break;
            SP_DEVINFO_DATA device{};
            const auto path = interface_path(set.get(), interface_data, device);
            if (!path)
                continue;
            const auto attributes = interface_attributes(*path);
            if (!attributes || attributes->VendorID != vendor_id || attributes->ProductID != product_id)
                continue;
            hid_interface_info info;
            info.path = utf8_from_wide(*path);
            info.vendor_id = vendor_id;
            info.product_id = product_id;
            info.interface_number = interface_number_from_path(info.path);
            const std::optional<std::string> location = usb_port_location(device.DevInst);
            info.location = location.value_or(std::string());
            info.location_pending = !location;
            found.push_back(std::move(info));
        }
        // The system lists interfaces in the order it met them; by path, the
        // interfaces of one device follow their interface numbers.
        std::sort(found.begin(), found.end(),
                  [](const hid_interface_info& a, const hid_interface_info& b) { return a.path < b.path; });
        return found;
    }

    std::unique_ptr<hid_handle> open(const hid_interface_info& info) override
    {
        const std::wstring path = wide_from_utf8(info.path);
        unique_handle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
        if (!file) {
            const DWORD error = GetLastError();
            if (refused_by_system(error))
                throw hid_open_refused(info.path, windows_error_text(error));
            if (gone_from_system(error))
                throw hid_node_gone("cannot open HID interface " + info.path + ": " + windows_error_text(error));
            throw hid_error("cannot open HID interface " + info.path + ": " + windows_error_text(error));
        }

        const preparsed_data data(file.get());
        HIDP_CAPS caps{};
        if (data.get() == nullptr || HidP_GetCaps(data.get(), &caps) != HIDP_STATUS_SUCCESS)
            throw hid_error("cannot read the report layout of HID interface " + info.path);
        HidD_SetNumInputBuffers(file.get(), input_buffers);

        return std::make_unique<windows_hid_handle>(std::move(file), output_report_ids(output_caps(data.get(), caps)),
                                                    caps);
    }
};

} // namespace

std::unique_ptr<hid_port> make_platform_hid_port()
{
    return std::make_unique<windows_hid_port>();
}

} // namespace zt461k
