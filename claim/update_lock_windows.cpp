/*
 * Locks a file through a handle that the object keeps for its lifetime. The constructor opens or
 * creates the file, turns away what is not on disk, then tries the lock once. state_ starts as
 * failed, so an early return needs to set only error_.
 */
#include "update_lock.h"

#include "windows_text.h"

#include <windows.h>

namespace zt461k {

namespace {

HANDLE open_lock_file(const std::wstring& path)
{
    // Read access is enough to lock; a file another user made is readable.
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

} // namespace

update_lock::update_lock(const std::string& name, mode how)
{
    const std::wstring path = wide_from_utf8(name);
    HANDLE h = open_lock_file(path);
    // The folder may not exist yet: create its last level only, then open once more.
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PATH_NOT_FOUND) {
        const std::size_t slash = path.find_last_of(L"\\/");
        if (slash != std::wstring::npos && CreateDirectoryW(path.substr(0, slash).c_str(), nullptr))
            h = open_lock_file(path);
    }
    if (h == INVALID_HANDLE_VALUE) {
        // Saved first, since GetFileAttributesW can overwrite the last error.
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            error_ = name + ": is a directory, not a regular file";
        else
            error_ = name + ": " + windows_error_text(error);
        return;
    }
    if (GetFileType(h) != FILE_TYPE_DISK) {
        error_ = name + ": is a device, not a regular file";
        CloseHandle(h);
        return;
    }
    // From here the destructor closes the handle, also when the lock is busy.
    handle_ = h;
    OVERLAPPED whole{};
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (how == mode::exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    // One byte at offset 0 stands for the whole file; Windows allows locking past the end, so an
    // empty file works.
    if (LockFileEx(h, flags, 0, 1, 0, &whole)) {
        state_ = state::held;
        return;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
        state_ = state::busy;
    else
        error_ = name + ": " + windows_error_text(error);
}

update_lock::~update_lock()
{
    if (handle_ != nullptr)
        CloseHandle(static_cast<HANDLE>(handle_));
}

} // namespace zt461k
