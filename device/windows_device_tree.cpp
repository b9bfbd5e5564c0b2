#include "windows_device_tree.h"

#include "location_text.h"
#include "windows_location.h"
#include "windows_text.h"

#include <windows.h>

#include <cfgmgr32.h>
// The property keys are defined, not only declared, in this one unit.
#include <initguid.h>

#include <devpkey.h>

#include <vector>

namespace zt461k {

namespace {

// A HID collection sits at most two levels below its USB device node; a few
// more are looked at so that the walk sees what stands there instead.
constexpr int ancestors_looked_at = 4;

std::string device_id(DEVINST node)
{
    ULONG length = 0;
    if (CM_Get_Device_ID_Size(&length, node, 0) != CR_SUCCESS)
        return {};
    std::vector<WCHAR> id(length + 1);
    if (CM_Get_Device_IDW(node, id.data(), static_cast<ULONG>(id.size()), 0) != CR_SUCCESS)
        return {};
    return utf8_from_wide(id.data());
}

// Empty where the node has no location paths; none where they could not be read.
std::optional<std::string> location_paths(DEVINST node)
{
    DEVPROPTYPE type = 0;
    ULONG size = 0;
    const CONFIGRET sized = CM_Get_DevNode_PropertyW(node, &DEVPKEY_Device_LocationPaths, &type, nullptr, &size, 0);
    if (sized == CR_NO_SUCH_VALUE || (sized == CR_BUFFER_SMALL && type != DEVPROP_TYPE_STRING_LIST))
        return std::string();
    if (sized != CR_BUFFER_SMALL)
        return std::nullopt;
    std::vector<WCHAR> units(size / sizeof(WCHAR) + 1, L'\0');
    if (CM_Get_DevNode_PropertyW(node, &DEVPKEY_Device_LocationPaths, &type, reinterpret_cast<PBYTE>(units.data()),
                                 &size, 0) != CR_SUCCESS)
        return std::nullopt;
    units.resize(size / sizeof(WCHAR));
    return location_text(utf8_from_wide(first_of_multi_sz(units)));
}

} // namespace

std::optional<std::string> usb_port_location(unsigned long hid_collection)
{
    std::vector<DEVINST> nodes;
    std::vector<std::string> ids;
    DEVINST node = hid_collection;
    for (int i = 0; i < ancestors_looked_at; ++i) {
        DEVINST parent = 0;
        if (CM_Get_Parent(&parent, node, 0) != CR_SUCCESS) {
            // A node gone as it was read has no ID either; one that is still
            // there has nothing above it that the system tells of.
            if (device_id(node).empty())
                return std::nullopt;
            break;
        }
        node = parent;
        nodes.push_back(node);
        ids.push_back(device_id(node));
    }
    const usb_node_search usb_device = find_usb_device_node(ids);
    switch (usb_device.result) {
    case usb_node_search::outcome::found:
        return location_paths(nodes[usb_device.index]);
    case usb_node_search::outcome::no_port:
    case usb_node_search::outcome::ended:
        return std::string();
    case usb_node_search::outcome::unreadable:
        break;
    }
    return std::nullopt;
}

} // namespace zt461k
