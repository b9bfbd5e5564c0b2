// Device reports as a dongle sends them, built independently of the tool's
// own report code so that tests compare against a second reading of the wire
// format.
#pragma once

#include "ota_constants.h"

#include <cstdint>
#include <vector>

namespace zt461k::testing {

// Report ID 0x24, the frame with `payload` and its checksum (off by one when
// `corrupt`), and nothing after it.
inline std::vector<std::uint8_t> device_report(std::uint8_t command, const std::vector<std::uint8_t>& payload,
                                               bool corrupt = false)
{
    std::vector<std::uint8_t> r = {APP_OTA_IN_REPORT_ID, APP_OTA_ADDR_HOST, APP_OTA_ADDR_DONGLE, command,
                                   static_cast<std::uint8_t>(4 + payload.size())};
    for (const std::uint8_t b : payload)
        r.push_back(b);
    unsigned sum = 0;
    for (std::size_t i = 1; i < r.size(); ++i)
        sum += r[i];
    r.push_back(static_cast<std::uint8_t>(sum + (corrupt ? 1 : 0)));
    return r;
}

// The same, zero-filled to the 64 bytes of a whole report.
inline std::vector<std::uint8_t> padded(std::vector<std::uint8_t> report)
{
    if (report.size() < APP_OTA_REPORT_SIZE)
        report.resize(APP_OTA_REPORT_SIZE, 0);
    return report;
}

} // namespace zt461k::testing
