// Where the transfer reports how far it has come, for a progress display.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zt461k {

class transfer_progress {
public:
    virtual ~transfer_progress() = default;
    // The block request at `offset` has been answered; the padded image holds
    // `image_size` bytes. Called on the thread that serves the requests.
    virtual void block_served(std::uint32_t offset, std::size_t image_size) = 0;
};

} // namespace zt461k
