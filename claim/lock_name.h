// The names of the update locks: one for the whole machine, and one for each
// place a dongle can be plugged in, so that dongles on different ports are
// updated side by side while no two tools write to one dongle. Every name is
// a file's path: in /tmp on Linux and macOS, in %ProgramData%\zt461k-ota on
// Windows.
#pragma once

#include <string>
#include <string_view>

namespace zt461k {

// The lock of the whole machine: held shared by every run that knows where
// its dongle is, and exclusive by a run that cannot know it.
std::string default_machine_lock_name();

// The name of the lock for the dongle at `location` (not empty).
std::string location_lock_name(std::string_view location);

// `location` made safe as part of a file name, and unlike that of
// any other location: letters, digits, '-', '_' and '.' stay, every other
// byte becomes %XX. A result that would be longer than 100 characters is cut
// to 64 and followed by '~' and a 64-bit hash of the whole location.
std::string lock_name_part(std::string_view location);

} // namespace zt461k
