// Asking the dongle who it is, and switching it into its bootloader.
#pragma once

namespace zt461k {

struct ota_session;

// Queries the identity and compares it with the image header. 0 when they
// match; -1 (after "read_device_info fail") otherwise.
int read_device_info(ota_session& session);

// Writes the enter-update command; the dongle answers by re-enumerating.
void send_device_rst(ota_session& session);

} // namespace zt461k
