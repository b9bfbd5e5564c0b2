// Announcing the image to the bootloader and serving its block requests.
#pragma once

#include <cstdint>

namespace zt461k {

struct ota_session;

// Writes the image information. 0 when the bootloader accepted it; -1 after
// "Image error rsp=...", "no rsp", or when the image is too short to announce.
int send_image_info(ota_session& session);

// Writes one data packet: `len` image bytes from `offset` + `sub_offset`.
// Bytes past the end of the image are sent as 0xFF, the padding's fill.
void send_ota_data(ota_session& session, std::uint32_t offset, std::uint8_t sub_offset, std::uint8_t len);

// Pads the image and serves requests until the bootloader's final status.
// Returns the exit status: 0 after "OTA Success!", 1 after "OTA Error=..."
// or when the device went away.
int wait_data_req(ota_session& session);

} // namespace zt461k
