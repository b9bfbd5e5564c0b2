/*
 * Converts between UTF-8 and UTF-16 by asking the system for the size first and then filling a
 * string of that size. Error texts are fetched as UTF-16 and pass through the same conversion.
 */
#include "windows_text.h"

#include "full_stop.h"

#include <windows.h>

#include <climits>
#include <utility>

namespace zt461k {

namespace {

// The conversion APIs count in int; text longer than that is never passed to
// them whole, since the tool's lines and paths are far shorter.
int api_length(std::size_t size)
{
    return size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}

} // namespace

std::string utf8_from_wide(std::wstring_view text)
{
    // The API treats a length of 0 as an error, so empty text is answered here.
    if (text.empty())
        return {};
    const int length = api_length(text.size());
    // With an explicit length the input needs no terminator, and none is counted in the result.
    const int needed = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    if (needed <= 0)
        return {};
    std::string out(static_cast<std::size_t>(needed), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), needed, nullptr, nullptr);
    return out;
}

std::wstring wide_from_utf8(std::string_view text)
{
    if (text.empty())
        return {};
    const int length = api_length(text.size());
    const int needed = MultiByteToWideChar(CP_UTF8, 0, text.data(), length, nullptr, 0);
    if (needed <= 0)
        return {};
    std::wstring out(static_cast<std::size_t>(needed), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), length, out.data(), needed);
    return out;
}

std::string windows_error_text(unsigned long code)
{
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the cast
    // pointer. IGNORE_INSERTS leaves placeholders such as %1 alone, as there are no arguments to
    // fill them.
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length > 0 && buffer != nullptr)
        text = utf8_from_wide(std::wstring_view(buffer, length));
    // The buffer belongs to this function once filled; LocalFree accepts null when the call
    // failed.
    LocalFree(buffer);
    text = without_full_stop(std::move(text));
    if (text.empty())
        text = "system error";
    return text + " (error " + std::to_string(code) + ")";
}

bool under_wine()
{
    // Wine's ntdll exports this extra function. The handle is not counted, so there is nothing to
    // release.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

} // namespace zt461k
