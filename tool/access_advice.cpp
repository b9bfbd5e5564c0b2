/*
 * Builds the permission messages around the node's name, which is escaped first so that control
 * characters in it cannot break the line.
 */
#include "access_advice.h"

#include "escape_controls.h"

namespace zt461k {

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

} // namespace zt461k
