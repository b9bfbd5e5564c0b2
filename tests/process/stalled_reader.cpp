// A console that stops reading: standard input, a pipe cut down to 4 KiB, is
// not read until FILE has something in it (or TIMEOUT seconds have passed),
// then copied to standard output whole. Exit 0 when FILE filled while the
// pipe was unread, 3 when the time ran out first.
// Usage: stalled_reader FILE TIMEOUT_SECONDS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: stalled_reader FILE TIMEOUT_SECONDS\n", stderr);
        return 2;
    }
    if (::fcntl(STDIN_FILENO, F_SETPIPE_SZ, 4096) < 0) {
        std::perror("stalled_reader: F_SETPIPE_SZ");
        return 2;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(std::atoi(argv[2]));
    bool filled = false;
    while (!filled && std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        filled = std::filesystem::file_size(argv[1], ec) > 0 && !ec;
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
