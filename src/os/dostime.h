// The MS-DOS date and time of a ZIP entry, as both sides of the OS layer
// read them. Only os_win32.cpp and names_posix.cpp include it.
#ifndef SFX_OS_DOSTIME_H
#define SFX_OS_DOSTIME_H

#include <stdint.h>

// True when the fields name a real moment: date bits 9-15 the year since
// 1980, 5-8 the month, 0-4 the day; time bits 11-15 the hour, 5-10 the
// minute, 0-4 the seconds / 2. A day or month 0 (what writers without a
// time store), a day past its month's end, hour 24 or second 60 name none,
// and DosDateTimeToFileTime refuses them; the check is made here, the same
// on both sides, so that no side rolls such a date over into the next month
// as mktime (and Wine for February 29) would.
inline bool OsDosTimeValid(uint16_t dosDate, uint16_t dosTime) {
    static const uint8_t kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int32_t year = 1980 + (dosDate >> 9), month = (dosDate >> 5) & 15, day = dosDate & 31;
    if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1]) return false;
    bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    if (month == 2 && day == 29 && !leap) return false;
    return (dosTime >> 11) <= 23 && ((dosTime >> 5) & 63) <= 59 && (dosTime & 31) <= 29;
}

#endif
