// zt461k-sleep-bench: how long the tool's 1 ms poll really sleeps here, with
// the tool's own sleeper and with a plain std::this_thread::sleep_for, under
// the timer setup the tool runs with (tool_entry). Windows' default tick is
// 15.6 ms; what a platform grants sets the floor of every wait for the
// dongle's answer.
// Usage: zt461k-sleep-bench [COUNT]   (sleeps per method, default 2000)
#include "entry_point.h"
#include "line_writer.h"
#include "sleeper.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono;

std::string figure(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%10.1f", value);
    return text;
}

// One row: the requested 1 ms sleep, measured COUNT times.
std::string measure(const char* name, std::size_t count, const std::function<void()>& sleep_once)
{
    std::vector<double> us;
    us.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto start = steady_clock::now();
        sleep_once();
        us.push_back(duration<double, std::micro>(steady_clock::now() - start).count());
    }
    std::sort(us.begin(), us.end());
    double sum = 0;
    for (double u : us)
        sum += u;
    const auto at = [&](double q) { return us[static_cast<std::size_t>(q * static_cast<double>(us.size() - 1))]; };
    char name_field[32];
    std::snprintf(name_field, sizeof name_field, "%-22s", name);
    // A sleep that ends early costs a poll a whole extra sleep, so the
    // shortest counts as much as the longest.
    const long early = static_cast<long>(std::count_if(us.begin(), us.end(), [](double u) { return u < 1000.0; }));
    return std::string("| ") + name_field + " |" + figure(us.front()) + " |" +
           figure(sum / static_cast<double>(us.size())) + " |" + figure(at(0.5)) + " |" + figure(at(0.99)) + " |" +
           figure(us.back()) + " |" + figure(static_cast<double>(early)) + " |";
}

} // namespace

int main(int argc, char** argv)
{
    return zt461k::tool_entry(argc, argv, [](std::span<const std::string_view> args) {
        zt461k::stream_line_writer out(stdout);
        const std::size_t count = args.empty() ? 2000 : std::stoul(std::string(args[0]));
        if (count == 0) {
            out.line("usage: zt461k-sleep-bench [COUNT]");
            return 2;
        }
        zt461k::real_sleeper tool_sleeper;
        out.line("| sleep of 1 ms          |    min us |   mean us | median us |    p99 us |    max us |  < 1 ms n |");
        out.line("|------------------------|----------:|----------:|----------:|----------:|----------:|----------:|");
        out.line(measure("tool's sleeper", count, [&] { tool_sleeper.sleep_for(milliseconds(1)); }));
        out.line(measure("this_thread::sleep_for", count, [] { std::this_thread::sleep_for(milliseconds(1)); }));
#ifdef _WIN32
        out.line(std::string("high-resolution timer: ") + (tool_sleeper.high_resolution() ? "yes" : "no"));
#endif
        return 0;
    });
}
