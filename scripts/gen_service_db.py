#!/usr/bin/env python3
"""Writes a synthetic inference-service parsed database with one curve view, for benchmarks.

    python3 scripts/gen_service_db.py --rows 2000000 --series 3 --seed 7 --out /tmp/svc/grevlo_service_parsed.db

Contents, the same for the same arguments:
  usage                 --rows rows (ts, s1 .. sN): ts counts up by 10, every series a seeded
                        random walk of integers; about one row in 50 repeats the row before it
                        (the curve view drops such repeats).
  usage_curve           the view SELECT ts, s1 .. sN FROM usage.
  translate             key, value_en, value_zh: one entry for usage_curve.
  slice, counter, thread  empty tables of the imported-trace shape.
"""

import argparse
import os
import random
import sqlite3
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=2_000_000)
    parser.add_argument("--series", type=int, default=3)
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    if args.rows < 1 or args.series < 1:
        print("--rows and --series must be at least 1", file=sys.stderr)
        return 2
    if os.path.exists(args.out):
        os.remove(args.out)
    random.seed(args.seed)
    connection = sqlite3.connect(args.out)
    series = [f"s{i + 1}" for i in range(args.series)]
    connection.executescript(
        f"""
        CREATE TABLE usage (ts INTEGER, {", ".join(name + " INTEGER" for name in series)});
        CREATE VIEW usage_curve AS SELECT ts, {", ".join(series)} FROM usage;
        CREATE TABLE translate (key TEXT, value_en TEXT, value_zh TEXT);
        INSERT INTO translate VALUES ('usage_curve', 'Usage', 'ShiYong');
        CREATE TABLE slice (id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp INTEGER, duration INTEGER, name TEXT,
            depth INTEGER, track_id INTEGER, cat TEXT, args TEXT, cname TEXT, end_time INTEGER, flag_id TEXT,
            group_id TEXT);
        CREATE TABLE counter (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, pid TEXT, timestamp INTEGER,
            cat TEXT, args TEXT);
        CREATE TABLE thread (track_id INTEGER PRIMARY KEY, tid TEXT, pid TEXT, thread_name TEXT,
            thread_sort_index INTEGER);
        """
    )
    values = [0] * args.series
    placeholders = ", ".join("?" * (args.series + 1))
    batch = []
    ts = 0
    previous = None
    for _ in range(args.rows):
        if previous is not None and random.random() < 0.02:
            batch.append(previous)
            continue
        ts += 10
        values = [value + random.randint(-50, 50) for value in values]
        previous = (ts, *values)
        batch.append(previous)
        if len(batch) >= 100_000:
            connection.executemany(f"INSERT INTO usage VALUES ({placeholders})", batch)
            batch = []
    connection.executemany(f"INSERT INTO usage VALUES ({placeholders})", batch)
    connection.commit()
    connection.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
