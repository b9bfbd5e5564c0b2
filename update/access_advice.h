// What the tool says when the system refuses it an interface: while the
// bootloader search goes on, and when nothing else could be selected. A
// refusal for lack of permission (a device node the user may not open) gets
// advice on how to get access.
#pragma once

#include <string>

namespace zt461k {

class hid_open_refused;

// One failed attempt of the bootloader search: the node may still be root's
// because udev has not applied its rule to the new node yet.
std::string permission_retry_line(const std::string& node);

// The end of the tool: names the node and the ways to get access.
std::string permission_advice_line(const std::string& node);

// The line of a failed attempt of the bootloader search that ended at this
// refusal; the permission line above for a refusal for lack of permission.
std::string refusal_retry_line(const hid_open_refused& refusal);

// The last line of a run that ended at this refusal: the interface and the
// system's reason, or the permission advice.
std::string refusal_line(const hid_open_refused& refusal);

} // namespace zt461k
