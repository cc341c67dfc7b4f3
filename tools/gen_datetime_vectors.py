#!/usr/bin/env python3
"""Writes Vireo/Support/tests/data/datetime_vectors.txt from Python's datetime (proleptic
Gregorian calendar, ordinal 1 = 0001-01-01), the independent reference of the DateTime tests.

Record kinds, one per line, fields separated by single spaces:
  D ordinal year month day weekday dayOfYear sundayWeek w1 w2 w3 w4 w5 w6 w7
      weekday 1 = Sunday .. 7 = Saturday; sundayWeek: weeks begin on Sunday and week 1 holds
      1 January; wN: week number when weeks begin on day N (1 = Sunday) and week 1 is the first
      week with at least four days in the year (w2 is the ISO 8601 week).
  M year month day addMonths year2 month2 day2
      month arithmetic with the day clamped to the last day of the resulting month.
  N year month day deltaDays year2 month2 day2
      the first of the month plus (day - 1 + deltaDays) days: carrying of an out-of-range day.
  T micro offsetMinutes year month day hour minute second microsecond
      microseconds since 0001-01-01T00:00 UTC, shown at the given offset from UTC.
  S seconds year month day hour minute second microsecond
      decimal seconds since 0001-01-01T00:00 (up to six decimal places).
Run: python3 tools/gen_datetime_vectors.py > Vireo/Support/tests/data/datetime_vectors.txt
"""
import datetime as dt
import random

rng = random.Random(20240315)
EPOCH = dt.datetime(1, 1, 1)
out = []


def ord_weekday(n):
    # Ordinal 1 (0001-01-01) is a Monday; 1 = Sunday .. 7 = Saturday. Works before ordinal 1.
    return n % 7 + 1


def sunday_weekday(d):
    return ord_weekday(d.toordinal())


def jan_ordinal(year, day):
    # Ordinal of `day` January of `year`, for year 0 (a leap year, 366 days) as well.
    return dt.date(year, 1, day).toordinal() if year >= 1 else day - 366


def sunday_week(d):
    jan1 = jan_ordinal(d.year, 1)
    start = jan1 - (ord_weekday(jan1) - 1)
    return (d.toordinal() - start) // 7 + 1


def week1_start(year, first):
    # The week holding 4 January is the first with at least four days in the year.
    jan4 = jan_ordinal(year, 4)
    return jan4 - (ord_weekday(jan4) - first) % 7


def fiscal_week(d, first):
    y = d.year
    n = d.toordinal()
    if n >= week1_start(y + 1, first):
        return 1
    if n < week1_start(y, first):
        y -= 1
    return (n - week1_start(y, first)) // 7 + 1


def add_day_record(d):
    weeks = [fiscal_week(d, f) for f in range(1, 8)]
    assert weeks[1] == d.isocalendar()[1]
    out.append("D %d %d %d %d %d %d %d %s" % (
        d.toordinal(), d.year, d.month, d.day, sunday_weekday(d),
        d.timetuple().tm_yday, sunday_week(d), " ".join(map(str, weeks))))


days = set()
for y in (1, 2, 3, 4, 5, 99, 100, 101, 399, 400, 401, 1582, 1599, 1600, 1601, 1699, 1700, 1701,
          1899, 1900, 1901, 1969, 1970, 1999, 2000, 2001, 2020, 2021, 2024, 2026, 2099, 2100,
          2399, 2400, 2401, 3999, 4000):
    for m in range(1, 13):
        for d in (1, 2, 3, 4, 5, 6, 7, 8, 27, 28):
            days.add(dt.date(y, m, d))
        nxt = dt.date(y + 1, 1, 1) if m == 12 and y < 9999 else dt.date(y, m % 12 + 1, 1) if m < 12 else None
        if nxt:
            days.add(nxt - dt.timedelta(days=1))
            days.add(nxt - dt.timedelta(days=2))
    for k in range(1, 15):
        days.add(dt.date(y, 12, 17 + k) if 17 + k <= 31 else dt.date(y, 12, 31))
last = dt.date(4000, 12, 31).toordinal()
for _ in range(3000):
    days.add(dt.date.fromordinal(rng.randint(1, last)))
for d in sorted(days):
    add_day_record(d)


def last_day(y, m):
    n = dt.date(y + (m == 12), m % 12 + 1, 1) if not (y == 9999 and m == 12) else None
    return (n - dt.timedelta(days=1)).day if n else 31


for _ in range(600):
    y = rng.randint(2, 3990)
    m = rng.randint(1, 12)
    d = rng.choice([1, 15, 28, 29, 30, 31])
    d = min(d, last_day(y, m))
    k = rng.choice([1, 2, 11, 12, 13, 24, -1, -2, -11, -12, -13, -25, rng.randint(-90, 90)])
    total = (y * 12 + m - 1) + k
    y2, m2 = divmod(total, 12)
    m2 += 1
    if not (1 <= y2 <= 4000):
        continue
    out.append("M %d %d %d %d %d %d %d" % (y, m, d, k, y2, m2, min(d, last_day(y2, m2))))
for (y, m, d) in ((2024, 1, 31), (2023, 1, 31), (1900, 1, 29), (2000, 1, 30), (2100, 3, 31)):
    for k in (1, -11, 13, 25):
        total = (y * 12 + m - 1) + k
        y2, m2 = divmod(total, 12)
        out.append("M %d %d %d %d %d %d %d" % (y, m, d, k, y2, m2 + 1, min(d, last_day(y2, m2 + 1))))

for _ in range(600):
    y = rng.randint(2, 3990)
    m = rng.randint(1, 12)
    delta = rng.choice([rng.randint(-400, 400), rng.randint(-20000, 20000), 0])
    d = rng.randint(-40, 60)
    res = dt.date(y, m, 1) + dt.timedelta(days=d - 1 + delta)
    if 1 <= res.year <= 4000 and -32768 <= d + delta <= 32767:
        out.append("N %d %d %d %d %d %d %d" % (y, m, d, delta, res.year, res.month, res.day))

span = (dt.datetime(4000, 12, 31, 23, 59, 59) - EPOCH) // dt.timedelta(microseconds=1)
for _ in range(800):
    micro = rng.randint(0, span)
    if rng.random() < 0.3:
        micro -= micro % 1000000
    off = rng.choice([0, 60, -60, 330, -480, 345, 840, -720, rng.randint(-900, 900)])
    t = EPOCH + dt.timedelta(microseconds=micro + off * 60000000)
    if not (t.year >= 1 and t.year <= 4000):
        continue
    out.append("T %d %d %d %d %d %d %d %d %d" % (
        micro, off, t.year, t.month, t.day, t.hour, t.minute, t.second, t.microsecond))
for micro in (0, 1, 86399999999, 86400000000, 62135596800000000):
    t = EPOCH + dt.timedelta(microseconds=micro)
    out.append("T %d 0 %d %d %d %d %d %d %d" % (micro, t.year, t.month, t.day, t.hour, t.minute,
                                               t.second, t.microsecond))

for _ in range(400):
    micro = rng.randint(0, span)
    places = rng.choice([0, 1, 3, 6])
    micro -= micro % (10 ** (6 - places))
    whole, frac = divmod(micro, 1000000)
    text = str(whole) if places == 0 else "%d.%s" % (whole, ("%06d" % frac)[:places])
    t = EPOCH + dt.timedelta(microseconds=micro)
    out.append("S %s %d %d %d %d %d %d %d" % (text, t.year, t.month, t.day, t.hour, t.minute,
                                              t.second, t.microsecond))

print("\n".join(out))
