/*
 * Counts hidraw nodes by scanning sysfs and comparing each device's uevent lines with the serial
 * number.
 */
#include "hidraw_nodes.h"

#include <filesystem>
#include <fstream>

namespace zt461k::uhid {

std::size_t hidraw_nodes_of(const std::string& uniq)
{
    namespace fs = std::filesystem;
    std::size_t count = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/sys/class/hidraw", ec)) {
        std::ifstream uevent(entry.path() / "device" / "uevent");
        // The whole line must match, so serial 12-1 does not count the node of 12-10.
        for (std::string line; std::getline(uevent, line);)
            if (line == "HID_UNIQ=" + uniq)
                ++count;
    }
    return count;
}

} // namespace zt461k::uhid
