// A moment of the host's local time, as a file's modification time is set and read back.
#pragma once

#include <ctime>

namespace support {

// With even seconds a DOS time holds it exactly.
inline time_t local_time(int year, int month, int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

} // namespace support
