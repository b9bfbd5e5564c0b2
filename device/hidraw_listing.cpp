/*
 * Walks a sysfs class directory and turns matching hidraw entries into interface records, reading
 * attribute files without opening the device nodes. Each entry's uevent text is read once and used
 * twice: its HID_ID line decides whether the entry matches, and its location is taken from the
 * same text. The interface number comes from a separate file, so failing to read that costs the
 * number, not the entry.
 */
#include "hidraw_listing.h"

#include "uevent_location.h"

#include <array>
#include <charconv>
#include <fstream>
#include <system_error>

namespace zt461k {

namespace {

// The whole of a small sysfs attribute, or nothing when it cannot be read.
std::optional<std::string> read_attribute(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::array<char, MAX_UEVENT_SIZE> text{};
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets eofbit and failbit but not badbit, so it counts as read;
    // gcount() gives its length. Anything beyond MAX_UEVENT_SIZE is cut off.
    if (in.bad())
        return std::nullopt;
    return std::string(text.data(), static_cast<std::size_t>(in.gcount()));
}

std::optional<std::uint32_t> hex_field(std::string_view text)
{
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // from_chars stops quietly at the first non-hex character, so the end must be checked too:
    // "01\n" would otherwise pass as 1.
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

// bInterfaceNumber of the USB interface that holds the HID device, or -1.
int interface_number(const std::filesystem::path& hid_device)
{
    std::error_code error;
    // parent_path() only edits the text, so links are resolved first; otherwise it would yield the
    // class entry instead of the device's real parent.
    const std::filesystem::path real = std::filesystem::canonical(hid_device, error);
    if (error)
        return -1;
    const std::optional<std::string> text = read_attribute(real.parent_path() / "bInterfaceNumber");
    if (!text)
        return -1;
    std::string_view digits(*text);
    while (!digits.empty() && (digits.back() == '\n' || digits.back() == ' '))
        digits.remove_suffix(1);
    const std::optional<std::uint32_t> number = hex_field(digits);
    return number && *number <= 0xFF ? static_cast<int>(*number) : -1;
}

} // namespace

std::optional<usb_ids> ids_from_uevent(std::string_view uevent)
{
    constexpr std::string_view key = "HID_ID=";
    while (!uevent.empty()) {
        const std::size_t end = uevent.find('\n');
        const std::string_view line = uevent.substr(0, end);
        uevent = end == std::string_view::npos ? std::string_view{} : uevent.substr(end + 1);
        if (!line.starts_with(key))
            continue;
        // bus:vendor:product, each in hexadecimal.
        const std::string_view fields = line.substr(key.size());
        // For "0003:0000145F:000002F3" the colons are at 4 and 13, so the vendor is the 8
        // characters from 5, 0x145F.
        const std::size_t first = fields.find(':');
        const std::size_t second = first == std::string_view::npos ? first : fields.find(':', first + 1);
        if (second == std::string_view::npos)
            return std::nullopt;
        const std::optional<std::uint32_t> vendor = hex_field(fields.substr(first + 1, second - first - 1));
        const std::optional<std::uint32_t> product = hex_field(fields.substr(second + 1));
        // Fields can hold eight digits; larger values are rejected here because the casts below
        // would silently truncate them.
        if (!hex_field(fields.substr(0, first)) || !vendor || !product || *vendor > 0xFFFF || *product > 0xFFFF)
            return std::nullopt;
        return usb_ids{static_cast<std::uint16_t>(*vendor), static_cast<std::uint16_t>(*product)};
    }
    return std::nullopt;
}

std::vector<hid_interface_info> list_hidraw_nodes(const std::filesystem::path& class_dir, std::uint16_t vendor_id,
                                                  std::uint16_t product_id)
{
    std::vector<hid_interface_info> found;
    std::error_code error;
    std::filesystem::directory_iterator entries(class_dir, error);
    if (error)
        return found;
    // A failed increment ends the walk, keeping the nodes found so far.
    for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
        if (error)
            break;
        const std::string node = entries->path().filename().string();
        if (!node.starts_with("hidraw"))
            continue;
        const std::filesystem::path hid_device = entries->path() / "device";
        const std::optional<std::string> uevent = read_attribute(hid_device / "uevent");
        if (!uevent)
            continue;
        const std::optional<usb_ids> ids = ids_from_uevent(*uevent);
        if (!ids || ids->vendor_id != vendor_id || ids->product_id != product_id)
            continue;
        found.emplace_back("/dev/" + node, vendor_id, product_id, interface_number(hid_device),
                           location_from_uevent(*uevent));
    }
    // Directory order is unspecified; the caller sorts.
    return found;
}

} // namespace zt461k
