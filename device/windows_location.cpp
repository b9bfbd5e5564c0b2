#include "windows_location.h"

#include "ascii_case.h"

#include <algorithm>

namespace zt461k {

namespace {

bool starts_with_upper(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char p, char t) { return p == ascii_upper(t); });
}

bool contains_upper(std::string_view text, std::string_view part)
{
    for (std::size_t at = 0; at + part.size() <= text.size(); ++at)
        if (starts_with_upper(text.substr(at), part))
            return true;
    return false;
}

} // namespace

usb_node_search find_usb_device_node(std::span<const std::string> ancestor_ids)
{
    using enum usb_node_search::outcome;
    for (std::size_t i = 0; i < ancestor_ids.size(); ++i) {
        const std::string_view id = ancestor_ids[i];
        if (id.empty())
            return {unreadable};
        if (!starts_with_upper(id, "USB\\"))
            return {no_port};
        // Only the device ID part: the instance part after the next backslash
        // may be a serial number, which can hold anything.
        const std::string_view device_part = id.substr(0, id.find('\\', 4));
        if (!contains_upper(device_part, "&MI_"))
            return {found, i};
    }
    return {ended};
}

std::wstring first_of_multi_sz(std::span<const wchar_t> units)
{
    // An empty string ends the list, so a list that starts with one is empty.
    return std::wstring(units.begin(), std::find(units.begin(), units.end(), L'\0'));
}

} // namespace zt461k
