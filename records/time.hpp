#pragma once
// Time stamps as the records and the registry carry them.

#include <chrono>
#include <string>

namespace velto::records {

// An instant in UTC as RFC 3339 with "+00:00" (never "Z") and the shortest of 0, 3, 6 or 9
// fraction digits that holds it exactly.
std::string rfc3339(std::chrono::system_clock::time_point instant);
// The same form for the current time.
std::string rfc3339_now();

}  // namespace velto::records
