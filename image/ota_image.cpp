/*
 * Turns the bytes of a firmware file into an ota_image and prints what was found. load_ota_image
 * gets the bytes from the given reader and hands them to parse_ota_image, which keeps the whole
 * file and takes the header fields from it. The loaded flag is set only after the last field was
 * read. pad_ota_image is a separate step that changes the stored bytes.
 */
#include "ota_image.h"

#include "escape_controls.h"
#include "hex_form.h"
#include "line_writer.h"
#include "little_endian.h"
#include "ota_constants.h"

namespace zt461k {

std::string printable_version(const std::string& raw)
{
    std::string text = raw;
    // Only zeros at the end go; one between characters becomes '.' below, so "1\0002\000" gives
    // "1.2".
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    for (char& c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u > 0x7E)
            c = '.';
    }
    return text;
}

bool parse_ota_image(ota_image& image, std::vector<std::uint8_t> bytes, line_writer& out)
{
    image.ota_bin = std::move(bytes);
    // Cleared before the checks, so that an image used again does not stay loaded when the new
    // bytes are too short.
    image.loaded = false;
    const auto& b = image.ota_bin;
    const auto too_short = [&] {
        out.line("Ota file too short: " + std::to_string(b.size()) + " bytes");
        return false;
    };

    // The checks need 27, 29, 52 and then 60 bytes: a 40-byte file sets the PID and VID, then
    // fails at the size.
    if (b.size() < OTA_FILE_PID_OFFSET + 2)
        return too_short();
    image.ota_file_pid = read_le16(b, OTA_FILE_PID_OFFSET);
    if (b.size() < OTA_FILE_VID_OFFSET + 2)
        return too_short();
    image.ota_file_vid = read_le16(b, OTA_FILE_VID_OFFSET);
    if (b.size() < OTA_FILE_SIZE_OFFSET + 4)
        return too_short();
    image.ota_file_size = read_le32(b, OTA_FILE_SIZE_OFFSET);
    if (b.size() < OTA_FILE_CHECKSUM_OFFSET + 4)
        return too_short();
    image.ota_file_checksum = read_le32(b, OTA_FILE_CHECKSUM_OFFSET);
    // Needs no check of its own: the version ends at byte 48, and 60 are known to be there.
    image.ota_file_version.assign(b.begin() + OTA_FILE_VERSION_OFFSET,
                                  b.begin() + OTA_FILE_VERSION_OFFSET + OTA_FILE_VERSION_SIZE);

    image.loaded = true;
    out.line("Open ota file success");
    out.line(summary_line(image));
    return true;
}

bool load_ota_image(ota_image& image, const std::filesystem::path& path, line_writer& out, const image_reader& read)
{
    image_read file = read(path);
    if (!file.ok) {
        const auto name = path.u8string();
        out.line("Open ota file fail: " +
                 (name.empty() ? std::string() : escape_controls(std::string(name.begin(), name.end())) + ": ") +
                 file.error);
        image.loaded = false;
        return false;
    }
    return parse_ota_image(image, std::move(file.bytes), out);
}

std::string summary_line(const ota_image& image)
{
    return "Pid=" + hex_form(image.ota_file_pid) + " Vid=" + hex_form(image.ota_file_vid) +
           " Version=" + printable_version(image.ota_file_version) + " Size=" + std::to_string(image.ota_file_size) +
           " Checksum=" + std::to_string(image.ota_file_checksum);
}

void pad_ota_image(ota_image& image)
{
    // 1000 bytes leave a rest of 232, so 24 are added to make 1024; an empty image stays empty.
    const std::size_t rest = image.ota_bin.size() % APP_OTA_BLOCK_SIZE;
    if (rest != 0)
        image.ota_bin.resize(image.ota_bin.size() + APP_OTA_BLOCK_SIZE - rest, 0xFF);
}

} // namespace zt461k
