#include "image_file.h"

#include "file_descriptor.h"
#include "file_kind.h"
#include "ota_constants.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <system_error>

namespace zt461k {

namespace {

image_read failure(std::string why)
{
    image_read r;
    r.error = std::move(why);
    return r;
}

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
        return failure(errno_text(errno));
    const fd_guard guard(fd);

    // The type is taken from the opened file, so that what is read is what
    // was checked.
    stat_record st{};
    if (stat_of(fd, st) != 0)
        return failure(errno_text(errno));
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
            return failure(errno_text(errno));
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
