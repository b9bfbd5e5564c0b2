/*
 * Words the line for an interface the system refuses to open. The refusal's type decides: a lack
 * of permission gets its own retry or advice line, anything else the node and the system's reason.
 */
#include "access_advice.h"

#include "escape_controls.h"
#include "hid_port.h"

namespace zt461k {

namespace {

bool for_permission(const hid_open_refused& refusal)
{
    // The pointer form of the cast gives null for another kind of refusal, where the reference
    // form would throw.
    return dynamic_cast<const hid_permission_error*>(&refusal) != nullptr;
}

} // namespace

std::string permission_retry_line(const std::string& node)
{
    return "Permission denied on " + escape_controls(node) + ", trying again";
}

std::string permission_advice_line(const std::string& node)
{
    return "Permission denied on " + escape_controls(node) +
           ": install the zt461k-ota package or its udev rule 70-zt461k-ota.rules and plug the dongle in again, "
           "or run as root";
}

std::string refusal_retry_line(const hid_open_refused& refusal)
{
    if (for_permission(refusal))
        return permission_retry_line(refusal.node());
    // Permission was dealt with above, so refusal_line gives the system's reason here, not the
    // advice.
    return refusal_line(refusal) + ", trying again";
}

std::string refusal_line(const hid_open_refused& refusal)
{
    if (for_permission(refusal))
        return permission_advice_line(refusal.node());
    return "The system refuses to open HID interface " + escape_controls(refusal.node()) + ": " +
           escape_controls(refusal.reason());
}

} // namespace zt461k
