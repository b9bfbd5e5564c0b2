// A scripted hid_port for tests of device selection and of single exchanges:
// interfaces with a given number of output reports, every write recorded, and
// input reports injected by the test.
#pragma once

#include "hid_port.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace zt461k::testing {

class fake_hid_port : public hid_port {
public:
    // How an open of the interface fails, if it does.
    enum class open_failure {
        none,
        refused,    // the system holds it (hid_open_refused)
        permission, // this user may not open it (hid_permission_error)
        broken,     // any other failure (hid_error)
        gone,       // it went between the listing and the open (hid_node_gone)
    };

    struct interface {
        std::uint16_t vid;
        std::uint16_t pid;
        std::vector<std::uint8_t> reports;        // what output_reports() lists first
        std::vector<std::uint8_t> second_listing; // what it lists on later calls
        open_failure failure = open_failure::none;
    };

    std::vector<interface> interfaces;
    std::vector<std::string> opened;               // paths, in open order; failed opens are not listed
    std::vector<std::string> closed;               // paths, in close order
    std::vector<std::vector<std::uint8_t>> writes; // every report written
    input_callback callback;                       // the last one registered
    // Called after each write is recorded; a test answers from here.
    std::function<void(std::span<const std::uint8_t>)> on_write;

    std::vector<hid_interface_info> enumerate(std::uint16_t vid, std::uint16_t pid) override
    {
        std::vector<hid_interface_info> found;
        for (std::size_t i = 0; i < interfaces.size(); ++i)
            if (interfaces[i].vid == vid && interfaces[i].pid == pid)
                found.push_back({std::to_string(i), vid, pid, static_cast<int>(i)});
        return found;
    }

    std::unique_ptr<hid_handle> open(const hid_interface_info& info) override
    {
        const interface& iface = interfaces[std::stoul(info.path)];
        switch (iface.failure) {
        case open_failure::none:
            break;
        case open_failure::refused:
            throw hid_open_refused(info.path, "Access is denied (error 5)");
        case open_failure::permission:
            throw hid_permission_error(info.path, "Permission denied");
        case open_failure::broken:
            throw hid_error("cannot open " + info.path + ": the device is not working");
        case open_failure::gone:
            throw hid_node_gone("cannot open " + info.path + ": no such device");
        }
        opened.push_back(info.path);
        return std::make_unique<handle>(*this, info.path, iface);
    }

    // Delivers one input report as the backend's thread would.
    void deliver(std::span<const std::uint8_t> report)
    {
        if (callback)
            callback(report);
    }

private:
    class handle : public hid_handle {
    public:
        handle(fake_hid_port& port, std::string path, const interface& iface)
            : port_(port), path_(std::move(path)), iface_(iface)
        {
        }
        ~handle() override { port_.closed.push_back(path_); }

        std::vector<std::uint8_t> output_reports() override
        {
            return listings_++ == 0 ? iface_.reports : iface_.second_listing;
        }
        void set_input_callback(input_callback cb) override { port_.callback = std::move(cb); }
        void write(std::span<const std::uint8_t> report) override
        {
            port_.writes.emplace_back(report.begin(), report.end());
            if (port_.on_write)
                port_.on_write(report);
        }
        bool disconnected() const override { return false; }

    private:
        fake_hid_port& port_;
        std::string path_;
        const interface& iface_;
        int listings_ = 0;
    };
};

} // namespace zt461k::testing
