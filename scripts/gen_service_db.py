#!/usr/bin/env python3
"""Writes a synthetic inference-service parsed database with one curve view, for benchmarks.

    python3 scripts/gen_service_db.py --rows 2000000 --series 3 --seed 7 --out /tmp/svc/grevlo_service_parsed.db
    python3 scripts/gen_service_db.py --rows 1000000 --sources 2 --out /tmp/svc/grevlo_service_parsed.db

Contents, the same for the same arguments:
  usage                 --rows rows (ts, s1 .. sN): ts counts up by 10, every series a seeded
                        random walk of integers; about one row in 50 repeats the row before it
                        (the curve view drops such repeats).
  usage_curve           the view SELECT ts, s1 .. sN FROM usage.
  translate             key, value_en, value_zh: one entry for usage_curve.
  slice, counter, thread  empty tables of the imported-trace shape.

With --sources K the rows are a service's own instead, as an import merges them: K source
databases "grevlo_service_<k>.db" beside --out, each with --rows / K counter samples (args
{"s1": .., "s2": ..}, s2 a real with two decimals, the others integers) and as many slices on
one thread, every source sampling the same span of time (with --aligned 1 at the same instants,
so that samples of two sources tie on their time). The parsed database then holds no rows of
its own: usage_curve reads the merged counters, SELECT timestamp AS ts, json_extract(args,
'$.s1') AS s1, .. FROM counter, and line_curve is a line curve over the merged slices as the
timeline's curve command writes one.
"""

import argparse
import os
import random
import sqlite3
import sys


TRACE_TABLES = """
    CREATE TABLE slice (id INTEGER PRIMARY KEY AUTOINCREMENT, timestamp INTEGER, duration INTEGER, name TEXT,
        depth INTEGER, track_id INTEGER, cat TEXT, args TEXT, cname TEXT, end_time INTEGER, flag_id TEXT,
        group_id TEXT);
    CREATE TABLE counter (id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, pid TEXT, timestamp INTEGER,
        cat TEXT, args TEXT);
    CREATE TABLE thread (track_id INTEGER PRIMARY KEY, tid TEXT, pid TEXT, thread_name TEXT,
        thread_sort_index INTEGER);
"""


def write_source(path, source, rows, args):
    if os.path.exists(path):
        os.remove(path)
    connection = sqlite3.connect(path)
    connection.executescript(TRACE_TABLES)
    connection.execute("INSERT INTO thread VALUES (1, ?, ?, ?, 0)", (str(source), str(source), "worker"))
    values = [0] * args.series
    counters = []
    slices = []
    for i in range(rows):
        ts = 1_000_000 + i * 10 + (0 if args.aligned else source)
        values = [value + random.randint(-50, 50) for value in values]
        cells = []
        for index, value in enumerate(values):
            text = "%.2f" % (value / 4.0) if index == 1 else str(value)
            cells.append('"s%d": %s' % (index + 1, text))
        counters.append(("usage", str(source), ts, "{" + ", ".join(cells) + "}"))
        duration = 3 + random.randint(0, 5)
        slices.append((ts, duration, "step", 0, 1, ts + duration))
        if len(counters) >= 100_000:
            flush_source(connection, counters, slices)
    flush_source(connection, counters, slices)
    connection.commit()
    connection.close()


def flush_source(connection, counters, slices):
    connection.executemany("INSERT INTO counter (name, pid, timestamp, args) VALUES (?, ?, ?, ?)", counters)
    connection.executemany(
        "INSERT INTO slice (timestamp, duration, name, depth, track_id, end_time) VALUES (?, ?, ?, ?, ?, ?)", slices)
    counters.clear()
    slices.clear()


def write_service_folder(args):
    folder = os.path.dirname(os.path.abspath(args.out))
    series = [f"s{i + 1}" for i in range(args.series)]
    connection = sqlite3.connect(args.out)
    # Byte for byte as the curve command writes it: the backend knows the view by that text alone.
    line_curve = (
        "SELECT timestamp - 1000000 as startTime,AVG( duration ) OVER ( ) AS avg_duration,duration FROM slice "
        "WHERE track_id = 1 AND name = 'step' ORDER BY timestamp"
    )
    connection.executescript(
        TRACE_TABLES
        + f"""
        CREATE VIEW usage_curve AS SELECT timestamp AS ts,
            {", ".join(f"json_extract(args, '$.{name}') AS {name}" for name in series)} FROM counter;
        CREATE VIEW line_curve AS {line_curve};
        CREATE TABLE translate (key TEXT, value_en TEXT, value_zh TEXT);
        INSERT INTO translate VALUES ('usage_curve', 'Usage', 'ShiYong');
        """
    )
    connection.commit()
    connection.close()
    for source in range(1, args.sources + 1):
        share = args.rows // args.sources + (1 if source <= args.rows % args.sources else 0)
        write_source(os.path.join(folder, f"grevlo_service_{source}.db"), source, share, args)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=2_000_000)
    parser.add_argument("--series", type=int, default=3)
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--out", required=True)
    parser.add_argument("--sources", type=int, default=0)
    parser.add_argument("--aligned", type=int, default=0)
    args = parser.parse_args()
    if args.rows < 1 or args.series < 1:
        print("--rows and --series must be at least 1", file=sys.stderr)
        return 2
    if os.path.exists(args.out):
        os.remove(args.out)
    random.seed(args.seed)
    if args.sources > 0:
        write_service_folder(args)
        return 0
    connection = sqlite3.connect(args.out)
    series = [f"s{i + 1}" for i in range(args.series)]
    connection.executescript(
        f"""
        CREATE TABLE usage (ts INTEGER, {", ".join(name + " INTEGER" for name in series)});
        CREATE VIEW usage_curve AS SELECT ts, {", ".join(series)} FROM usage;
        CREATE TABLE translate (key TEXT, value_en TEXT, value_zh TEXT);
        INSERT INTO translate VALUES ('usage_curve', 'Usage', 'ShiYong');
        """
        + TRACE_TABLES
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
