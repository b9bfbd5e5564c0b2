/*
 * Puts the lock files directly in /tmp; lock_name_part() keeps slashes out of the name.
 */
#include "lock_name.h"

namespace zt461k {

std::string default_machine_lock_name()
{
    return "/tmp/zt461k-ota.lock";
}

std::string location_lock_name(std::string_view location)
{
    return "/tmp/zt461k-ota-at-" + lock_name_part(location) + ".lock";
}

} // namespace zt461k
