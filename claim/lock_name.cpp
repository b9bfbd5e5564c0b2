#include "lock_name.h"

#include "hex_form.h"

#include <cstdint>

#ifdef _WIN32
#include "windows_text.h"

#include <windows.h>
#endif

namespace zt461k {

namespace {

constexpr std::size_t longest_part = 100;
constexpr std::size_t kept_before_hash = 64;

bool kept(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

// FNV-1a: stable across builds and platforms, which a lock name must be.
std::uint64_t fnv1a(std::string_view text)
{
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const char c : text) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3u;
    }
    return hash;
}

} // namespace

std::string lock_name_part(std::string_view location)
{
    std::string part;
    for (const char c : location) {
        if (kept(c)) {
            part += c;
        } else {
            part += '%';
            append_upper_hex(part, static_cast<unsigned char>(c), 2);
        }
    }
    if (part.size() > longest_part) {
        part.resize(kept_before_hash);
        part += '~';
        append_upper_hex(part, fnv1a(location), 16);
    }
    return part;
}

#ifdef _WIN32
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
#else
std::string default_machine_lock_name()
{
    return "/tmp/zt461k-ota.lock";
}

std::string location_lock_name(std::string_view location)
{
    return "/tmp/zt461k-ota-at-" + lock_name_part(location) + ".lock";
}
#endif

} // namespace zt461k
