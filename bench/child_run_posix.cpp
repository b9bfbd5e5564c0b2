/*
 * Runs a child through posix_spawn() with its standard output on a pipe, reads that pipe to its
 * end, and then collects exit status, CPU time and peak memory in a single wait4() call. Those
 * figures come from the kernel, so the child's own usage line is left empty here.
 */
#include "child_run.h"

#include <filesystem>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zt461k::bench {

namespace {

double seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

} // namespace

std::optional<child_output> run_child(const std::string& program, const std::vector<std::string>& args)
{
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        return std::nullopt;

    // The spawn interface wants non-const pointers; they stay valid because `program` and `args`
    // outlive the call.
    std::vector<char*> argv = {const_cast<char*>(program.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in this order: standard output must be in place before the
    // original descriptors are closed.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        return std::nullopt;
    }

    child_output out;
    char buffer[4096];
    // End of file arrives only because the parent has closed its own write end. Reading before
    // waiting also keeps a child that prints more than the pipe holds from blocking forever.
    for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        out.standard_output.append(buffer, static_cast<std::size_t>(n));
    ::close(pipe_fds[0]);

    int wait_status = 0;
    rusage usage{};
    // A child ended by a signal counts as failed, as does a nonzero exit status.
    if (::wait4(child, &wait_status, 0, &usage) != child || !WIFEXITED(wait_status) || WEXITSTATUS(wait_status) != 0)
        return std::nullopt;
    out.cpu_s = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    // Linux gives ru_maxrss in KiB already.
    out.peak_rss_kib = usage.ru_maxrss;
    return out;
}

std::string own_usage_line()
{
    return {};
}

bool parse_own_usage(const std::string&, child_output&)
{
    return false;
}

// Throws std::filesystem::filesystem_error when the link cannot be read.
std::string self_path()
{
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

const char* null_device()
{
    return "/dev/null";
}

} // namespace zt461k::bench
