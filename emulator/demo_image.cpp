#include "demo_image.h"

#include <algorithm>
#include <string_view>

namespace zt461k::emu {

namespace {

constexpr std::string_view demo_version = "ZT461K_DEMO_V1.02";
constexpr std::size_t header_size = 60;

void put_le(std::vector<std::uint8_t>& image, std::size_t at, std::uint32_t value, std::size_t width)
{
    for (std::size_t i = 0; i < width && at + i < image.size(); ++i)
        image[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

} // namespace

std::vector<std::uint8_t> make_demo_image(std::size_t size, std::uint16_t pid, std::uint16_t vid)
{
    std::vector<std::uint8_t> image(size);
    // xorshift32: cheap, and the same bytes everywhere.
    std::uint32_t state = 0x2f3145fu;
    for (auto& byte : image) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state >> 24);
    }

    std::uint32_t sum = 0;
    for (std::size_t i = header_size; i < image.size(); ++i)
        sum += image[i];

    std::fill_n(image.begin(), std::min(image.size(), header_size), std::uint8_t{0});
    put_le(image, 25, pid, 2);
    put_le(image, 27, vid, 2);
    for (std::size_t i = 0; i < demo_version.size() && 31 + i < image.size(); ++i)
        image[31 + i] = static_cast<std::uint8_t>(demo_version[i]);
    put_le(image, 48, static_cast<std::uint32_t>(size), 4);
    put_le(image, 56, sum, 4);
    return image;
}

} // namespace zt461k::emu
