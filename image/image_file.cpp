#include "image_file.h"

#include "file_kind.h"
#include "ota_constants.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace zt461k {

namespace {

#ifdef _WIN32
using stat_record = struct _stat64;
int open_for_reading(const std::filesystem::path& path)
{
    return _wopen(path.c_str(), _O_RDONLY | _O_BINARY);
}
int stat_of(int fd, stat_record& st)
{
    return _fstat64(fd, &st);
}
long long read_some(int fd, std::uint8_t* into, std::size_t count)
{
    return _read(fd, into, static_cast<unsigned>(std::min<std::size_t>(count, 1u << 30)));
}
int close_fd(int fd)
{
    return _close(fd);
}
#else
using stat_record = struct stat;
// O_NONBLOCK: opening a FIFO without a writer must not wait for one. It does
// not change how a regular file is read.
int open_for_reading(const std::filesystem::path& path)
{
    return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
}
int stat_of(int fd, stat_record& st)
{
    return ::fstat(fd, &st);
}
long long read_some(int fd, std::uint8_t* into, std::size_t count)
{
    return ::read(fd, into, std::min<std::size_t>(count, std::size_t{1} << 30));
}
int close_fd(int fd)
{
    return ::close(fd);
}
#endif

std::string os_reason(int error)
{
    std::string text = std::generic_category().message(error);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.'))
        text.pop_back();
    return text;
}

image_read failure(std::string why)
{
    image_read r;
    r.error = std::move(why);
    return r;
}

class fd_guard {
public:
    explicit fd_guard(int fd) : fd_(fd) {}
    ~fd_guard()
    {
        if (fd_ >= 0)
            close_fd(fd_);
    }
    fd_guard(const fd_guard&) = delete;
    fd_guard& operator=(const fd_guard&) = delete;

private:
    int fd_;
};

} // namespace

std::filesystem::path path_from_utf8(std::string_view text)
{
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

std::vector<std::uint8_t> image_memory(std::size_t size)
{
    std::vector<std::uint8_t> bytes;
    bytes.reserve(size + (APP_OTA_BLOCK_SIZE - size % APP_OTA_BLOCK_SIZE) % APP_OTA_BLOCK_SIZE);
    bytes.resize(size);
    return bytes;
}

image_read read_image_file(const std::filesystem::path& path)
{
    return read_image_file_with(path, image_memory);
}

image_read read_image_file_with(const std::filesystem::path& path, const image_memory_source& memory)
{
    if (path.empty())
        return failure("no file name given");
    // Windows refuses to open a directory with "Permission denied", which
    // would send the user looking for the wrong fault.
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec))
        return failure("is a directory, not a regular file");

    const int fd = open_for_reading(path);
    if (fd < 0)
        return failure(os_reason(errno));
    const fd_guard guard(fd);

    // The type is taken from the opened file, so that what is read is what
    // was checked.
    stat_record st{};
    if (stat_of(fd, st) != 0)
        return failure(os_reason(errno));
    if ((st.st_mode & S_IFMT) != S_IFREG)
        return failure(not_regular_file_reason(static_cast<unsigned int>(st.st_mode)));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > OTA_IMAGE_MAX_SIZE)
        return failure(std::to_string(size) + " bytes, larger than the 4 GiB an image can have");

    image_read r;
    try {
        r.bytes = memory(static_cast<std::size_t>(size));
    } catch (const std::bad_alloc&) {
        return failure("not enough memory for " + std::to_string(size) + " bytes");
    }
    std::size_t done = 0;
    while (done < r.bytes.size()) {
        const long long n = read_some(fd, r.bytes.data() + done, r.bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failure(os_reason(errno));
        }
        if (n == 0)
            break; // the file shrank while it was read: keep what is there
        done += static_cast<std::size_t>(n);
    }
    r.bytes.resize(done);
    r.ok = true;
    return r;
}

} // namespace zt461k
