/*
 * Reads the dongle's IDs to compare them with the image's, and writes the command that switches it
 * over. The query marks, writes, waits and then reads the latest frame, while the switch returns
 * as soon as its report is written.
 */
#include "identify.h"

#include "hex_form.h"
#include "ota_session.h"

namespace zt461k {

identity_check read_device_info(ota_session& s)
{
    s.out.line("read device info");
    const rx_mark mark = arm_wait(s.rx);
    s.dev.write(build_report(APP_OTA_CMD_GET_DEVICE_INFO, {}));

    if (s.wait_rsp(mark) != 0)
        return identity_check::unanswered;
    const ota_frame frame = s.rx.latest().frame;
    // An identity too short to hold both IDs counts as a wrong answer.
    if (frame.command() != (APP_OTA_CMD_RSP | APP_OTA_CMD_GET_DEVICE_INFO) || !frame.has(8))
        return identity_check::unanswered;
    // The has(8) test above covers bytes 4 to 7, so neither ID can take in the checksum.
    const std::uint16_t device_pid = frame.le16(4);
    const std::uint16_t device_vid = frame.le16(6);
    s.out.line("device pid=" + hex_form(device_pid) + " vid=" + hex_form(device_vid));
    s.out.line("ota_file_pid=" + hex_form(s.image.ota_file_pid) + " ota_file_vid=" + hex_form(s.image.ota_file_vid));
    return device_pid == s.image.ota_file_pid && device_vid == s.image.ota_file_vid
               ? identity_check::matches_image
               : identity_check::differs_from_image;
}

void send_device_rst(ota_session& s)
{
    s.dev.write(build_report(APP_OTA_CMD_ENTER_OTA, {}));
}

} // namespace zt461k
