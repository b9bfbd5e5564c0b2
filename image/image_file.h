// Reading an image file from disk, with the reason when it cannot be read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zt461k {

// The protocol's offsets are 32 bits wide: no image can be larger.
inline constexpr std::uint64_t OTA_IMAGE_MAX_SIZE = std::uint64_t{1} << 32;

struct image_read {
    bool ok = false;
    std::vector<std::uint8_t> bytes;
    std::string error; // why it could not be read, when !ok
};

// How the tool gets the bytes named by its image path; the file system
// unless a front end serves images of its own.
using image_reader = std::function<image_read(const std::filesystem::path&)>;

// A path given as UTF-8 text, as every path of the command line is, on every
// platform.
std::filesystem::path path_from_utf8(std::string_view text);

// Memory for `size` image bytes: that many bytes, with room for the padding
// to whole blocks, so that padding the image later never needs a second copy
// of it. Throws std::bad_alloc where the host cannot give that much.
std::vector<std::uint8_t> image_memory(std::size_t size);

// Reads a regular file of at most OTA_IMAGE_MAX_SIZE bytes whole. Anything
// else (a directory, a FIFO, a device, a larger file) is refused before it is
// read, so that a wrong path can neither block the tool nor fill its memory;
// a file whose bytes cannot be given memory is refused as well.
image_read read_image_file(const std::filesystem::path& path);

// The same with the memory taken from `memory`, for a test that stands in for
// a host short of it.
using image_memory_source = std::function<std::vector<std::uint8_t>(std::size_t size)>;
image_read read_image_file_with(const std::filesystem::path& path, const image_memory_source& memory);

} // namespace zt461k
