/*
 * Runs the dongle's side of an update as a state machine that turns host reports and the passing
 * of time into effects for the transport. The public methods take the mutex and work on impl,
 * which holds the model's state and does no locking itself. In application mode the switch command
 * detaches the dongle, and a later poll or enumeration attaches the bootloader. There the image
 * information is checked, then blocks are requested one at a time, the next one only after the
 * packets of the current one have passed. Configured faults are tested at the step they alter.
 */
#include "dongle_model.h"

#include "device_frames.h"
#include "frame_layer.h"
#include "ota_image.h"
#include "packet_check.h"
#include "request_plan.h"

#include <algorithm>

namespace zt461k::emu {

namespace {

// Image information is accepted only in announce, and packets are judged only in transfer. In
// finished, identity requests are still answered while the bootloader is attached.
enum class boot_phase : std::uint8_t { announce, transfer, finished };

bool contains(const std::vector<std::uint8_t>& list, std::uint8_t value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

// A whole host frame under the host report ID with a correct checksum; the
// firmware drops anything else without an answer.
bool well_formed(std::span<const std::uint8_t> report)
{
    // The size test comes first because the length byte at index 4 is read next.
    if (report.size() < 6 || report[0] != APP_OTA_OUT_REPORT_ID)
        return false;
    const std::size_t length = report[4];
    // The length leaves out the report ID and the checksum, hence the 2. Length 16 needs 18 bytes:
    // the frame is report bytes 1..17 and its checksum is frame[16].
    if (length < 4 || length + 2 > report.size())
        return false;
    const auto frame = report.subspan(1, length + 1);
    return frame[length] == static_cast<std::uint8_t>(get_check_sum(frame));
}

// Reads 0 past the end, so that an image shorter than its header can be compared without reading
// out of bounds.
std::uint8_t image_byte(const std::vector<std::uint8_t>& image, std::size_t at)
{
    return at < image.size() ? image[at] : 0;
}

} // namespace

struct dongle_model::impl {
    explicit impl(dongle_config c)
        : cfg(std::move(c)), mode(cfg.unplugged_enumerations > 0 ? dongle_mode::detached : cfg.start_mode),
          unplugged_left(cfg.unplugged_enumerations), plugged_in(cfg.unplugged_enumerations == 0)
    {
        // Rounds up to whole blocks: 5000 bytes in blocks of 256 give 20 blocks and a padded size
        // of 5120. An empty image gives no blocks.
        const std::size_t blocks = (cfg.image.size() + APP_OTA_BLOCK_SIZE - 1) / APP_OTA_BLOCK_SIZE;
        padded_size = blocks * APP_OTA_BLOCK_SIZE;
        verified.assign(blocks, false);
    }

    // Must stay declared before the members initialised from it: members are initialised in
    // declaration order, and the constructor's argument has been moved from by then.
    dongle_config cfg;
    dongle_mode mode;
    std::uint64_t generation = 0;
    std::size_t padded_size = 0;

    // Before the dongle is plugged in.
    std::size_t unplugged_left = 0;
    bool plugged_in = true;

    // Between the switch command and the bootloader's appearance.
    bool boot_pending = false;
    clock::time_point boot_due{};
    // While this is above 0, time alone does not bring up the bootloader; only enumerations under
    // its IDs count it down.
    std::size_t hidden_left = 0;

    boot_phase phase = boot_phase::announce;
    std::vector<std::uint32_t> plan;
    std::size_t plan_next = 0;
    std::size_t requests_sent = 0;
    bool past_end_sent = false;
    std::uint32_t block_offset = 0; // of the outstanding request
    // Index into APP_OTA_PACKET_SUB_OFFSETS of the packet due next in the outstanding block.
    std::size_t next_packet = 0;
    std::vector<bool> verified; // per block of the padded image

    dongle_outcome result;
    std::vector<received_report> log;

    const std::vector<interface_config>& current_interfaces() const
    {
        // Static because the function returns a reference, which must outlive the call.
        static const std::vector<interface_config> none;
        switch (mode) {
        case dongle_mode::application:
            return cfg.app_interfaces;
        case dongle_mode::bootloader:
            return cfg.boot_interfaces;
        case dongle_mode::detached:
            break;
        }
        return none;
    }

    // Every mode change after construction goes through here, which keeps the generation and the
    // effect flag in step with the mode.
    void change_mode(dongle_mode to, dongle_effects& fx)
    {
        mode = to;
        ++generation;
        fx.interfaces_changed = true;
    }

    void record(std::size_t index, std::span<const std::uint8_t> report)
    {
        if (!cfg.record)
            return;
        received_report r;
        r.mode = mode;
        r.interface_index = index;
        r.size = report.size();
        // Copies no more than the log entry holds, while r.size keeps the length the host really
        // wrote.
        std::copy_n(report.begin(), std::min(report.size(), r.data.size()), r.data.begin());
        log.push_back(r);
    }

    void answer_identity(std::size_t index, reported_ids identity, bool corrupt_first, dongle_effects& fx)
    {
        const device_report answer = identity_answer(index, identity);
        if (corrupt_first)
            fx.reports.push_back(with_bad_checksum(answer));
        fx.reports.push_back(answer);
    }

    void application_report(std::size_t index, std::uint8_t command, dongle_effects& fx, clock::time_point now)
    {
        // Noted before the silence test, so the outcome shows that the switch command arrived even
        // when the dongle is told to ignore it.
        if (command == APP_OTA_CMD_ENTER_OTA)
            result.enter_update_received = true;
        if (contains(cfg.faults.silent_app, command))
            return;
        if (command == APP_OTA_CMD_GET_DEVICE_INFO) {
            answer_identity(index, cfg.app_identity, cfg.faults.bad_checksum_before_identity_app, fx);
        } else if (command == APP_OTA_CMD_ENTER_OTA) {
            // The switch command gets no report in answer; the detachment is the only reaction.
            // The bootloader's arrival is merely scheduled here and carried out by poll.
            change_mode(dongle_mode::detached, fx);
            boot_pending = !cfg.faults.boot_never_appears;
            boot_due = now + cfg.reenumerate_delay;
            hidden_left = cfg.faults.boot_hidden_enumerations;
        } else {
            ++result.ignored_reports;
        }
    }

    std::uint8_t check_image_info(std::span<const std::uint8_t> report) const
    {
        // 16 is 4 plus 12 payload bytes. well_formed has already made sure that the report holds
        // length + 2 = 18 bytes, so the subspan below stays in range. The first check that fails
        // decides the status.
        if (report[4] != 16)
            return status::INFO_LENGTH;
        const auto payload = report.subspan(5, 12);
        for (std::size_t i = 0; i < 4; ++i)
            if (payload[i] != image_byte(cfg.image, OTA_FILE_SIZE_OFFSET + i))
                return status::SIZE_MISMATCH;
        const std::uint8_t fixed[4] = {0x00, 0x80, 0x00, 0x00};
        for (std::size_t i = 0; i < 4; ++i)
            if (payload[4 + i] != fixed[i])
                return status::FIXED_MISMATCH;
        // Four bytes in one run cover both IDs, as the vendor ID directly follows the product ID
        // in the image header.
        for (std::size_t i = 0; i < 4; ++i)
            if (payload[8 + i] != image_byte(cfg.image, OTA_FILE_PID_OFFSET + i))
                return status::IDENTITY_MISMATCH;
        return 0;
    }

    void image_info(std::size_t index, std::span<const std::uint8_t> report, dongle_effects& fx)
    {
        // A configured refusal replaces the verdict, whatever the check finds. After a nonzero
        // verdict the phase stays announce, so the host may send the image information again.
        const std::uint8_t verdict = cfg.faults.image_refusal.value_or(check_image_info(report));
        result.image_answer = verdict;
        fx.reports.push_back(image_info_answer(index, verdict));
        if (verdict != 0)
            return;
        phase = boot_phase::transfer;
        plan = make_request_plan(cfg, padded_size);
        plan_next = 0;
        requests_sent = 0;
        past_end_sent = false;
        std::fill(verified.begin(), verified.end(), false);
        // The first data request leaves in the same effects, right behind the acceptance.
        next_request(index, fx);
    }

    // The closing status travels in a data request that repeats the last block offset. Setting the
    // phase first stops later reports from being taken as packets.
    void finish(std::size_t index, std::uint8_t status, dongle_effects& fx)
    {
        phase = boot_phase::finished;
        result.final_status = status;
        result.image_intact = status == 1;
        fx.reports.push_back(data_request(index, block_offset, status));
    }

    // Chooses what follows the image acceptance or a completed block. The faults are tested in a
    // fixed order and the first that applies wins: disconnecting, silence, error status, then the
    // request past the end. A threshold of 0 strikes before the first data request.
    void next_request(std::size_t index, dongle_effects& fx)
    {
        const dongle_faults& f = cfg.faults;
        const std::size_t served = result.blocks_served;
        if (f.disconnect_after_blocks && served >= *f.disconnect_after_blocks) {
            phase = boot_phase::finished;
            change_mode(dongle_mode::detached, fx);
            return;
        }
        if (f.silent_after_blocks && served >= *f.silent_after_blocks) {
            phase = boot_phase::finished;
            return;
        }
        if (f.error_after_blocks && served >= *f.error_after_blocks) {
            finish(index, f.error_status, fx);
            return;
        }
        // The threshold stays reached once passed, so the flag limits this to one request. The
        // plan does not advance here; its next block is asked for afterwards.
        if (f.request_past_end_after_blocks && served >= *f.request_past_end_after_blocks && !past_end_sent) {
            past_end_sent = true;
            block_offset = static_cast<std::uint32_t>(padded_size);
        } else if (plan_next < plan.size()) {
            block_offset = plan[plan_next++];
        } else {
            // A custom plan may skip blocks, so running out of requests is not enough for success:
            // each block must have been verified at least once.
            const bool all = std::all_of(verified.begin(), verified.end(), [](bool v) { return v; });
            finish(index, all ? std::uint8_t{1} : status::INCOMPLETE, fx);
            return;
        }

        if (requests_sent == 0)
            for (const malformed_kind kind : f.malformed_before_first_request)
                fx.reports.push_back(malformed_report(index, kind));
        // requests_sent counts the requests already out. With a value of 3, the stray answer
        // precedes the 4th, 7th and 10th request.
        if (f.stray_image_answer_every != 0 && requests_sent != 0 && requests_sent % f.stray_image_answer_every == 0)
            fx.reports.push_back(image_info_answer(index, 0));
        fx.reports.push_back(data_request(index, block_offset, 0));
        ++requests_sent;
        next_packet = 0;
    }

    void data_packet(std::size_t index, std::span<const std::uint8_t> report, dongle_effects& fx)
    {
        const std::uint8_t fault = check_data_packet(report, block_offset, next_packet, cfg.image);
        if (fault != 0) {
            finish(index, fault, fx);
            return;
        }
        // Packets before the last of a block are taken without an answer; only the last one
        // triggers the next request.
        if (++next_packet < APP_OTA_PACKET_SUB_OFFSETS.size())
            return;
        ++result.blocks_served;
        const std::size_t block = block_offset / APP_OTA_BLOCK_SIZE;
        // The block just past the padded image has index verified.size(), 20 for a 5000-byte
        // image. It counts as served but has no flag to set.
        if (block < verified.size())
            verified[block] = true;
        next_request(index, fx);
    }

    void bootloader_report(std::size_t index, std::span<const std::uint8_t> report, dongle_effects& fx)
    {
        // While a block is due, the packet check judges everything, so that a
        // wrong host ends the transfer with a code instead of hanging it.
        if (phase == boot_phase::transfer) {
            data_packet(index, report, fx);
            return;
        }
        if (!well_formed(report)) {
            ++result.ignored_reports;
            return;
        }
        const std::uint8_t command = report[3];
        if (command == APP_OTA_CMD_OTA_IMAGE_INFO)
            result.image_info_received = true;
        if (contains(cfg.faults.silent_boot, command))
            return;
        if (command == APP_OTA_CMD_GET_DEVICE_INFO)
            answer_identity(index, cfg.boot_identity, cfg.faults.bad_checksum_before_identity_boot, fx);
        else if (command == APP_OTA_CMD_OTA_IMAGE_INFO && phase == boot_phase::announce)
            image_info(index, report, fx);
        else
            ++result.ignored_reports;
    }

    dongle_effects host_report(std::size_t index, std::span<const std::uint8_t> report, clock::time_point now)
    {
        dongle_effects fx;
        // Recorded before any filtering, so that decoy traffic and garbage show up in the log too.
        record(index, report);
        const auto& ifaces = current_interfaces();
        // While detached the interface list is empty, so every index ends here.
        if (index >= ifaces.size() || !ifaces[index].speaks_protocol)
            return fx;
        // The bootloader gets the raw report because it checks the frame itself, depending on its
        // phase.
        if (mode == dongle_mode::bootloader) {
            bootloader_report(index, report, fx);
        } else if (!well_formed(report)) {
            ++result.ignored_reports;
        } else {
            application_report(index, report[3], fx, now);
        }
        return fx;
    }

    dongle_effects poll(clock::time_point now)
    {
        dongle_effects fx;
        // Clearing boot_pending makes the arrival happen once per switch command. With
        // boot_never_appears it was never set, and the dongle stays detached.
        if (mode == dongle_mode::detached && boot_pending && hidden_left == 0 && now >= boot_due) {
            boot_pending = false;
            phase = boot_phase::announce;
            change_mode(dongle_mode::bootloader, fx);
        }
        return fx;
    }
};

dongle_model::dongle_model(dongle_config config) : impl_(std::make_unique<impl>(std::move(config))) {}

// Defaulted here rather than in the header, because unique_ptr needs the complete impl to delete
// it.
dongle_model::~dongle_model() = default;

dongle_mode dongle_model::mode() const
{
    std::lock_guard lock(mutex_);
    return impl_->mode;
}

std::uint16_t dongle_model::vendor_id() const
{
    std::lock_guard lock(mutex_);
    // A detached dongle still reports the application's IDs, so callers must look at mode() as
    // well.
    return impl_->mode == dongle_mode::bootloader ? APP_OTA_BOOT_VID : impl_->cfg.app_vid;
}

std::uint16_t dongle_model::product_id() const
{
    std::lock_guard lock(mutex_);
    return impl_->mode == dongle_mode::bootloader ? APP_OTA_BOOT_PID : impl_->cfg.app_pid;
}

std::vector<interface_config> dongle_model::interfaces() const
{
    std::lock_guard lock(mutex_);
    // The reference is copied into the return value while the lock is still held.
    return impl_->current_interfaces();
}

std::uint64_t dongle_model::generation() const
{
    std::lock_guard lock(mutex_);
    return impl_->generation;
}

dongle_effects dongle_model::host_report(std::size_t interface_index, std::span<const std::uint8_t> report,
                                         clock::time_point now)
{
    std::lock_guard lock(mutex_);
    return impl_->host_report(interface_index, report, now);
}

dongle_effects dongle_model::enumeration(std::uint16_t vendor_id, std::uint16_t product_id, clock::time_point now)
{
    std::lock_guard lock(mutex_);
    impl& m = *impl_;
    // With a count of 2, the first two calls find nothing and the third attaches the dongle in
    // start_mode.
    if (m.unplugged_left > 0) {
        --m.unplugged_left;
        return {};
    }
    dongle_effects fx;
    if (!m.plugged_in) {
        m.plugged_in = true;
        m.change_mode(m.cfg.start_mode, fx);
    }
    // This is impl's poll; the public one would lock the mutex already held here.
    const dongle_effects due = m.poll(now);
    fx.interfaces_changed = fx.interfaces_changed || due.interfaces_changed;
    fx.reports.insert(fx.reports.end(), due.reports.begin(), due.reports.end());
    // Counted after the poll, so this enumeration still misses the bootloader even when it uses up
    // the last hidden one. The count runs down whether or not the delay has passed.
    if (m.mode == dongle_mode::detached && m.boot_pending && m.hidden_left > 0 && vendor_id == APP_OTA_BOOT_VID &&
        product_id == APP_OTA_BOOT_PID)
        --m.hidden_left;
    return fx;
}

dongle_effects dongle_model::poll(clock::time_point now)
{
    std::lock_guard lock(mutex_);
    return impl_->poll(now);
}

std::optional<clock::time_point> dongle_model::next_deadline() const
{
    std::lock_guard lock(mutex_);
    // No deadline is given while enumerations are still to be hidden, since poll could do nothing
    // at that time and a caller sleeping on it would wake in vain.
    if (impl_->boot_pending && impl_->hidden_left == 0)
        return impl_->boot_due;
    return std::nullopt;
}

dongle_outcome dongle_model::outcome() const
{
    std::lock_guard lock(mutex_);
    return impl_->result;
}

std::vector<received_report> dongle_model::received() const
{
    std::lock_guard lock(mutex_);
    return impl_->log;
}

} // namespace zt461k::emu
