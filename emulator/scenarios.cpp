/*
 * Keeps a table that pairs each named scenario with a function that alters a healthy dongle's
 * configuration. A request by name fills in the seed, the identities read from the image and the
 * image itself, and only then runs that row's function, so the row can override any of them.
 * Listing and lookup serve a second array that holds the descriptions alone, in the table's order,
 * so one index fits both.
 */
#include "scenarios.h"

#include "little_endian.h"
#include "ota_image.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

namespace zt461k::emu {

namespace {

// What a scenario changes in the healthy dongle's configuration; `two_blocks`
// is where faults "after two blocks" happen (earlier for tiny images).
using adjustment = void (*)(dongle_config&, std::size_t two_blocks);

// The plain function pointer accepts only lambdas without captures, which is why a value that
// depends on the image, `two_blocks`, comes in as an argument.
struct scenario_row {
    scenario_info info;
    adjustment adjust;
};

const interface_config update_interface{};
// With one output report the port lists only ID 0x01, so this interface lacks the update report
// 0x4F, which comes second.
const interface_config decoy_interface{1, false};

// The count must follow the rows: one row too many does not compile, while one too few leaves an
// entry with an empty name and a null function. Names must be unique, since lookup stops at the
// first match.
const std::array<scenario_row, 27> all = {{
    {{"success", "a healthy dongle: identity, switch, every block in order, success"},
     [](dongle_config&, std::size_t) {}},
    {{"already-in-bootloader", "the dongle is in its bootloader from the start"},
     [](dongle_config& c, std::size_t) { c.start_mode = dongle_mode::bootloader; }},
    {{"decoy-interface", "a decoy interface with one output report is listed before the update interface"},
     [](dongle_config& c, std::size_t) {
         // The interface lists are kept per mode, so both are set to keep the decoy in front
         // before and after the switch.
         c.app_interfaces = {decoy_interface, update_interface};
         c.boot_interfaces = {decoy_interface, update_interface};
     }},
    {{"refused-interface", "the system refuses the open of a decoy interface listed before the update interface"},
     [](dongle_config& c, std::size_t) {
         interface_config refused = decoy_interface;
         refused.open_refused = true;
         c.app_interfaces = {refused, update_interface};
         c.boot_interfaces = {refused, update_interface};
     }},
    {{"all-interfaces-refused", "the system refuses the open of every interface"},
     [](dongle_config& c, std::size_t) {
         interface_config refused = update_interface;
         refused.open_refused = true;
         c.app_interfaces = {refused};
         c.boot_interfaces = {refused};
     }},
    {{"two-update-interfaces", "two interfaces with two output reports each; the first one is used"},
     [](dongle_config& c, std::size_t) {
         c.app_interfaces = {update_interface, update_interface};
         c.boot_interfaces = {update_interface, update_interface};
     }},
    {{"identity-mismatch-app", "the application firmware reports a vendor ID other than the image's"},
     [](dongle_config& c, std::size_t) { c.app_identity.vid = static_cast<std::uint16_t>(c.app_identity.vid + 1); }},
    {{"identity-mismatch-boot", "the bootloader reports a product ID other than the image's"},
     [](dongle_config& c, std::size_t) { c.boot_identity.pid = static_cast<std::uint16_t>(c.boot_identity.pid + 1); }},
    {{"no-answer-identity", "the application firmware does not answer the identity query"},
     [](dongle_config& c, std::size_t) { c.faults.silent_app = {APP_OTA_CMD_GET_DEVICE_INFO}; }},
    {{"ignores-enter-update", "the application firmware does not act on the switch command"},
     [](dongle_config& c, std::size_t) { c.faults.silent_app = {APP_OTA_CMD_ENTER_OTA}; }},
    {{"image-refused", "the bootloader refuses the image information with status 3"},
     [](dongle_config& c, std::size_t) { c.faults.image_refusal = 3; }},
    {{"no-answer-image-info", "the bootloader does not answer the image information"},
     [](dongle_config& c, std::size_t) { c.faults.silent_boot = {APP_OTA_CMD_OTA_IMAGE_INFO}; }},
    {{"error-status", "the bootloader ends the transfer with status 5 after two blocks"},
     [](dongle_config& c, std::size_t two_blocks) {
         c.faults.error_after_blocks = two_blocks;
         c.faults.error_status = 5;
     }},
    {{"reverse-order", "the bootloader asks for the blocks from the last to the first"},
     [](dongle_config& c, std::size_t) { c.order = request_order::reverse; }},
    {{"random-order", "the bootloader asks for the blocks in a seeded random order, some of them twice"},
     [](dongle_config& c, std::size_t) {
         // The repeats are inserted after the shuffle, so an image of 10 blocks gives a plan of 13
         // requests.
         c.order = request_order::random;
         c.repeats = 3;
     }},
    {{"repeats", "the bootloader asks for the blocks in order, four of them once more"},
     [](dongle_config& c, std::size_t) { c.repeats = 4; }},
    {{"stray-0x81", "a stray image-accepted frame comes before every second data request"},
     [](dongle_config& c, std::size_t) { c.faults.stray_image_answer_every = 2; }},
    {{"checksum-error-before-identity", "each identity answer is preceded by a copy with a wrong checksum"},
     [](dongle_config& c, std::size_t) {
         c.faults.bad_checksum_before_identity_app = true;
         c.faults.bad_checksum_before_identity_boot = true;
     }},
    {{"malformed-frames", "frames with length 0, a length past the report, a cut-off report and a foreign report ID"},
     [](dongle_config& c, std::size_t) {
         c.faults.malformed_before_first_request = {malformed_kind::zero_length, malformed_kind::length_past_report,
                                                    malformed_kind::truncated_report,
                                                    malformed_kind::foreign_report_id};
     }},
    {{"request-past-end", "after two blocks the bootloader asks for the block just past the image"},
     [](dongle_config& c, std::size_t two_blocks) { c.faults.request_past_end_after_blocks = two_blocks; }},
    {{"late-bootloader", "the bootloader is found only at the 31st attempt"},
     [](dongle_config& c, std::size_t) { c.faults.boot_hidden_enumerations = 30; }},
    {{"no-bootloader", "the dongle leaves application mode and never comes back"},
     [](dongle_config& c, std::size_t) { c.faults.boot_never_appears = true; }},
    {{"disconnect-mid-transfer", "the bootloader vanishes after two blocks"},
     [](dongle_config& c, std::size_t two_blocks) { c.faults.disconnect_after_blocks = two_blocks; }},
    {{"falls-silent", "the bootloader stays attached but asks for nothing more after two blocks"},
     [](dongle_config& c, std::size_t two_blocks) { c.faults.silent_after_blocks = two_blocks; }},
    {{"attaches-late", "a healthy dongle that is plugged in only after the first 10 enumerations"},
     [](dongle_config& c, std::size_t) { c.unplugged_enumerations = 10; }},
    {{"large-image", "a healthy dongle and an image of 128 KiB and a bit", 128 * 1024 + 77},
     [](dongle_config&, std::size_t) {}},
    {{"wrong-size-field", "the bootloader expects an image whose size field differs from the file's"},
     [](dongle_config& c, std::size_t) {
         // The byte wraps from 0xFF to 0x00, so the field differs whatever it held. The size test
         // keeps the write inside an image too short to reach the field.
         if (c.image.size() > OTA_FILE_SIZE_OFFSET)
             c.image[OTA_FILE_SIZE_OFFSET] = static_cast<std::uint8_t>(c.image[OTA_FILE_SIZE_OFFSET] + 1);
     }},
}};

// Returns a pointer into the table itself, from which a caller can work out the row's index, or
// null for an unknown name.
const scenario_row* find_row(std::string_view name)
{
    const auto it = std::find_if(all.begin(), all.end(), [name](const scenario_row& r) { return r.info.name == name; });
    return it == all.end() ? nullptr : &*it;
}

// Copied out of the table because a span needs the descriptions side by side, without the function
// pointers between them. Must stay below the table: objects in one source file are initialised in
// order of definition.
const std::array<scenario_info, all.size()> infos = [] {
    std::array<scenario_info, all.size()> list{};
    for (std::size_t i = 0; i < all.size(); ++i)
        list[i] = all[i].info;
    return list;
}();

} // namespace

std::span<const scenario_info> scenario_list()
{
    return infos;
}

const scenario_info* find_scenario(std::string_view name)
{
    const scenario_row* row = find_row(name);
    // The row's distance from the table's start is its index, so the third row gives infos[2], the
    // same object that scenario_list() shows.
    return row == nullptr ? nullptr : &infos[static_cast<std::size_t>(row - all.data())];
}

// An unknown name throws before the image is read. The image is taken by value so that it can be
// moved into the configuration returned.
dongle_config scenario(std::string_view name, std::vector<std::uint8_t> image, std::uint32_t seed)
{
    const scenario_row* row = find_row(name);
    if (row == nullptr)
        throw std::invalid_argument("unknown scenario: " + std::string(name));

    dongle_config c;
    c.seed = seed;
    // Both modes start out with the image's own IDs; the mismatch scenarios then add one to a
    // single field of one mode.
    const reported_ids identity{read_le16(image, OTA_FILE_PID_OFFSET), read_le16(image, OTA_FILE_VID_OFFSET)};
    c.app_identity = identity;
    c.boot_identity = identity;
    // Rounds up, so a partial last block counts. Halved below, one block gives 0, two or three
    // give 1, and four or more give 2.
    const std::size_t blocks = (image.size() + APP_OTA_BLOCK_SIZE - 1) / APP_OTA_BLOCK_SIZE;
    // Faults "after two blocks" still happen in the middle for tiny images.
    const std::size_t two_blocks = std::min<std::size_t>(2, blocks / 2);
    // Has to come after the last read of `image` and before the adjustment, since one scenario
    // edits the configuration's copy.
    c.image = std::move(image);
    row->adjust(c, two_blocks);
    return c;
}

} // namespace zt461k::emu
