#pragma once
// The local date and time as the operator sees them in the caption, on frames and in file names.
#include <string>

namespace kx {

struct LocalTime {
    int year = 2000;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

LocalTime local_time_now();

// "MM-DD-YYYY"
std::string date_text(const LocalTime& t);
// "hh:mm:ss", 24-hour clock
std::string time_text(const LocalTime& t);

}  // namespace kx
