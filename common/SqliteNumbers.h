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
// where the value lies within 2^-46 of its units (2^-40 of a unit at the least) of a half, as
// neither the product value * power in long double nor SQLite's printf is exact; OUT_OF_RANGE
// from 2^36 on and from 10^16 units on, which SQLite's printf cuts to 16 digits.
SqliteRounding RoundLikeSqlite(double value, int64_t power);

// The real ROUND gives for `units` of 1/power: SQLite reads its printed digits back dividing in
// long double, which differs from units / power in double in the last bit now and then.
double RoundedRealLikeSqlite(int64_t units, int64_t power, bool negative);

// ROUND(magnitude / divisor, digits) of two integers, which SQLite divides as doubles first:
// the double quotient errs by up to 2^-52 of itself (near a unit at 2^33 to 6 digits), so the
// exact quotient is rounded where its fraction lies 3/64 of a unit and 2^-45 of its units away
// from a half. OUT_OF_RANGE for a divisor outside 1 .. 2^31 or a magnitude of 2^33 divisors or
// more: round the double quotient with RoundLikeSqlite then.
SqliteRounding RoundQuotientLikeSqlite(int64_t magnitude, int64_t divisor, int64_t power);

// SQLite's text of a real ("%!.15g": at most 15 significant digits, trailing zeros dropped but
// one digit kept after the point, an exponent of at least two digits below 1e-4 and from 1e15)
// into `out` (24 bytes or more); its length, 0 where it cannot be written. Written from the
// value's shortest decimal where it has at most 15 digits (`shortest`: the text reads back as
// the value), else from its decimal rounded to 15 digits, which SQLite's own digit loop may
// round otherwise: check those against SQLite's text.
size_t WriteRealLikeSqlite(double value, char* out, size_t room, bool& shortest);

}  // namespace Vorn::Module
