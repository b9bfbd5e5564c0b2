// The fastest a transfer can go over a given link: the same dongle model and
// link timing, driven in virtual time by a host that reacts to every report
// the instant it is delivered and whose writes cost nothing but link time.
#pragma once

#include "dongle_model.h"
#include "emulated_port.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zt461k::bench {

struct link_floor {
    std::size_t blocks = 0;
    // From handing over the image information, at the best moment within a
    // link frame, to the delivery of the final status.
    emu::clock::duration transfer{};
    // Between the deliveries of two consecutive data requests.
    emu::clock::duration per_block{};
    bool succeeded = false; // the model reported status 1
};

link_floor compute_link_floor(const std::vector<std::uint8_t>& image, link_model link);

} // namespace zt461k::bench
