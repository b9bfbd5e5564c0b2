// Writes a usbmon capture (pcap, LINKTYPE_USB_LINUX_MMAPPED) of a dongle whose
// host sends its output reports as HID SET_REPORT control transfers, as Linux
// does where an interface has no interrupt OUT endpoint: the enumeration, the
// identity query and its answer, the switch command.
// Usage: usb_capture_file OUTPUT.pcap
#include "support/usb_capture_builder.h"

#include <cstdio>
#include <fstream>

namespace {

using zt461k::testing::usb_capture_builder;

// A frame from the host: report ID, addresses, command, length 4, checksum.
std::vector<std::uint8_t> host_frame(std::uint8_t id, std::uint8_t command)
{
    std::vector<std::uint8_t> r(64, 0);
    r[0] = id;
    r[1] = 1;
    r[3] = command;
    r[4] = 4;
    r[5] = static_cast<std::uint8_t>(1 + command + 4);
    return r;
}

void put32(std::ofstream& out, std::uint32_t value)
{
    const char bytes[] = {static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16),
                          static_cast<char>(value >> 24)};
    out.write(bytes, sizeof bytes);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: usb_capture_file OUTPUT.pcap\n");
        return 2;
    }
    usb_capture_builder b(220);
    const std::vector<std::uint8_t> descriptor = {
        0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, 0x3F, 0x85, 0x24,
        0x09, 0x01, 0x81, 0x02, 0x85, 0x4E, 0x09, 0x02, 0x91, 0x02, 0x85, 0x4F, 0x09, 0x02, 0x91, 0x02, 0xC0};
    b.enumerate(2, 0x145f, 0x02f3, {descriptor});
    b.control(2, {0x21, 0x09, 0x4f, 0x02, 0, 0, 64, 0}, host_frame(0x4f, 0x00), {});
    std::vector<std::uint8_t> identity = {0x24, 0, 1, 0x80, 8, 0xf3, 0x02, 0x5f, 0x14};
    identity.resize(64);
    std::uint8_t sum = 0;
    for (std::size_t i = 1; i <= 8; ++i)
        sum = static_cast<std::uint8_t>(sum + identity[i]);
    identity[9] = sum;
    b.in(2, 0x81, identity);
    b.control(2, {0x21, 0x09, 0x4f, 0x02, 0, 0, 64, 0}, host_frame(0x4f, 0x03), {});

    std::ofstream out(argv[1], std::ios::binary);
    put32(out, 0xa1b2c3d4); // pcap, microseconds
    put32(out, 2 | 4 << 16);
    put32(out, 0);
    put32(out, 0);
    put32(out, 262144);
    put32(out, 220);
    for (const auto& p : b.packets) {
        put32(out, static_cast<std::uint32_t>(p.time_us / 1'000'000));
        put32(out, static_cast<std::uint32_t>(p.time_us % 1'000'000));
        put32(out, static_cast<std::uint32_t>(p.data.size()));
        put32(out, p.original_length);
        out.write(reinterpret_cast<const char*>(p.data.data()), static_cast<std::streamsize>(p.data.size()));
    }
    return out ? 0 : 1;
}
