// Points in time as text, in UTC.
#pragma once

#include <ctime>
#include <string>

namespace zt461k {

// `when` in UTC by a strftime `format`; empty where the time has no calendar
// form.
std::string utc_form(std::time_t when, const char* format);

} // namespace zt461k
