// The emulated dongle: the device side of the update protocol, in its two
// personalities (application firmware and bootloader).
//
// The model knows nothing of how reports reach it. A transport (the in-process
// emulated hid_port, or a program that drives kernel HID devices through
// /dev/uhid) hands it every host report with host_report() and applies the
// effects it returns: device reports to send, in order, and a change of the
// attached interfaces. Timed behaviour (the re-enumeration as bootloader after
// the switch command) is driven by the transport too: it calls poll() once
// next_deadline() has passed, so an event loop can sleep on that deadline.
// Every call takes the current time from the caller; the model never sleeps,
// never starts a thread and never reads a clock of its own.
//
// All public members are safe to call from several threads.
#pragma once

#include "ota_constants.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace zt461k::emu {

using clock = std::chrono::steady_clock;

// What is attached to the host: the application firmware, the bootloader, or
// nothing (between the switch command and the re-enumeration, or for good).
enum class dongle_mode : std::uint8_t { application, bootloader, detached };

// One HID interface of a mode.
struct interface_config {
    // Distinct output report IDs the interface declares. The host picks the
    // interface that declares exactly two.
    std::size_t output_reports = 2;
    // False for a decoy: its reports are recorded but never answered.
    bool speaks_protocol = true;
    // The host's system refuses to open it, as it refuses a node the user
    // has no rights to (transports that decide opens; over uhid a udev rule
    // of the host does this).
    bool open_refused = false;
};

// The product and vendor ID a mode reports when asked for its identity.
struct reported_ids {
    std::uint16_t pid = 0x2f3;
    std::uint16_t vid = 0x145f;
};

enum class request_order : std::uint8_t { sequential, reverse, random };

// Device reports that no host can take as a frame.
enum class malformed_kind : std::uint8_t {
    zero_length,        // length byte 0
    length_past_report, // length byte larger than the report can hold
    truncated_report,   // a data request cut off before its checksum
    foreign_report_id,  // a whole, valid-looking frame under report ID 0x25
};

// Status codes the bootloader sends on its own account: a refusal in its
// answer to the image information, or the final status that ends the
// transfer in place of a data request. The success status 1 is not listed.
namespace status {
// Refusals: the image information differs from the image the bootloader expects.
inline constexpr std::uint8_t SIZE_MISMATCH = 0x20;     // payload 0-3 != image bytes 48..51
inline constexpr std::uint8_t FIXED_MISMATCH = 0x21;    // payload 4-7 != 00 80 00 00
inline constexpr std::uint8_t IDENTITY_MISMATCH = 0x22; // payload 8-11 != image pid, vid
inline constexpr std::uint8_t INFO_LENGTH = 0x23;       // length byte is not 16
// Final statuses: a data packet the bootloader could not take.
inline constexpr std::uint8_t BLOCK_OFFSET = 0x30;  // not the block offset of the request
inline constexpr std::uint8_t SUB_OFFSET = 0x31;    // not the next packet of the block (missing, repeated, reordered)
inline constexpr std::uint8_t PACKET_LENGTH = 0x32; // length byte is not 9 + the packet's data length
inline constexpr std::uint8_t CHECKSUM = 0x33;      // wrong checksum
inline constexpr std::uint8_t DATA_MISMATCH = 0x34; // a data byte differs from the image (0xFF past its end)
inline constexpr std::uint8_t NOT_A_PACKET = 0x35;  // another report while a packet was due
inline constexpr std::uint8_t DIRTY_PADDING = 0x36; // report bytes after the checksum are not zero
inline constexpr std::uint8_t INCOMPLETE = 0x37;    // the request plan left blocks of the image unserved
} // namespace status

// Behaviour that a healthy dongle does not show, each selectable on its own.
struct dongle_faults {
    // A copy of the identity answer with a wrong checksum goes out just before
    // the real one, in application mode / in the bootloader.
    bool bad_checksum_before_identity_app = false;
    bool bad_checksum_before_identity_boot = false;

    // Commands (APP_OTA_CMD_...) that get no answer, per mode. A silent
    // APP_OTA_CMD_ENTER_OTA means the dongle does not leave application mode.
    std::vector<std::uint8_t> silent_app;
    std::vector<std::uint8_t> silent_boot;

    // The answer to the image information carries this status instead of the
    // verdict of the check.
    std::optional<std::uint8_t> image_refusal;

    // After this many blocks have been served, the next data request carries
    // `error_status` and ends the transfer.
    std::optional<std::size_t> error_after_blocks;
    std::uint8_t error_status = 5;

    // A validated image-accepted frame (0x81, status 0) goes out just before
    // every n-th data request after the first (0: never).
    std::size_t stray_image_answer_every = 0;

    // These reports go out, in this order, just before the first data request.
    std::vector<malformed_kind> malformed_before_first_request;

    // After this many blocks have been served, one request asks for the block
    // just past the padded image (its expected bytes are all 0xFF).
    std::optional<std::size_t> request_past_end_after_blocks;

    // After the switch command the bootloader stays invisible to this many
    // enumerations under its IDs (transports that see enumerations only;
    // over uhid, add 100 ms of delay per hidden enumeration instead), or never
    // appears at all.
    std::size_t boot_hidden_enumerations = 0;
    bool boot_never_appears = false;

    // After this many blocks have been served, the bootloader vanishes for
    // good instead of asking for the next one.
    std::optional<std::size_t> disconnect_after_blocks;
    // After this many blocks have been served, the bootloader stays attached
    // and says nothing more, as a hung dongle does.
    std::optional<std::size_t> silent_after_blocks;
};

struct dongle_config {
    dongle_mode start_mode = dongle_mode::application;

    // USB IDs of the application firmware; the bootloader always enumerates
    // as APP_OTA_BOOT_VID / APP_OTA_BOOT_PID.
    std::uint16_t app_vid = 0x145f;
    std::uint16_t app_pid = 0x2f3;

    reported_ids app_identity;
    reported_ids boot_identity;

    // The interfaces each mode exposes, in enumeration order.
    std::vector<interface_config> app_interfaces{interface_config{}};
    std::vector<interface_config> boot_interfaces{interface_config{}};

    // Nothing is attached for this many enumerations (under any IDs); the
    // one after them finds the dongle in start_mode, as if it had just been
    // plugged in. For transports that see enumerations.
    std::size_t unplugged_enumerations = 0;

    // Real time from the switch command to the bootloader's appearance.
    std::chrono::milliseconds reenumerate_delay{0};

    // The image file the bootloader expects, byte for byte. The image
    // information is checked against its header, the data against its bytes.
    std::vector<std::uint8_t> image;

    // Order of the data requests over the blocks of the padded image.
    request_order order = request_order::sequential;
    std::uint32_t seed = 1;  // for request_order::random and the repeats
    std::size_t repeats = 0; // extra requests for blocks already served, spread by the seed
    // When not empty, exactly these block offsets are requested, in this
    // order, instead of the order above.
    std::vector<std::uint32_t> request_plan;

    dongle_faults faults;

    // Keep every host report in received(); off for long benchmarks.
    bool record = true;
};

// A report the dongle sends to the host: report ID first.
struct device_report {
    std::size_t interface_index = 0; // among the current mode's interfaces
    std::array<std::uint8_t, APP_OTA_REPORT_SIZE> data{};
    std::size_t size = 0;

    std::span<const std::uint8_t> bytes() const { return std::span(data).first(size); }
};

// What the transport must do after a call, in this order: send `reports` on
// the interfaces of the mode that was attached when the call began, then, if
// `interfaces_changed`, drop every open interface (writes to it fail, its
// reads end) and expose the interfaces of mode() instead, if any.
struct dongle_effects {
    std::vector<device_report> reports;
    bool interfaces_changed = false;
};

// A host report as the dongle received it.
struct received_report {
    dongle_mode mode = dongle_mode::application;
    std::size_t interface_index = 0;
    std::array<std::uint8_t, APP_OTA_REPORT_SIZE> data{}; // zero past `size`
    std::size_t size = 0;
};

struct dongle_outcome {
    std::optional<std::uint8_t> final_status; // the status that ended the transfer
    std::optional<std::uint8_t> image_answer; // status of the answer to the image information
    // Every block of the padded image (0xFF fill of the last one included)
    // arrived and matched the expected image.
    bool image_intact = false;
    std::size_t blocks_served = 0;      // data requests answered with five good packets
    bool enter_update_received = false; // the switch command
    bool image_info_received = false;   // the image information
    // Reports outside the transfer that the dongle did not act on: garbage, or
    // a command its mode does not take. Decoy traffic and deliberate silence
    // are not counted.
    std::size_t ignored_reports = 0;
};

class dongle_model {
public:
    explicit dongle_model(dongle_config config);
    ~dongle_model();

    dongle_model(const dongle_model&) = delete;
    dongle_model& operator=(const dongle_model&) = delete;

    dongle_mode mode() const;
    // USB IDs and interfaces of what is attached now; no interfaces when
    // detached.
    std::uint16_t vendor_id() const;
    std::uint16_t product_id() const;
    std::vector<interface_config> interfaces() const;
    // Changes every time the set of interfaces changes, so that a transport
    // can tell a stale handle from a current one.
    std::uint64_t generation() const;

    // One host report written to interface `interface_index` of the current
    // mode at `now`, report ID first.
    dongle_effects host_report(std::size_t interface_index, std::span<const std::uint8_t> report,
                               clock::time_point now);

    // The host enumerated the given IDs at `now`. Applies due timed events
    // first; the effects say whether the interfaces changed. Transports that
    // cannot see enumerations call poll() instead.
    dongle_effects enumeration(std::uint16_t vendor_id, std::uint16_t product_id, clock::time_point now);

    // Applies the timed events due by `now`.
    dongle_effects poll(clock::time_point now);
    // When poll() has something to do next; nullopt while nothing is pending.
    std::optional<clock::time_point> next_deadline() const;

    dongle_outcome outcome() const;
    std::vector<received_report> received() const;

private:
    struct impl;
    mutable std::mutex mutex_;
    std::unique_ptr<impl> impl_;
};

} // namespace zt461k::emu
