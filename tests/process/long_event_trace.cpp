// Writes a trace whose one enumeration lists COUNT interfaces (a few
// thousand make it longer than a packet's comment holds), as --trace would.
// Usage: long_event_trace FILE COUNT
#include "session_trace.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 3)
        return 2;
    zt461k::session_trace trace(argv[1], "long_event_trace");
    if (!trace.ok()) {
        std::fprintf(stderr, "%s\n", trace.open_error().c_str());
        return 1;
    }
    std::string listing = "enumerated 0x145f:0x2f3:";
    for (int i = 1; i <= std::stoi(argv[2]); ++i)
        listing += " emulated:" + std::to_string(i) + ":0:0 (interface 0, location emu-" + std::to_string(i) + ")";
    listing += "; look 1";
    trace.event(listing);
    trace.event("exit status 0");
    trace.flush();
    return trace.write_error().empty() ? 0 : 1;
}
