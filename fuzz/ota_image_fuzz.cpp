// Any file may be named as the image: loading it must not crash, and what it
// leaves in the image must come from its bytes, padded to whole blocks.
#include "fuzz_check.h"
#include "line_writer.h"
#include "ota_constants.h"
#include "ota_image.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

class null_writer final : public zt461k::line_writer {
public:
    void line(std::string_view) override {}
};

std::uint32_t le_at(const std::uint8_t* data, std::size_t offset, std::size_t width)
{
    std::uint32_t value = 0;
    for (std::size_t i = width; i-- > 0;)
        value = value << 8 | data[offset + i];
    return value;
}

// A field holds its default unless the input reaches past it, and then the
// value at its offset.
void check_field(std::uint32_t field, const std::uint8_t* data, std::size_t size, std::size_t offset, std::size_t width)
{
    if (field == 0)
        return;
    ZT_FUZZ_CHECK(size >= offset + width);
    ZT_FUZZ_CHECK(field == le_at(data, offset, width));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace zt461k;
    ota_image image;
    null_writer out;
    // Whatever the loader returns, the image it leaves must hold these.
    static_cast<void>(parse_ota_image(image, std::vector<std::uint8_t>(data, data + size), out));

    check_field(image.ota_file_pid, data, size, OTA_FILE_PID_OFFSET, 2);
    check_field(image.ota_file_vid, data, size, OTA_FILE_VID_OFFSET, 2);
    check_field(image.ota_file_size, data, size, OTA_FILE_SIZE_OFFSET, 4);
    check_field(image.ota_file_checksum, data, size, OTA_FILE_CHECKSUM_OFFSET, 4);
    if (!image.ota_file_version.empty()) {
        ZT_FUZZ_CHECK(size >= OTA_FILE_VERSION_OFFSET + OTA_FILE_VERSION_SIZE);
        ZT_FUZZ_CHECK(image.ota_file_version.size() == OTA_FILE_VERSION_SIZE);
        ZT_FUZZ_CHECK(std::equal(image.ota_file_version.begin(), image.ota_file_version.end(),
                                 data + OTA_FILE_VERSION_OFFSET,
                                 [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; }));
    }
    // Only an image whose every header field was read counts as loaded, and
    // then every field holds its bytes, zeros included.
    if (image.loaded) {
        ZT_FUZZ_CHECK(size >= OTA_FILE_CHECKSUM_OFFSET + 4);
        ZT_FUZZ_CHECK(image.ota_file_pid == le_at(data, OTA_FILE_PID_OFFSET, 2));
        ZT_FUZZ_CHECK(image.ota_file_vid == le_at(data, OTA_FILE_VID_OFFSET, 2));
        ZT_FUZZ_CHECK(image.ota_file_size == le_at(data, OTA_FILE_SIZE_OFFSET, 4));
        ZT_FUZZ_CHECK(image.ota_file_checksum == le_at(data, OTA_FILE_CHECKSUM_OFFSET, 4));
        ZT_FUZZ_CHECK(image.ota_file_version.size() == OTA_FILE_VERSION_SIZE);
    }
    // The summary is a console line: printable ASCII whatever the version bytes are.
    for (const char c : summary_line(image))
        ZT_FUZZ_CHECK(c >= 0x20 && c <= 0x7E);

    // The loader keeps the file's bytes as they are, or none of them.
    const std::vector<std::uint8_t> loaded = image.ota_bin;
    ZT_FUZZ_CHECK(loaded.empty() || std::equal(loaded.begin(), loaded.end(), data, data + size));

    // Padding completes the last block with 0xFF and leaves the rest alone.
    pad_ota_image(image);
    const auto& padded = image.ota_bin;
    ZT_FUZZ_CHECK(padded.size() % APP_OTA_BLOCK_SIZE == 0);
    ZT_FUZZ_CHECK(padded.size() >= loaded.size() && padded.size() - loaded.size() < APP_OTA_BLOCK_SIZE);
    ZT_FUZZ_CHECK(std::equal(loaded.begin(), loaded.end(), padded.begin()));
    ZT_FUZZ_CHECK(std::all_of(padded.begin() + static_cast<std::ptrdiff_t>(loaded.size()), padded.end(),
                              [](std::uint8_t b) { return b == 0xFF; }));
    return 0;
}
