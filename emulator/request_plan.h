// The order in which the bootloader asks for the blocks of the image.
#pragma once

#include "dongle_model.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zt461k::emu {

// Block offsets to request for an image of `padded_size` bytes (a whole
// number of blocks): the config's explicit plan if it has one, otherwise every
// block once in the configured order, with the configured number of repeats
// of blocks already requested mixed in. The same config gives the same plan
// on every platform.
std::vector<std::uint32_t> make_request_plan(const dongle_config& config, std::size_t padded_size);

} // namespace zt461k::emu
