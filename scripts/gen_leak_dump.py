#!/usr/bin/env python3
"""Writes a synthetic memory-leak dump database, as the memory-tracing tool writes one.

    python3 scripts/gen_leak_dump.py --out /tmp/leaks_dump_1.db --events 1000000 --slices 1000000 --seed 7

The same arguments give the same file. The dump table ("leaks_dump", or --table) holds
--events rows in time order:
  - MALLOC/FREE pairs of every allocator on --devices devices, with sizes, owners, the
    allocator's totals and "allocation_id" members; some allocations are never freed;
  - ACCESS events (READ/WRITE) that carry the allocation id of a live block;
  - HOST and HOST_PINNED allocations with "total" and "used";
  - SYSTEM events of the "N/A", "host" and empty devices;
  - a Python and a C call stack in --stack-fraction of the rows (--stack-bytes each).
Python traces: --slices slices in tables "python_trace_<pid>" (two processes, three threads
each), nested calls per thread.
"""

import argparse
import os
import random
import sqlite3

ALLOCATORS = ["ZEVK", "HAL", "FERROW", "MURV", "ZEVK_WORKSPACE", "HOST", "HOST_PINNED"]
OWNERS = {
    "ZEVK": ["ZEVK@model@weight", "ZEVK@model@gradient", "ZEVK@model@optimizer_state", "ZEVK@ops@aten",
             "ZEVK@ops"],
    "HAL": ["HAL"],
    "FERROW": ["FERROW"],
    "MURV": ["MURV@pool"],
    "ZEVK_WORKSPACE": ["ZEVK_WORKSPACE"],
    "HOST": ["HOST@pinned"],
    "HOST_PINNED": ["HOST@pinned"],
}
FUNCS = ["forward", "backward", "matmul", "attention", "layer_norm", "softmax", "optimizer_step", "dataloader"]
NO_DEVICES = ["N/A", "host", ""]
BASE_TIME = 1700000000000000000
CHUNK = 20000
PROCESSES = [4101, 4102]
THREADS = 3


def dump_columns():
    return ("ID INTEGER, Event TEXT, `Event Type` TEXT, Name TEXT, `Timestamp(ns)` INTEGER, `Process Id` INTEGER, "
            "`Thread Id` INTEGER, `Device Id` TEXT, Ptr TEXT, Attr TEXT, `Call Stack(Python)` TEXT, "
            "`Call Stack(C)` TEXT")


def attr_text(members):
    return "{" + ",".join('"%s":"%s"' % (k, v) for k, v in members) + "}"


def write_events(db, table, args, rnd):
    db.execute("CREATE TABLE %s (%s)" % (table, dump_columns()))
    insert = "INSERT INTO %s VALUES (?,?,?,?,?,?,?,?,?,?,?,?)" % table
    stack_py = ("pyframe;" * (args.stack_bytes // 8 + 1))[:args.stack_bytes]
    stack_c = ("cframe;;" * (args.stack_bytes // 8 + 1))[:args.stack_bytes]
    live = []  # (device, allocator, ptr, size, allocation id)
    totals = {}
    rows = []
    time = BASE_TIME
    next_ptr = 0x10000
    next_alloc = 1
    for event_id in range(1, args.events + 1):
        time += rnd.randint(1, 2000)
        pid = rnd.choice(PROCESSES)
        tid = pid * 10 + rnd.randint(1, THREADS)
        stacks = (stack_py, stack_c) if rnd.random() < args.stack_fraction else ("", "")
        roll = rnd.random()
        if roll < 0.02:
            row = (event_id, "SYSTEM", "START_TRACE", "mark", time, pid, tid, rnd.choice(NO_DEVICES), "", "{}")
        elif roll < 0.25 and live:
            device, allocator, ptr, size, alloc_id = live[rnd.randrange(len(live))]
            attrs = [("allocation_id", alloc_id), ("type", "tensor"), ("dtype", "fp16"), ("shape", "[2, 8]")]
            row = (event_id, "ACCESS", rnd.choice(["READ", "WRITE"]), "access", time, pid, tid, device, ptr,
                   attr_text(attrs))
        elif (roll < 0.6 or len(live) < 16) or not live:
            device = str(rnd.randrange(args.devices))
            allocator = rnd.choice(ALLOCATORS)
            size = rnd.choice([512, 4096, 65536, 1 << 20, rnd.randint(1, 1 << 24)])
            ptr = "0x%x" % next_ptr
            next_ptr += size + 512
            alloc_id = next_alloc
            next_alloc += 1
            key = (device, allocator)
            totals[key] = totals.get(key, 0) + size
            attrs = [("size", size), ("owner", rnd.choice(OWNERS[allocator])), ("allocation_id", alloc_id),
                     ("total", totals[key] * 2), ("used", totals[key]), ("process_used", totals[key]),
                     ("device_used", totals[key] + 4096)]
            row = (event_id, "MALLOC", allocator, "malloc", time, pid, tid, device, ptr, attr_text(attrs))
            # Some allocations are never freed: they stay out of the list of live blocks.
            if rnd.random() >= args.leak_fraction:
                live.append((device, allocator, ptr, size, alloc_id))
        else:
            device, allocator, ptr, size, alloc_id = live.pop(rnd.randrange(len(live)))
            key = (device, allocator)
            totals[key] = max(0, totals.get(key, 0) - size)
            attrs = [("size", size), ("owner", rnd.choice(OWNERS[allocator])), ("allocation_id", alloc_id),
                     ("total", totals[key] * 2), ("used", totals[key]), ("process_used", totals[key]),
                     ("device_used", totals[key] + 4096)]
            row = (event_id, "FREE", allocator, "free", time, pid, tid, device, ptr, attr_text(attrs))
        rows.append(row + stacks)
        if len(rows) >= CHUNK:
            db.executemany(insert, rows)
            rows.clear()
    db.executemany(insert, rows)
    return time


def write_thread_slices(rows, count, start, end, depth, rnd, pid, tid):
    """Nested calls of one thread inside [start, end]; returns how many were written."""
    written = 0
    cursor = start
    while written < count and cursor < end:
        length = max(1, min(end - cursor, rnd.randint(1, max(1, (end - start) // 4))))
        slice_end = cursor + length
        rows.append((rnd.choice(FUNCS), cursor, slice_end, pid, tid))
        written += 1
        if depth < 12 and written < count and length > 8 and rnd.random() < 0.7:
            written += write_thread_slices(rows, min(count - written, rnd.randint(1, 8)), cursor + 1, slice_end - 1,
                                           depth + 1, rnd, pid, tid)
        cursor = slice_end + rnd.randint(0, 50)
    return written


def write_traces(db, args, rnd, last_time):
    if args.slices <= 0:
        return
    per_thread = max(1, args.slices // (len(PROCESSES) * THREADS))
    span = max(1000, last_time - BASE_TIME)
    for pid in PROCESSES:
        table = "python_trace_%d" % pid
        db.execute("CREATE TABLE %s (FuncInfo TEXT, `StartTime(ns)` INTEGER, `EndTime(ns)` INTEGER, "
                   "`Process Id` INTEGER, `Thread Id` INTEGER)" % table)
        insert = "INSERT INTO %s VALUES (?,?,?,?,?)" % table
        for thread in range(1, THREADS + 1):
            tid = pid * 10 + thread
            rows = []
            written = 0
            cursor = BASE_TIME
            step = max(8, span // max(1, per_thread // 8))
            while written < per_thread and cursor < BASE_TIME + span:
                top_end = min(BASE_TIME + span, cursor + step)
                written += write_thread_slices(rows, per_thread - written, cursor, top_end, 0, rnd, pid, tid)
                cursor = top_end + 1
                if len(rows) >= CHUNK:
                    db.executemany(insert, rows)
                    rows.clear()
            db.executemany(insert, rows)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True)
    parser.add_argument("--events", type=int, default=100000)
    parser.add_argument("--slices", type=int, default=10000)
    parser.add_argument("--devices", type=int, default=2)
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--stack-fraction", type=float, default=0.1)
    parser.add_argument("--stack-bytes", type=int, default=2048)
    parser.add_argument("--leak-fraction", type=float, default=0.05)
    parser.add_argument("--table", default="leaks_dump", choices=["leaks_dump", "lodrin_dump"])
    args = parser.parse_args()
    rnd = random.Random(args.seed)
    if os.path.exists(args.out):
        os.remove(args.out)
    db = sqlite3.connect(args.out)
    db.execute("PRAGMA journal_mode = OFF")
    db.execute("PRAGMA synchronous = OFF")
    with db:
        last_time = write_events(db, args.table, args, rnd)
        write_traces(db, args, rnd, last_time)
    db.close()


if __name__ == "__main__":
    main()
