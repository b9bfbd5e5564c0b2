// A hidraw node's uevent carries the phys its device's creator gave, which a
// uhid program chooses freely: the location taken from it must be safe for a
// console line, a lock name and a report, whatever the file holds; its IDs
// are read from the same text.
#include "fuzz_check.h"
#include "hidraw_listing.h"
#include "location_text.h"
#include "lock_name.h"
#include "uevent_location.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view uevent(reinterpret_cast<const char*>(data), size);
    const std::string location = zt461k::location_from_uevent(uevent);
    ZT_FUZZ_CHECK(location.size() <= zt461k::MAX_LOCATION_SIZE);
    for (const char c : location)
        ZT_FUZZ_CHECK(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    if (!location.empty()) {
        const std::string part = zt461k::lock_name_part(location);
        ZT_FUZZ_CHECK(part.size() <= 100);
        for (const char c : part)
            ZT_FUZZ_CHECK((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_' || c == '.' || c == '%' || c == '~');
    }
    if (const auto ids = zt461k::ids_from_uevent(uevent))
        ZT_FUZZ_CHECK(uevent.find("HID_ID=") != std::string_view::npos);
    return 0;
}
