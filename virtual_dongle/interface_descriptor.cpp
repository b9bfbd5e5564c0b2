#include "interface_descriptor.h"

#include "ota_constants.h"

namespace zt461k::uhid {

namespace {

constexpr std::uint8_t report_data_bytes = APP_OTA_REPORT_SIZE - 1;

} // namespace

std::vector<std::uint8_t> output_report_ids_for(std::size_t output_reports)
{
    if (output_reports == 1)
        return {APP_OTA_OUT_REPORT_ID};
    std::vector<std::uint8_t> ids;
    for (std::size_t i = 0; i < output_reports; ++i)
        ids.push_back(static_cast<std::uint8_t>(APP_OTA_OUT_REPORT_ID - 1 + i));
    return ids;
}

std::vector<std::uint8_t> interface_descriptor(std::size_t output_reports)
{
    std::vector<std::uint8_t> d = {
        0x06, 0x00,
        0xFF,       // Usage Page (vendor-defined 0xFF00)
        0x09, 0x01, // Usage (1)
        0xA1, 0x01, // Collection (Application)
        0x15, 0x00, //   Logical Minimum (0)
        0x26, 0xFF,
        0x00,                       //   Logical Maximum (255)
        0x75, 0x08,                 //   Report Size (8)
        0x95, report_data_bytes,    //   Report Count (63)
        0x85, APP_OTA_IN_REPORT_ID, //   Report ID (0x24)
        0x09, 0x01,                 //   Usage (1)
        0x81, 0x02,                 //   Input (Data, Variable, Absolute)
    };
    for (const std::uint8_t id : output_report_ids_for(output_reports)) {
        d.insert(d.end(), {
                              0x85, id,   //   Report ID
                              0x09, 0x02, //   Usage (2)
                              0x91, 0x02, //   Output (Data, Variable, Absolute)
                          });
    }
    d.push_back(0xC0); // End Collection
    return d;
}

} // namespace zt461k::uhid
