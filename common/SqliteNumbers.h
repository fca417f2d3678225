#pragma once
// What SQLite does to a number that a read in memory must do alike: its ROUND (halves away from
// zero, but values a hair below a half may round up) and the text it writes for a real. Beside
// SqliteSortValue.h, which orders values as ORDER BY does.
//
//   RoundLikeSqlite(2.346, 100)          -> DONE, 235 (units of 0.01)
//   RoundLikeSqlite(2.345, 100)          -> NEAR_HALF: ask SQLite
//   RoundQuotientLikeSqlite(1234567, 1000000, 1000) -> DONE, 1235
//   WriteRealLikeSqlite(0.1, ...)        -> "0.1"; 1e15 -> "1.0e+15"; 100.0 -> "100.0"

#include <cstddef>
#include <cstdint>

namespace Vorn::Module {

// From this magnitude on ROUND's own arithmetic is not followed here.
inline constexpr double SQLITE_ROUND_LARGEST_FOLLOWED = 68719476736.0;  // 2^36

struct SqliteRounding {
    enum class Outcome { DONE, NEAR_HALF, OUT_OF_RANGE };
    Outcome outcome = Outcome::OUT_OF_RANGE;
    int64_t units = 0;  // the rounded magnitude in units of the last kept digit (DONE)
};

// ROUND(value, digits) of a finite double, `power` being 10^digits (digits up to 6): NEAR_HALF
// where the value lies within 1/32 of a unit of a half, OUT_OF_RANGE from 2^36 on.
SqliteRounding RoundLikeSqlite(double value, int64_t power);

// ROUND(magnitude / divisor, digits) of two integers, which SQLite divides as doubles first:
// the double quotient lies within 1/128 of a unit of the exact one, so a fraction 3/64 away
// from a half rounds alike. OUT_OF_RANGE where that does not hold (a divisor outside 1 .. 2^31,
// a magnitude of 2^33 divisors or more): round the double quotient with RoundLikeSqlite then.
SqliteRounding RoundQuotientLikeSqlite(int64_t magnitude, int64_t divisor, int64_t power);

// SQLite's text of a real ("%!.15g": at most 15 significant digits, trailing zeros dropped but
// one digit kept after the point, an exponent of at least two digits below 1e-4 and from 1e15)
// into `out` (24 bytes or more); its length, 0 where it cannot be written. Written from the
// value's shortest decimal where it has at most 15 digits (`shortest`: the text reads back as
// the value), else from its decimal rounded to 15 digits, which SQLite's own digit loop may
// round otherwise: check those against SQLite's text.
size_t WriteRealLikeSqlite(double value, char* out, size_t room, bool& shortest);

}  // namespace Vorn::Module
