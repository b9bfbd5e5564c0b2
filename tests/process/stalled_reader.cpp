// A console that stops reading: standard input, a pipe cut down to 4 KiB, is
// not read until FILE holds LINES lines (or TIMEOUT seconds have passed),
// then copied to standard output whole. Exit 0 when FILE filled while the
// pipe was unread, 3 when the time ran out first.
// Usage: stalled_reader FILE LINES TIMEOUT_SECONDS
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fputs("usage: stalled_reader FILE LINES TIMEOUT_SECONDS\n", stderr);
        return 2;
    }
    const long lines = std::atol(argv[2]);
    if (::fcntl(STDIN_FILENO, F_SETPIPE_SZ, 4096) < 0) {
        std::perror("stalled_reader: F_SETPIPE_SZ");
        return 2;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[3]));
    bool filled = false;
    while (!filled && std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(argv[1]);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        filled = std::count(text.begin(), text.end(), '\n') >= lines;
        if (!filled)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0)
            break;
        if (std::fwrite(buffer, 1, static_cast<std::size_t>(n), stdout) != static_cast<std::size_t>(n))
            return 2;
    }
    return filled ? 0 : 3;
}
