// Writes the packets of a USB capture by hand, as usbmon (LINKTYPE_USB_LINUX,
// LINKTYPE_USB_LINUX_MMAPPED) or USBPcap (LINKTYPE_USBPCAP) would record the
// transfers: enumeration's control requests, interrupt reports, a device that
// is gone. Each transfer is a submission and a completion, 100 us apart.
#pragma once

#include "capture_packet.h"
#include "little_endian.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zt461k::testing {

// Turns a scripted USB conversation into capture records, in the byte layout of the link type
// given at construction. Each transfer takes one id, shared by its submission and completion,
// which usbmon() or the usbpcap functions lay out as bytes. add() then numbers and timestamps each
// record before it joins `packets`. Records keep the order of the calls, so a device's enumeration
// precedes its reports only if the test calls enumerate() first.
class usb_capture_builder {
public:
    // Any link type but 249 takes the usbmon path; there 220 gets a 64-byte header and the others
    // a 48-byte one.
    explicit usb_capture_builder(std::uint32_t link_type) : link_type_(link_type) {}

    // add() numbers a record from the size of this list, so erasing entries between calls would
    // make later numbers repeat.
    std::vector<replay::capture_packet> packets;
    // Read as each record is written; a change applies to the transfers that follow.
    std::uint16_t bus = 1;

    // A device's enumeration at `address`: SET_ADDRESS to the default
    // address, then its device, configuration and report descriptors.
    // Interface i has interrupt endpoints 0x81+i (IN) and 0x01+i (OUT).
    void enumerate(std::uint16_t address, std::uint16_t vid, std::uint16_t pid,
                   const std::vector<std::vector<std::uint8_t>>& report_descriptors)
    {
        // A device listens at address 0 until it is given its own, so this request goes there and
        // carries the new address in its third byte.
        control(0, {0x00, 0x05, static_cast<std::uint8_t>(address), 0, 0, 0, 0, 0}, {}, {});
        std::vector<std::uint8_t> device(18, 0);
        device[0] = 18;
        device[1] = 1;
        // IDs are stored low byte first: 0x145f becomes 5f 14. Fields not set here stay zero.
        write_le(device, 8, vid, 2);
        write_le(device, 10, pid, 2);
        control(address, {0x80, 0x06, 0, 0x01, 0, 0, 18, 0}, {}, device);
        // Bytes 2 and 3, the total length, are placeholders until the interfaces are appended;
        // byte 4 is the interface count.
        std::vector<std::uint8_t> configuration = {9, 2, 0,    0, static_cast<std::uint8_t>(report_descriptors.size()),
                                                   1, 0, 0x80, 50};
        // Each interface adds 32 bytes: 9 for itself, 9 for its HID descriptor and 7 for each of
        // its two endpoints.
        for (std::uint8_t i = 0; i < report_descriptors.size(); ++i) {
            configuration.insert(configuration.end(), {9, 4, i, 0, 2, 3, 0, 0, 0});
            // The last two bytes, the report descriptor's length, stay zero; the actual length
            // appears in the setup of the request for that descriptor.
            configuration.insert(configuration.end(), {9, 0x21, 0x11, 0x01, 0, 1, 0x22, 0, 0});
            configuration.insert(configuration.end(), {7, 5, static_cast<std::uint8_t>(0x81 + i), 3, 64, 0, 1});
            configuration.insert(configuration.end(), {7, 5, static_cast<std::uint8_t>(0x01 + i), 3, 64, 0, 1});
        }
        // Two interfaces give 9 + 2 * 32 = 73. This must come before the requests below, because
        // the 9-byte read already carries the total.
        write_le(configuration, 2, static_cast<std::uint32_t>(configuration.size()), 2);
        control(address, {0x80, 0x06, 0, 0x02, 0, 0, 9, 0}, {}, {configuration.begin(), configuration.begin() + 9});
        // The requested length is written as one byte, which covers up to seven interfaces (9 + 7
        // * 32 = 233).
        control(address, {0x80, 0x06, 0, 0x02, 0, 0, static_cast<std::uint8_t>(configuration.size()), 0}, {},
                configuration);
        // These requests are addressed to an interface (0x81), and the index byte i ties each
        // descriptor to its interface. The length is one byte here too, so a descriptor may have
        // at most 255 bytes.
        for (std::uint8_t i = 0; i < report_descriptors.size(); ++i)
            control(address, {0x81, 0x06, 0, 0x22, i, 0, static_cast<std::uint8_t>(report_descriptors[i].size()), 0},
                    {}, report_descriptors[i]);
    }

    // A control transfer: the setup and the host's data with the submission,
    // the device's data with the completion.
    void control(std::uint16_t address, std::array<std::uint8_t, 8> setup, const std::vector<std::uint8_t>& out,
                 const std::vector<std::uint8_t>& in)
    {
        const std::uint64_t urb = next_urb_++;
        // Bit 7 of the request type is the direction; endpoint 0 takes it over as 0x80 for device
        // to host.
        const std::uint8_t endpoint = (setup[0] & 0x80) != 0 ? 0x80 : 0x00;
        // USBPcap records stages: 0 for the setup, 1 for host data if there is any, 3 for the
        // completion. A transfer with host data thus makes three records and moves the clock three
        // steps.
        if (link_type_ == usbpcap) {
            add(usbpcap_control(urb, false, address, endpoint, 0,
                                std::vector<std::uint8_t>(setup.begin(), setup.end())));
            if (!out.empty())
                add(usbpcap_control(urb, false, address, endpoint, 1, out));
            add(usbpcap_control(urb, true, address, endpoint, 3, in));
            return;
        }
        // -115 is Linux's EINPROGRESS, the status of a transfer that has only been submitted.
        add(usbmon(urb, 'S', 2, endpoint, address, -115, &setup, out, static_cast<std::uint32_t>(out.size())));
        add(usbmon(urb, 'C', 2, endpoint, address, 0, nullptr, in, static_cast<std::uint32_t>(in.size())));
    }

    // An interrupt report from the host on OUT endpoint `endpoint`.
    void out(std::uint16_t address, std::uint8_t endpoint, const std::vector<std::uint8_t>& report)
    {
        interrupt(address, endpoint, report, {}, 0);
    }

    // An interrupt report from the device on IN endpoint `endpoint`.
    void in(std::uint16_t address, std::uint8_t endpoint, const std::vector<std::uint8_t>& report)
    {
        interrupt(address, endpoint, {}, report, 0);
    }

    // An interrupt transfer that fails with the system's status (usbmon: a
    // negative errno; USBPcap: a USBD_STATUS).
    void failed(std::uint16_t address, std::uint8_t endpoint, std::int32_t status)
    {
        interrupt(address, endpoint, {}, {}, status);
    }

    // The time between one transfer record and the next.
    std::uint64_t step_us = 100;

private:
    static constexpr std::uint32_t usbpcap = 249;

    // `out` travels with the submission and `in` with the completion. Only the completion takes
    // `status`, so a failed transfer is a normal submission followed by an empty completion with
    // the error.
    void interrupt(std::uint16_t address, std::uint8_t endpoint, const std::vector<std::uint8_t>& out,
                   const std::vector<std::uint8_t>& in, std::int32_t status)
    {
        const std::uint64_t urb = next_urb_++;
        if (link_type_ == usbpcap) {
            // 27 bytes is the USBPcap header without the stage byte that control transfers append.
            add(usbpcap_header(urb, 0, false, address, endpoint, 1, 27, out));
            add(usbpcap_header(urb, static_cast<std::uint32_t>(status), true, address, endpoint, 1, 27, in));
            return;
        }
        add(usbmon(urb, 'S', 1, endpoint, address, -115, nullptr, out, static_cast<std::uint32_t>(out.size())));
        add(usbmon(urb, 'C', 1, endpoint, address, status, nullptr, in, static_cast<std::uint32_t>(in.size())));
    }

    std::vector<std::uint8_t> usbmon(std::uint64_t urb, char event, std::uint8_t type, std::uint8_t endpoint,
                                     std::uint16_t address, std::int32_t status,
                                     const std::array<std::uint8_t, 8>* setup, const std::vector<std::uint8_t>& data,
                                     std::uint32_t length) const
    {
        // Sized whole at once: GCC 12 warns falsely (-Warray-bounds) at -O3 on
        // bytes inserted after a fixed-size header.
        const std::size_t header = link_type_ == 220 ? 64 : 48;
        std::vector<std::uint8_t> p(header + data.size(), 0);
        // Two 32-bit halves, low half first, form one little-endian 64-bit id: 0xffff888000001000
        // becomes 00 10 00 00 80 88 ff ff.
        write_le(p, 0, static_cast<std::uint32_t>(urb), 4);
        write_le(p, 4, static_cast<std::uint32_t>(urb >> 32), 4);
        p[8] = static_cast<std::uint8_t>(event);
        p[9] = type;
        p[10] = endpoint;
        p[11] = static_cast<std::uint8_t>(address);
        write_le(p, 12, bus, 2);
        // In both flag bytes zero means present: '-' marks a record without setup bytes, '<' one
        // without data.
        p[14] = setup != nullptr ? 0 : '-';
        p[15] = data.empty() ? '<' : 0;
        // Bytes 16 to 27, the header's own timestamp, stay zero; the time is kept only in the
        // packet's time_us.
        write_le(p, 28, static_cast<std::uint32_t>(status), 4);
        write_le(p, 32, length, 4);
        write_le(p, 36, static_cast<std::uint32_t>(data.size()), 4);
        if (setup != nullptr)
            std::copy(setup->begin(), setup->end(), p.begin() + 40);
        std::copy(data.begin(), data.end(), p.begin() + static_cast<std::ptrdiff_t>(header));
        return p;
    }

    std::vector<std::uint8_t> usbpcap_header(std::uint64_t urb, std::uint32_t status, bool completion,
                                             std::uint16_t address, std::uint8_t endpoint, std::uint8_t transfer,
                                             std::size_t header, const std::vector<std::uint8_t>& data) const
    {
        std::vector<std::uint8_t> p(header + data.size(), 0);
        write_le(p, 0, static_cast<std::uint32_t>(header), 2);
        write_le(p, 2, static_cast<std::uint32_t>(urb), 4);
        write_le(p, 6, static_cast<std::uint32_t>(urb >> 32), 4);
        write_le(p, 10, status, 4);
        // The URB function: 0x08 for a control transfer, 0x09 for a bulk or interrupt one.
        write_le(p, 14, transfer == 2 ? 0x08 : 0x09, 2);
        // Bit 0 tells a completion, travelling up from the device, from a submission.
        p[16] = completion ? 1 : 0;
        write_le(p, 17, bus, 2);
        write_le(p, 19, address, 2);
        p[21] = endpoint;
        p[22] = transfer;
        write_le(p, 23, static_cast<std::uint32_t>(data.size()), 4);
        std::copy(data.begin(), data.end(), p.begin() + static_cast<std::ptrdiff_t>(header));
        return p;
    }

    std::vector<std::uint8_t> usbpcap_control(std::uint64_t urb, bool completion, std::uint16_t address,
                                              std::uint8_t endpoint, std::uint8_t stage,
                                              const std::vector<std::uint8_t>& data) const
    {
        std::vector<std::uint8_t> p = usbpcap_header(urb, 0, completion, address, endpoint, 2, 28, data);
        // The stage is the 28th header byte, just before the data, hence the header size of 28
        // above.
        p[27] = stage;
        return p;
    }

    void add(std::vector<std::uint8_t> data)
    {
        replay::capture_packet p;
        p.number = packets.size() + 1;
        p.link_type = link_type_;
        p.time_us = time_us_;
        // Advances after the stamp, so a changed step_us first shows in the gap after the next
        // record.
        time_us_ += step_us;
        // Taken before the move below empties `data`; equal to the stored size, so no record looks
        // truncated.
        p.original_length = static_cast<std::uint32_t>(data.size());
        p.data = std::move(data);
        packets.push_back(std::move(p));
    }

    std::uint32_t link_type_;
    // Goes up by one per transfer, so that a completion can be matched to its submission.
    std::uint64_t next_urb_ = 0xffff8880'00001000;
    std::uint64_t time_us_ = 1'700'000'000'000'000;
};

} // namespace zt461k::testing
