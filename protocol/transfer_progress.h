// Where the update reports how far it has come, for a progress display: the
// steps before the transfer, then each block of it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zt461k {

// The steps of an update before its first block.
enum class update_stage { identity, switching, bootloader };

class transfer_progress {
public:
    virtual ~transfer_progress() = default;
    // The update has come to `stage`; called on the update's thread.
    virtual void stage_reached(update_stage stage) { (void)stage; }
    // The block request at `offset` has been answered; the padded image holds
    // `image_size` bytes. Called on the thread that serves the requests.
    virtual void block_served(std::uint32_t offset, std::size_t image_size) = 0;
};

} // namespace zt461k
