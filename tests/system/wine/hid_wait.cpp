// hid_wait.exe: waits until Windows lists a HID device of any of the given
// USB IDs (present), or none of them (absent). Under Wine a device appears to
// Windows programs only after winebus has taken up its hidraw node, and goes
// only after winebus has let it go; the system test starts each scenario, and
// the next, only then.
// Usage: hid_wait present|absent TIMEOUT_MS VID:PID...   (IDs hexadecimal)
#include "line_writer.h"
#include "platform_hid_port.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace zt461k;
using usb_ids = std::pair<std::uint16_t, std::uint16_t>;

bool parse_ids(const std::string& text, usb_ids& ids)
{
    const auto colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    char* end = nullptr;
    const unsigned long vid = std::strtoul(text.c_str(), &end, 16);
    if (end != text.c_str() + colon || vid > 0xffff)
        return false;
    const unsigned long pid = std::strtoul(text.c_str() + colon + 1, &end, 16);
    if (*end != '\0' || end == text.c_str() + colon + 1 || pid > 0xffff)
        return false;
    ids = {static_cast<std::uint16_t>(vid), static_cast<std::uint16_t>(pid)};
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    stream_line_writer out(stdout);
    const std::string want = argc > 1 ? argv[1] : "";
    std::vector<usb_ids> devices;
    bool usable = (want == "present" || want == "absent") && argc >= 4;
    for (int i = 3; usable && i < argc; ++i) {
        usb_ids ids;
        usable = parse_ids(argv[i], ids);
        devices.push_back(ids);
    }
    if (!usable) {
        out.line("usage: hid_wait present|absent TIMEOUT_MS VID:PID...");
        return 2;
    }
    const auto timeout = std::chrono::milliseconds(std::strtoul(argv[2], nullptr, 10));

    const auto port = make_platform_hid_port();
    const auto started = std::chrono::steady_clock::now();
    for (;;) {
        std::size_t listed = 0;
        for (const auto& [vid, pid] : devices)
            listed += port->enumerate(vid, pid).size();
        if ((want == "present") == (listed > 0)) {
            out.line(want + ": " + std::to_string(listed) + " interface(s)");
            return 0;
        }
        if (std::chrono::steady_clock::now() - started >= timeout) {
            out.line("still " + std::string(listed > 0 ? "present" : "absent") + " after " + argv[2] + " ms");
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}
