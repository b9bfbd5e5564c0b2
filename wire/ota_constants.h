// Wire constants of the update protocol.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zt461k {

inline constexpr std::uint8_t APP_OTA_ADDR_HOST = 0;
inline constexpr std::uint8_t APP_OTA_ADDR_DONGLE = 1;

inline constexpr std::uint8_t APP_OTA_CMD_GET_DEVICE_INFO = 0x00;
inline constexpr std::uint8_t APP_OTA_CMD_OTA_IMAGE_INFO = 0x01;
inline constexpr std::uint8_t APP_OTA_CMD_DATA_REQ = 0x02;
inline constexpr std::uint8_t APP_OTA_CMD_ENTER_OTA = 0x03;
inline constexpr std::uint8_t APP_OTA_CMD_RSP = 0x80;

inline constexpr std::uint8_t APP_OTA_OUT_REPORT_ID = 0x4F;
inline constexpr std::uint8_t APP_OTA_IN_REPORT_ID = 0x24;
inline constexpr std::size_t APP_OTA_REPORT_SIZE = 64;
inline constexpr std::size_t APP_OTA_BLOCK_SIZE = 256;

inline constexpr std::uint16_t APP_OTA_BOOT_VID = 0x3206;
inline constexpr std::uint16_t APP_OTA_BOOT_PID = 0x0001;

// Frame offsets (report offset minus one).
inline constexpr std::size_t APP_OTA_FRAME_CMD = 2;
inline constexpr std::size_t APP_OTA_FRAME_LEN = 3;

// Data bytes carried by each of the five packets of a block, and where in the
// block they start.
inline constexpr std::array<std::uint8_t, 5> APP_OTA_PACKET_SUB_OFFSETS = {0, 52, 104, 156, 208};
inline constexpr std::array<std::uint8_t, 5> APP_OTA_PACKET_LENGTHS = {52, 52, 52, 52, 48};

using ota_report = std::array<std::uint8_t, APP_OTA_REPORT_SIZE>;

} // namespace zt461k
