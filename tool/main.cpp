#include "entry_point.h"
#include "line_writer.h"
#include "platform_hid_port.h"
#include "sleeper.h"
#include "tool_main.h"

#include <cstdio>

int main(int argc, char** argv)
{
    return zt461k::tool_entry(argc, argv, [](std::span<const std::string_view> args) {
        zt461k::stream_line_writer out(stdout);
        zt461k::stream_line_writer err(stderr);
        zt461k::real_sleeper sleep;
        const auto port = zt461k::make_platform_hid_port();
        return zt461k::run_tool("zt461k-ota", args, *port, out, err, sleep);
    });
}
