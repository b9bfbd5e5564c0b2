/*
 * Reduces capability lists to report IDs, sizes reports for writing and reads interface numbers
 * out of device paths. The functions share no state and call no system API, so each depends on its
 * arguments alone.
 */
#include "windows_hid_caps.h"

#include "hid_port.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace zt461k {

std::vector<std::uint8_t> output_report_ids(std::span<const output_cap> caps)
{
    std::vector<output_cap> ordered(caps.begin(), caps.end());
    // Callers may list values before buttons, so the input order is not descriptor order. A value
    // {2, index 3} followed by a button {1, index 0} gives IDs 1, 2.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const output_cap& a, const output_cap& b) { return a.data_index < b.data_index; });
    std::vector<std::uint8_t> ids;
    for (const auto& cap : ordered) {
        if (std::find(ids.begin(), ids.end(), cap.report_id) == ids.end())
            ids.push_back(cap.report_id);
    }
    return ids;
}

std::vector<std::uint8_t> padded_output_report(std::span<const std::uint8_t> report,
                                               std::size_t output_report_byte_length)
{
    // Checked before the copy, which would otherwise run past the end of the padded buffer.
    if (output_report_byte_length < report.size()) {
        throw hid_error("the interface's output reports are " + std::to_string(output_report_byte_length) +
                        " bytes long, too short for a " + std::to_string(report.size()) +
                        "-byte report (report ID included)");
    }
    std::vector<std::uint8_t> padded(output_report_byte_length, 0);
    std::copy(report.begin(), report.end(), padded.begin());
    return padded;
}

int interface_number_from_path(std::string_view path)
{
    static constexpr std::string_view marker = "&mi_";
    // The bound leaves room for the marker and two digits, so the reads below stay inside the
    // path.
    for (std::size_t at = 0; at + marker.size() + 2 <= path.size(); ++at) {
        bool match = true;
        for (std::size_t i = 0; i < marker.size() && match; ++i)
            match = std::tolower(static_cast<unsigned char>(path[at + i])) == marker[i];
        if (!match)
            continue;
        int number = 0;
        for (std::size_t i = 0; i < 2; ++i) {
            const auto c = static_cast<unsigned char>(path[at + marker.size() + i]);
            if (!std::isxdigit(c))
                return -1;
            const int digit = std::isdigit(c) ? c - '0' : std::tolower(c) - 'a' + 10;
            // "&MI_1a" gives 1 * 16 + 10 = 26.
            number = number * 16 + digit;
        }
        return number;
    }
    return -1;
}

} // namespace zt461k
