/*
 * The file system is asked first, which sees through links but needs existing files; otherwise the
 * resolved paths are compared. A path that cannot be resolved matches nothing.
 */
#include "same_file.h"

#include <system_error>

#ifdef _WIN32
#include <algorithm>
#include <cwctype>
#endif

namespace zt461k {

namespace {

std::filesystem::path as_it_will_be(const std::filesystem::path& p, std::error_code& ec)
{
    // A bare root has no filename either, but it has no relative path, so it is kept as it is.
    std::filesystem::path whole = std::filesystem::weakly_canonical(std::filesystem::absolute(p, ec), ec);
    // "logs/" and "logs" are one folder.
    if (!whole.has_filename() && whole.has_relative_path())
        whole = whole.parent_path();
    return whole;
}

bool same_path(std::filesystem::path a, std::filesystem::path b)
{
#ifdef _WIN32
    // Windows' file systems take names without regard to case.
    const std::wstring x = a.make_preferred().native();
    const std::wstring y = b.make_preferred().native();
    // Given both ends, the comparison also fails on unequal lengths, so a prefix does not match.
    return std::equal(x.begin(), x.end(), y.begin(), y.end(),
                      [](wchar_t l, wchar_t r) { return std::towupper(l) == std::towupper(r); });
#else
    return a == b;
#endif
}

} // namespace

bool names_same_file(const std::filesystem::path& a, const std::filesystem::path& b)
{
    if (a.empty() || b.empty())
        return false;
    std::error_code ec;
    if (std::filesystem::equivalent(a, b, ec))
        return true;
    // With no file there yet, "out.log" and "./out.log" both resolve to the same absolute path.
    std::error_code ec_a;
    std::error_code ec_b;
    const std::filesystem::path whole_a = as_it_will_be(a, ec_a);
    const std::filesystem::path whole_b = as_it_will_be(b, ec_b);
    return !ec_a && !ec_b && same_path(whole_a, whole_b);
}

} // namespace zt461k
