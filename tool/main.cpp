#include "device/platform_hid_port.h"
#include "tool/line_writer.h"
#include "tool/sleeper.h"
#include "tool/tool_main.h"

#include <cstdio>
#include <string_view>
#include <vector>

int main(int argc, char** argv)
{
    zt461k::stream_line_writer out(stdout);
    zt461k::stream_line_writer err(stderr);
    zt461k::real_sleeper sleep;
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    try {
        auto port = zt461k::make_platform_hid_port();
        return zt461k::run_tool("zt461k-ota", args, *port, out, err, sleep);
    } catch (const zt461k::hid_error& e) {
        out.line(std::string("HID error: ") + e.what());
        return 1;
    }
}
