#include "scenarios.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

namespace zt461k::emu {

namespace {

constexpr std::array<scenario_info, 26> all = {{
    {"success", "a healthy dongle: identity, switch, every block in order, success", 0},
    {"already-in-bootloader", "the dongle is in its bootloader from the start", 0},
    {"decoy-interface", "a decoy interface with one output report is listed before the update interface", 0},
    {"refused-interface", "the system refuses the open of a decoy interface listed before the update interface", 0},
    {"all-interfaces-refused", "the system refuses the open of every interface", 0},
    {"two-update-interfaces", "two interfaces with two output reports each; the first one is used", 0},
    {"identity-mismatch-app", "the application firmware reports a vendor ID other than the image's", 0},
    {"identity-mismatch-boot", "the bootloader reports a product ID other than the image's", 0},
    {"no-answer-identity", "the application firmware does not answer the identity query", 0},
    {"ignores-enter-update", "the application firmware does not act on the switch command", 0},
    {"image-refused", "the bootloader refuses the image information with status 3", 0},
    {"no-answer-image-info", "the bootloader does not answer the image information", 0},
    {"error-status", "the bootloader ends the transfer with status 5 after two blocks", 0},
    {"reverse-order", "the bootloader asks for the blocks from the last to the first", 0},
    {"random-order", "the bootloader asks for the blocks in a seeded random order, some of them twice", 0},
    {"repeats", "the bootloader asks for the blocks in order, four of them once more", 0},
    {"stray-0x81", "a stray image-accepted frame comes before every second data request", 0},
    {"checksum-error-before-identity", "each identity answer is preceded by a copy with a wrong checksum", 0},
    {"malformed-frames", "frames with length 0, a length past the report, a cut-off report and a foreign report ID", 0},
    {"request-past-end", "after two blocks the bootloader asks for the block just past the image", 0},
    {"late-bootloader", "the bootloader is found only at the 31st attempt", 0},
    {"no-bootloader", "the dongle leaves application mode and never comes back", 0},
    {"disconnect-mid-transfer", "the bootloader vanishes after two blocks", 0},
    {"attaches-late", "a healthy dongle that is plugged in only after the first 10 enumerations", 0},
    {"large-image", "a healthy dongle and an image of 128 KiB and a bit", 128 * 1024 + 77},
    {"wrong-size-field", "the bootloader expects an image whose size field differs from the file's", 0},
}};

std::uint16_t header_le16(const std::vector<std::uint8_t>& image, std::size_t at)
{
    const auto byte = [&](std::size_t i) -> unsigned { return i < image.size() ? image[i] : 0u; };
    return static_cast<std::uint16_t>(byte(at) | byte(at + 1) << 8);
}

} // namespace

std::span<const scenario_info> scenario_list()
{
    return all;
}

const scenario_info* find_scenario(std::string_view name)
{
    const auto it = std::find_if(all.begin(), all.end(), [name](const scenario_info& s) { return s.name == name; });
    return it == all.end() ? nullptr : &*it;
}

dongle_config scenario(std::string_view name, std::vector<std::uint8_t> image, std::uint32_t seed)
{
    if (find_scenario(name) == nullptr)
        throw std::invalid_argument("unknown scenario: " + std::string(name));

    dongle_config c;
    c.seed = seed;
    const device_identity identity{header_le16(image, 25), header_le16(image, 27)};
    c.app_identity = identity;
    c.boot_identity = identity;
    const std::size_t blocks = (image.size() + APP_OTA_BLOCK_SIZE - 1) / APP_OTA_BLOCK_SIZE;
    // Faults "after two blocks" still happen in the middle for tiny images.
    const std::size_t two_blocks = std::min<std::size_t>(2, blocks / 2);
    c.image = std::move(image);

    dongle_faults& f = c.faults;
    const interface_config update{};
    const interface_config decoy{1, false};

    if (name == "already-in-bootloader") {
        c.start_mode = dongle_mode::bootloader;
    } else if (name == "decoy-interface") {
        c.app_interfaces = {decoy, update};
        c.boot_interfaces = {decoy, update};
    } else if (name == "refused-interface") {
        interface_config refused = decoy;
        refused.open_refused = true;
        c.app_interfaces = {refused, update};
        c.boot_interfaces = {refused, update};
    } else if (name == "all-interfaces-refused") {
        interface_config refused = update;
        refused.open_refused = true;
        c.app_interfaces = {refused};
        c.boot_interfaces = {refused};
    } else if (name == "two-update-interfaces") {
        c.app_interfaces = {update, update};
        c.boot_interfaces = {update, update};
    } else if (name == "identity-mismatch-app") {
        c.app_identity.vid = static_cast<std::uint16_t>(identity.vid + 1);
    } else if (name == "identity-mismatch-boot") {
        c.boot_identity.pid = static_cast<std::uint16_t>(identity.pid + 1);
    } else if (name == "no-answer-identity") {
        f.silent_app = {APP_OTA_CMD_GET_DEVICE_INFO};
    } else if (name == "ignores-enter-update") {
        f.silent_app = {APP_OTA_CMD_ENTER_OTA};
    } else if (name == "image-refused") {
        f.image_refusal = 3;
    } else if (name == "no-answer-image-info") {
        f.silent_boot = {APP_OTA_CMD_OTA_IMAGE_INFO};
    } else if (name == "error-status") {
        f.error_after_blocks = two_blocks;
        f.error_status = 5;
    } else if (name == "reverse-order") {
        c.order = request_order::reverse;
    } else if (name == "random-order") {
        c.order = request_order::random;
        c.repeats = 3;
    } else if (name == "repeats") {
        c.repeats = 4;
    } else if (name == "stray-0x81") {
        f.stray_image_answer_every = 2;
    } else if (name == "checksum-error-before-identity") {
        f.bad_checksum_before_identity_app = true;
        f.bad_checksum_before_identity_boot = true;
    } else if (name == "malformed-frames") {
        f.malformed_before_first_request = {malformed_kind::zero_length, malformed_kind::length_past_report,
                                            malformed_kind::truncated_report, malformed_kind::foreign_report_id};
    } else if (name == "request-past-end") {
        f.request_past_end_after_blocks = two_blocks;
    } else if (name == "late-bootloader") {
        f.boot_hidden_enumerations = 30;
    } else if (name == "no-bootloader") {
        f.boot_never_appears = true;
    } else if (name == "disconnect-mid-transfer") {
        f.disconnect_after_blocks = two_blocks;
    } else if (name == "attaches-late") {
        c.unplugged_enumerations = 10;
    } else if (name == "wrong-size-field") {
        if (c.image.size() > 48)
            c.image[48] = static_cast<std::uint8_t>(c.image[48] + 1);
    }
    return c;
}

} // namespace zt461k::emu
