// A placeholder until USB captures are read: the replay plays the tool's own
// traces alone.
#include "usb_capture_session.h"

namespace zt461k::replay {

session_reading read_usb_capture(std::span<const capture_packet>)
{
    session_reading reading;
    reading.error = "USB captures (usbmon, USBPcap) are not supported yet: replay a trace of the tool (--trace)";
    return reading;
}

} // namespace zt461k::replay
