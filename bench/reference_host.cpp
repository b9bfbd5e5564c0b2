// zt461k-reference-host: the fastest host on a real HID path, for the USB
// benchmark. It serves one bootloader per hidraw node, each in a thread of
// its own: the image information, then for every data request its five
// packets at once, with blocking reads and writes and nothing printed on the
// way. One line per run: blocks, wall time, CPU time and context switches.
//   zt461k-reference-host [--bounded] IMAGE NODE...
// With --bounded it waits and prints as the tool must: a poll() of at most
// 100 ms before each read, and each block's line to /dev/null.
// With --time, it runs a command instead, its standard output dropped, and
// prints the same line for it (blocks 0): its wall time and the CPU time and
// context switches of it and its children.
//   zt461k-reference-host --time COMMAND ARGS...
#include "host_frames.h"
#include "line_writer.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace zt461k;

struct served {
    std::size_t blocks = 0;
    bool succeeded = false;
};

bool write_report(int fd, const ota_report& report)
{
    return ::write(fd, report.data(), report.size()) == static_cast<ssize_t>(report.size());
}

// What a host that must bound its waits and print each block does beyond
// the fastest one: a poll() with a timeout before each read, and the block's
// line written to `lines` before its packets.
struct bounded_host {
    bool on = false;
    int lines = -1;
};

bool wait_readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        const int ready = ::poll(&p, 1, 100);
        if (ready != 0)
            return ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0;
    }
}

// The tool's line, in its form; whether it went out changes nothing here.
void block_line(int fd, std::uint32_t offset)
{
    char text[48];
    const int size = std::snprintf(text, sizeof text, "Rx data req offset=0x%x\n", static_cast<unsigned>(offset));
    [[maybe_unused]] const ssize_t written = ::write(fd, text, static_cast<std::size_t>(size));
}

served serve(const char* node, const std::vector<std::uint8_t>& image, const bounded_host& bounded)
{
    served result;
    const int fd = ::open(node, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return result;
    // The first 60 ms or so of an open, input is dropped by usbhid's start;
    // the device answers only what is asked, so the ask waits them out.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (write_report(fd, bench::image_info(image))) {
        std::uint8_t report[64];
        for (ssize_t got; (!bounded.on || wait_readable(fd)) && (got = ::read(fd, report, sizeof report)) > 0;) {
            std::uint8_t status = 0;
            const auto offset = bench::requested_offset(std::span(report, static_cast<std::size_t>(got)), status);
            if (!offset)
                continue;
            if (status != 0) {
                result.succeeded = status == 1;
                break;
            }
            ++result.blocks;
            if (bounded.on)
                block_line(bounded.lines, *offset);
            bool written = true;
            for (std::size_t p = 0; p < APP_OTA_PACKET_SUB_OFFSETS.size() && written; ++p)
                written = write_report(fd, bench::data_packet(image, *offset, p));
            if (!written)
                break;
        }
    }
    ::close(fd);
    return result;
}

// CPU time (user + system, and the system's part) and context switches
// (voluntary and not).
struct cpu_use {
    double seconds = 0;
    double system_seconds = 0;
    long switches = 0;
};

cpu_use cpu_of(int who)
{
    rusage usage{};
    ::getrusage(who, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return {seconds(usage.ru_utime) + seconds(usage.ru_stime), seconds(usage.ru_stime),
            usage.ru_nvcsw + usage.ru_nivcsw};
}

void print_line(std::size_t blocks, bool succeeded, double wall_s, const cpu_use& cpu)
{
    char text[160];
    std::snprintf(text, sizeof text, "blocks=%zu ok=%s wall_s=%.3f cpu_s=%.3f switches=%ld system_s=%.3f", blocks,
                  succeeded ? "yes" : "no", wall_s, cpu.seconds, cpu.switches, cpu.system_seconds);
    stream_line_writer out(stdout);
    out.line(text);
}

int time_command(char** command)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::execvp(command[0], command);
        _exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    print_line(0, ok, wall.count(), cpu_of(RUSAGE_CHILDREN));
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::string(argv[1]) == "--time")
        return time_command(argv + 2);
    bounded_host bounded;
    if (argc >= 2 && std::string(argv[1]) == "--bounded") {
        bounded.on = true;
        bounded.lines = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        --argc;
        ++argv;
    }
    if (argc < 3) {
        stream_line_writer(stderr).line(
            "usage: zt461k-reference-host [--bounded] IMAGE NODE... | --time COMMAND ARGS...");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (image.size() < 64) {
        stream_line_writer(stderr).line(std::string("zt461k-reference-host: cannot read the image ") + argv[1]);
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<served> results(static_cast<std::size_t>(argc - 2));
    std::vector<std::thread> threads;
    for (int i = 2; i < argc; ++i)
        threads.emplace_back([&, i] { results[static_cast<std::size_t>(i - 2)] = serve(argv[i], image, bounded); });
    for (std::thread& t : threads)
        t.join();
    const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - start;
    std::size_t blocks = 0;
    bool succeeded = true;
    for (const served& r : results) {
        blocks += r.blocks;
        succeeded = succeeded && r.succeeded;
    }
    print_line(blocks, succeeded, wall.count(), cpu_of(RUSAGE_SELF));
    return succeeded ? 0 : 1;
}
