// Asking the dongle who it is, and switching it into its bootloader.
#pragma once

namespace zt461k {

struct ota_session;

// What the identity query found, compared with the image header's IDs.
enum class identity_check {
    unanswered, // no answer, another answer, or one too short for both IDs
    matches_image,
    differs_from_image,
};

// Queries the identity; for an answer, prints the device's IDs and the
// image's. Whether the update may go on is the caller's to decide.
identity_check read_device_info(ota_session& session);

// Writes the enter-update command; the dongle answers by re-enumerating.
void send_device_rst(ota_session& session);

} // namespace zt461k
