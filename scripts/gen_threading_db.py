#!/usr/bin/env python3
"""Writes a synthetic threading-analysis database: the profiler's file of host-core metrics
(the four host-core tables, no trace tables), for benchmarks and tests.

    python3 scripts/gen_threading_db.py --metric-rows 1000000 --threads 64 --seed 7 --out /tmp/threads.db

Contents, the same for the same arguments:
  HOST_CORE_PROCESS      one process per --threads-per-process threads (pids from 1000), with
                         start_ts and end_ts spanning its samples.
  HOST_CORE_THREAD       --threads threads (tids from 2000), global_tid = pid << 32 | tid.
  HOST_CORE_METRIC_DESC  "Active Time", "Wait Time", "Preemption Time", "Unknown Time" (the
                         thread states), "LLC Hits", "LLC Misses" and "CPU Usage".
  HOST_CORE_METRIC       --metric-rows samples (tid_id, desc_id, ts, value): per thread one
                         sample of each thread state every 10 ms, and on every --llc-every-th
                         thread the two LLC metrics every 5 ms; threads take turns in time
                         order until the rows are written (the last bucket may be cut short).

Times are nanoseconds from a fixed epoch-like start.
"""

import argparse
import os
import random
import sqlite3
import sys

START_NS = 1_700_000_000_000_000_000
BUCKET_NS = 10_000_000
THREAD_STATES = ["Active Time", "Wait Time", "Preemption Time", "Unknown Time"]
LLC_METRICS = ["LLC Hits", "LLC Misses"]


def create_tables(connection):
    connection.executescript(
        """
        CREATE TABLE HOST_CORE_PROCESS (id INTEGER, pid INTEGER, name TEXT, start_ts INTEGER, end_ts INTEGER);
        CREATE TABLE HOST_CORE_THREAD (id INTEGER, tid INTEGER, pid INTEGER, name TEXT, process_id INTEGER,
                                       global_tid INTEGER, start_ts INTEGER, end_ts INTEGER);
        CREATE TABLE HOST_CORE_METRIC_DESC (id INTEGER, name TEXT, unit TEXT);
        CREATE TABLE HOST_CORE_METRIC (tid_id INTEGER, desc_id INTEGER, ts INTEGER, value NUMERIC);
        """)


def thread_rows(thread_index, ts, llc, rng):
    """The samples of one thread at one time: a thread-state bucket, and LLC samples."""
    rows = []
    if ts % BUCKET_NS == 0:
        remaining = BUCKET_NS
        for desc_id in range(1, len(THREAD_STATES) + 1):
            value = remaining if desc_id == len(THREAD_STATES) else rng.randint(0, remaining)
            remaining -= value
            rows.append((thread_index, desc_id, START_NS + ts, value))
    if llc:
        for offset in range(len(LLC_METRICS)):
            desc_id = len(THREAD_STATES) + 1 + offset
            rows.append((thread_index, desc_id, START_NS + ts, rng.randint(0, 100000)))
    return rows


def generate(args):
    rng = random.Random(args.seed)
    if os.path.exists(args.out):
        os.remove(args.out)
    connection = sqlite3.connect(args.out)
    connection.execute("PRAGMA journal_mode=OFF")
    connection.execute("PRAGMA synchronous=OFF")
    create_tables(connection)

    descriptions = THREAD_STATES + LLC_METRICS + ["CPU Usage"]
    connection.executemany("INSERT INTO HOST_CORE_METRIC_DESC VALUES (?, ?, ?)",
                           [(i + 1, name, "ns") for i, name in enumerate(descriptions)])

    threads = []  # (row id, pid, tid, process row id, llc)
    processes = (args.threads + args.threads_per_process - 1) // args.threads_per_process
    for index in range(args.threads):
        process_row = index // args.threads_per_process + 1
        threads.append((index + 1, 1000 + process_row, 2000 + index, process_row, index % args.llc_every == 0))

    written = 0
    ts = 0
    batch = []
    while written < args.metric_rows:
        for thread in threads:
            for row in thread_rows(thread[0], ts, thread[4], rng):
                batch.append(row)
                written += 1
                if written >= args.metric_rows:
                    break
            if written >= args.metric_rows:
                break
        if len(batch) >= 100000 or written >= args.metric_rows:
            connection.executemany("INSERT INTO HOST_CORE_METRIC VALUES (?, ?, ?, ?)", batch)
            batch = []
        ts += BUCKET_NS // 2
    end_ns = START_NS + ts

    connection.executemany(
        "INSERT INTO HOST_CORE_PROCESS VALUES (?, ?, ?, ?, ?)",
        [(row, 1000 + row, "process_%d" % row, START_NS, end_ns) for row in range(1, processes + 1)])
    connection.executemany(
        "INSERT INTO HOST_CORE_THREAD VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        [(row, tid, pid, "thread_%d" % tid, process_row, (pid << 32) | tid, START_NS, end_ns)
         for row, pid, tid, process_row, _ in threads])
    connection.commit()
    connection.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--metric-rows", type=int, required=True, help="rows of HOST_CORE_METRIC")
    parser.add_argument("--threads", type=int, default=64)
    parser.add_argument("--threads-per-process", type=int, default=8)
    parser.add_argument("--llc-every", type=int, default=2, help="every n-th thread has LLC samples")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--out", required=True, help="the database file to write (replaced)")
    args = parser.parse_args()
    if args.metric_rows < 0 or args.threads < 1 or args.threads_per_process < 1 or args.llc_every < 1:
        parser.error("counts must be positive")
    generate(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
