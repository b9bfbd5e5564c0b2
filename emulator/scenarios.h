// Named dongle behaviours, shared by zt461k-ota-sim, the tests and the uhid
// device program, so that each of them means the same thing by a name.
#pragma once

#include "dongle_model.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace zt461k::emu {

struct scenario_info {
    std::string_view name;
    std::string_view summary; // one line, for --list-scenarios
    // Size of the demo image the scenario is meant to be shown with; 0 for
    // the default demo image.
    std::size_t image_size = 0;
};

// Every scenario, in a fixed order.
std::span<const scenario_info> scenario_list();

// nullptr for a name that is not in scenario_list().
const scenario_info* find_scenario(std::string_view name);

// The configuration of scenario `name` for a dongle that expects `image`; its
// identity (both modes) is the product and vendor ID in the image header,
// except where the scenario is about a mismatch. `seed` drives the random
// request orders. The re-enumeration delay is 0; set it after the call if
// real time should pass. Throws std::invalid_argument for an unknown name.
dongle_config scenario(std::string_view name, std::vector<std::uint8_t> image, std::uint32_t seed = 1);

} // namespace zt461k::emu
