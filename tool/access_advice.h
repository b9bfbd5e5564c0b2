// What the tool says when the system refuses it a device node for lack of
// permission: while it waits for udev, and when it gives up.
#pragma once

#include <string>

namespace zt461k {

// One failed attempt of the bootloader search: the node may still be root's
// because udev has not applied its rule to the new node yet.
std::string permission_retry_line(const std::string& node);

// The end of the tool: names the node and the ways to get access.
std::string permission_advice_line(const std::string& node);

} // namespace zt461k
