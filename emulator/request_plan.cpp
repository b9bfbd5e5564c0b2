/*
 * Lists the block offsets in ascending order, reorders them if asked, then inserts the repeats,
 * with one seeded generator behind both shuffle and repeats. An explicit plan bypasses all of
 * that, repeats included.
 */
#include "request_plan.h"

#include <algorithm>
#include <random>

namespace zt461k::emu {

std::vector<std::uint32_t> make_request_plan(const dongle_config& config, std::size_t padded_size)
{
    if (!config.request_plan.empty())
        return config.request_plan;

    std::vector<std::uint32_t> plan;
    for (std::size_t offset = 0; offset < padded_size; offset += APP_OTA_BLOCK_SIZE)
        plan.push_back(static_cast<std::uint32_t>(offset));

    // mt19937's output is fixed by the standard; the distributions are not,
    // so indices are drawn by plain modulo.
    std::mt19937 rng(config.seed);
    const auto below = [&rng](std::size_t n) { return static_cast<std::size_t>(rng() % n); };

    if (config.order == request_order::reverse)
        std::reverse(plan.begin(), plan.end());
    else if (config.order == request_order::random)
        for (std::size_t i = plan.size(); i > 1; --i)
            std::swap(plan[i - 1], plan[below(i)]);

    for (std::size_t r = 0; r < config.repeats && !plan.empty(); ++r) {
        // The copy is picked from the entries before its own place, so it repeats a block already
        // requested: with `at` 3 the source is entry 0, 1 or 2.
        const std::size_t at = 1 + below(plan.size());
        const std::uint32_t again = plan[below(at)];
        plan.insert(plan.begin() + static_cast<std::ptrdiff_t>(at), again);
    }
    return plan;
}

} // namespace zt461k::emu
