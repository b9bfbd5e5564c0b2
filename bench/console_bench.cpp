// What a console that stops reading costs an update: the sim, as a process,
// writes into a 4 KiB pipe whose reader stops for a while once the transfer
// has begun, against the same run whose reader never stops. A lone dongle and
// a tray, on the USB full-speed link model, the cases taking turns.
// Usage: zt461k-console-bench PATH_TO_zt461k-ota-sim [--rounds N] [--stall-ms MS] [--image-size BYTES]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using steady = std::chrono::steady_clock;

// `args` holds what follows the program name on the sim's command line.
struct bench_case {
    const char* name;
    std::vector<std::string> args;
};

// The defaults stand when the pipe could not be made; status -1 then counts as a failure in
// main().
struct run_result {
    double whole_s = -1;
    int status = -1;
    std::size_t lines = 0;
};

// Runs the sim with `args`; its standard output is a 4 KiB pipe read here,
// which stops being read for `stall` once the first dongle's transfer starts.
run_result run_sim(const std::string& sim, const std::vector<std::string>& args, std::chrono::milliseconds stall)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    ::fcntl(fds[0], F_SETPIPE_SZ, 4096);
    // Taken before the fork, so the time includes starting the sim.
    const auto start = steady::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        // Only standard output is under test; input and errors go to the null device so that
        // neither can hold up the run.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(sim.c_str()));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        // execv() returns only on failure. The child then leaves by _exit(), which does not flush
        // stdio buffers copied from the parent, and 127 reports the failed start.
        argv.push_back(nullptr);
        ::execv(sim.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    run_result r;
    // A read can end in the middle of a line; the rest waits here until its newline arrives.
    std::string pending;
    bool stalled = false;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t end = 0;
        while ((end = pending.find('\n')) != std::string::npos) {
            ++r.lines;
            // Only the end of the line is compared, so a prefix before the text does not matter.
            // `stalled` limits the stop to the first such line, even when several dongles print
            // one.
            if (!stalled && std::string_view(pending).substr(0, end).ends_with("Ota start wait device data req")) {
                stalled = true;
                // Nothing reads during the sleep, so the pipe fills up and a blocking write by the
                // sim has to wait. A stall of zero returns at once, and so the free run takes the
                // same path through this code.
                std::this_thread::sleep_for(stall);
            }
            pending.erase(0, end + 1);
        }
    }
    ::close(fds[0]);
    int wstatus = 0;
    ::waitpid(child, &wstatus, 0);
    // Taken after the child has been reaped, so its shutdown counts too.
    r.whole_s = std::chrono::duration<double>(steady::now() - start).count();
    // A death by signal follows the shell's convention: signal 9 gives 137.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return r;
}

// Sorts its own copy. With an even count it takes the upper of the two middle values: 1, 2, 3, 4
// gives 3.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: zt461k-console-bench PATH_TO_zt461k-ota-sim [--rounds N] [--stall-ms MS] "
                   "[--image-size BYTES]\n",
                   stderr);
        return 2;
    }
    const std::string sim = argv[1];
    int rounds = 3;
    long stall_ms = 3000;
    std::string image_size = "262144";
    // Options are read in pairs of flag and value; an unknown pair is skipped, and so is a last
    // flag without a value.
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        if (flag == "--rounds")
            rounds = std::max(1, std::atoi(argv[i + 1]));
        else if (flag == "--stall-ms")
            stall_ms = std::atol(argv[i + 1]);
        else if (flag == "--image-size")
            image_size = argv[i + 1];
    }
    const std::vector<std::string> common = {"--link", "usb-fs", "--no-progress", "--image-size", image_size};
    std::vector<bench_case> cases = {{"lone", common}, {"tray of 4", common}};
    // The tray case differs from the lone one only in these arguments, so the two stay comparable.
    for (const char* a : {"--dongles", "4", "--all"})
        cases[1].args.emplace_back(a);

    const std::chrono::milliseconds stall(stall_ms);
    // [case][0: free, 1: stopped]
    std::vector<std::vector<std::vector<double>>> times(cases.size(), std::vector<std::vector<double>>(2));
    bool failed = false;
    // Every round runs each case both free and stopped, so a slow change in the machine's load
    // falls on all of them alike.
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t c = 0; c < cases.size(); ++c) {
            for (int stopped = 0; stopped < 2; ++stopped) {
                const run_result r = run_sim(sim, cases[c].args, stopped ? stall : std::chrono::milliseconds(0));
                // A failed run is reported at once, but the remaining runs go on and its time is
                // still recorded.
                if (r.status != 0) {
                    std::fprintf(stderr, "%s: exit status %d\n", cases[c].name, r.status);
                    failed = true;
                }
                times[c][static_cast<std::size_t>(stopped)].push_back(r.whole_s);
            }
        }
    }

    std::printf("| dongles   | console          | whole run s | vs free |\n");
    std::printf("|-----------|------------------|------------:|--------:|\n");
    for (std::size_t c = 0; c < cases.size(); ++c) {
        // Index 0 holds the free runs and index 1 the stopped ones, as filled in above.
        const double free_s = median(times[c][0]);
        const double stopped_s = median(times[c][1]);
        std::printf("| %-9s | %-16s | %11.3f | %7s |\n", cases[c].name, "free", free_s, "-");
        char label[32];
        std::snprintf(label, sizeof label, "stopped %.1f s", static_cast<double>(stall_ms) / 1000.0);
        // The last column is the extra time in percent of the free run: 6.2 s free and 9.3 s
        // stopped print +50.0%. The sign, number and percent sign fill the 7 characters of the
        // column.
        std::printf("| %-9s | %-16s | %11.3f | %+6.1f%% |\n", cases[c].name, label, stopped_s,
                    100.0 * (stopped_s - free_s) / free_s);
    }
    std::printf("(median of %d rounds, image %s bytes, the USB full-speed link model)\n", rounds, image_size.c_str());
    // The table is printed even after a failure; only the exit status tells.
    return failed ? 1 : 0;
}
