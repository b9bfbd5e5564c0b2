#include "lock_name.h"

#include "windows_text.h"

#include <windows.h>

namespace zt461k {

namespace {

// The folder every user of the machine can make files in; the locks are files
// there, locked with LockFileEx, which the system releases with their holder.
std::string lock_folder()
{
    wchar_t folder[MAX_PATH];
    const DWORD n = GetEnvironmentVariableW(L"ProgramData", folder, MAX_PATH);
    if (n > 0 && n < MAX_PATH)
        return utf8_from_wide(std::wstring_view(folder, n)) + "\\zt461k-ota\\";
    const DWORD t = GetTempPathW(MAX_PATH, folder);
    return utf8_from_wide(std::wstring_view(folder, t > 0 && t < MAX_PATH ? t : 0)) + "zt461k-ota\\";
}

} // namespace

std::string default_machine_lock_name()
{
    return lock_folder() + "update.lock";
}

std::string location_lock_name(std::string_view location)
{
    return lock_folder() + "at-" + lock_name_part(location) + ".lock";
}

} // namespace zt461k
