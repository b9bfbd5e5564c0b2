#include "traced_port.h"

#include "escape_controls.h"
#include "hex_form.h"

#include <atomic>

namespace zt461k {

namespace {

std::string interface_text(const hid_interface_info& info)
{
    std::string text = escape_controls(info.path);
    text += " (interface ";
    text += std::to_string(info.interface_number);
    if (!info.location.empty()) {
        text += ", location ";
        text += escape_controls(info.location);
    }
    text += ')';
    return text;
}

class traced_handle final : public hid_handle {
public:
    traced_handle(std::unique_ptr<hid_handle> inner, session_trace& trace, const hid_interface_info& info)
        : inner_(std::move(inner)), trace_(trace), device_(trace.device_of(info)), interface_(info.interface_number),
          name_(interface_text(info))
    {
    }

    ~traced_handle() override
    {
        inner_.reset(); // no callback runs from here on
        trace_.event("closed " + name_);
    }

    // Traced once per open: the replay needs them to list the interface as
    // the tool saw it, and the tool asks more than once.
    std::vector<std::uint8_t> output_reports() override
    {
        std::vector<std::uint8_t> reports = inner_->output_reports();
        if (!reports_traced_.exchange(true)) {
            std::string text = "output reports of " + name_ + ":";
            if (reports.empty())
                text += " none";
            for (const std::uint8_t id : reports) {
                text += ' ';
                text += hex_form(id);
            }
            trace_.event(text);
        }
        return reports;
    }

    void set_input_callback(input_callback callback) override
    {
        if (!callback) {
            inner_->set_input_callback(nullptr);
            return;
        }
        inner_->set_input_callback([this, callback = std::move(callback)](std::span<const std::uint8_t> report) {
            trace_.report(device_, interface_, usb_direction::in, report);
            callback(report);
        });
    }

    void write(std::span<const std::uint8_t> report) override
    {
        trace_.report(device_, interface_, usb_direction::out, report);
        try {
            inner_->write(report);
        } catch (const hid_error& e) {
            trace_.event("write refused on " + name_ + ": " + escape_controls(e.what()));
            throw;
        }
    }

    std::weak_ptr<wake_source> input_source() override { return inner_->input_source(); }

    bool disconnected() const override
    {
        const bool gone = inner_->disconnected();
        if (gone && !disconnection_traced_.exchange(true))
            trace_.event("disconnected " + name_);
        return gone;
    }

private:
    std::unique_ptr<hid_handle> inner_;
    session_trace& trace_;
    std::uint16_t device_;
    int interface_;
    std::string name_;
    std::atomic<bool> reports_traced_{false};
    mutable std::atomic<bool> disconnection_traced_{false};
};

} // namespace

std::vector<hid_interface_info> traced_port::enumerate(std::uint16_t vendor_id, std::uint16_t product_id)
{
    std::vector<hid_interface_info> found = inner_.enumerate(vendor_id, product_id);
    // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a literal
    // joined to a temporary string at -O3.
    std::string listing = "enumerated ";
    listing += hex_form(vendor_id);
    listing += ':';
    listing += hex_form(product_id);
    listing += ':';
    if (found.empty())
        listing += " none";
    for (const hid_interface_info& info : found) {
        listing += ' ';
        listing += interface_text(info);
    }
    std::size_t look = 0;
    {
        const std::lock_guard lock(mutex_);
        look = ++looks_;
        std::string& last = last_listing_[{vendor_id, product_id}];
        if (last == listing)
            return found;
        last = listing;
    }
    // Which of the run's enumerations saw the change: the replay shows it to
    // the same one, however the two runs' timing differs.
    listing += "; look ";
    listing += std::to_string(look);
    trace_.event(listing);
    return found;
}

std::unique_ptr<hid_handle> traced_port::open(const hid_interface_info& info)
{
    std::unique_ptr<hid_handle> inner;
    try {
        inner = inner_.open(info);
    } catch (const hid_open_refused& e) {
        // Which refusal it was, and the system's words: the replay refuses
        // the open the same way.
        const bool permission = dynamic_cast<const hid_permission_error*>(&e) != nullptr;
        trace_.event((permission ? "open refused for lack of permission: " : "open refused: ") + interface_text(info) +
                     ": " + escape_controls(e.reason()));
        throw;
    } catch (const hid_error& e) {
        trace_.event("open failed: " + interface_text(info) + ": " + escape_controls(e.what()));
        throw;
    }
    auto handle = std::make_unique<traced_handle>(std::move(inner), trace_, info);
    trace_.event("opened " + interface_text(info) + " as USB device " + std::to_string(trace_.device_of(info)));
    return handle;
}

} // namespace zt461k
