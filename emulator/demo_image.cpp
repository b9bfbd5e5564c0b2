/*
 * Builds a repeatable firmware image of a given size: pseudo-random bytes first, then a cleared
 * header holding the IDs, version, size and checksum.
 */
#include "demo_image.h"

#include "little_endian.h"
#include "ota_image.h"

#include <algorithm>
#include <string_view>

namespace zt461k::emu {

namespace {

constexpr std::string_view demo_version = "ZT461K_DEMO_V1.02";
constexpr std::size_t header_size = 60;

} // namespace

std::vector<std::uint8_t> make_demo_image(std::size_t size, std::uint16_t pid, std::uint16_t vid)
{
    std::vector<std::uint8_t> image(size);
    // xorshift32: cheap, and the same bytes everywhere.
    std::uint32_t state = 0x2f3145fu;
    for (auto& byte : image) {
        // The seed must not be zero, since these shifts and XORs would then yield only zeros.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state >> 24);
    }

    // Sums only the bytes from offset 60 on, wrapping at 32 bits, so the header fields written
    // later do not affect it. An image of 60 bytes or fewer has sum 0.
    std::uint32_t sum = 0;
    for (std::size_t i = header_size; i < image.size(); ++i)
        sum += image[i];

    std::fill_n(image.begin(), std::min(image.size(), header_size), std::uint8_t{0});
    write_le(image, OTA_FILE_PID_OFFSET, pid, 2);
    write_le(image, OTA_FILE_VID_OFFSET, vid, 2);
    for (std::size_t i = 0; i < demo_version.size() && OTA_FILE_VERSION_OFFSET + i < image.size(); ++i)
        image[OTA_FILE_VERSION_OFFSET + i] = static_cast<std::uint8_t>(demo_version[i]);
    write_le(image, OTA_FILE_SIZE_OFFSET, static_cast<std::uint32_t>(size), 4);
    write_le(image, OTA_FILE_CHECKSUM_OFFSET, sum, 4);
    return image;
}

} // namespace zt461k::emu
