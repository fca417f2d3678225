#!/usr/bin/env python3
"""Writes the kernel CSV file(s) of one rank (synthetic profiler output), for benchmarks and tests.

    python3 scripts/gen_kernel_csv.py --out /tmp/rank0 --rows 1000000 --counters 30 --seed 7

The same arguments give the same files.

--layout details: one "kernel_details.csv" with "Device_id" (unless --no-device), step, task,
  name, type, state, core, times, "Block Dim", the six shape/type/format columns and
  --counters counter columns from "aicore_time(us)" on.
--layout summary: op-summary files "op_summary_<stamp>.csv" (or, with --slices N,
  "op_summary_slice_<k>_<stamp>.csv") with the op-summary column names and "Block Num".

--devices 0,1 spreads the rows over those devices (round robin). Times are microseconds
since the epoch with three decimals; kernel names now and then hold a quoted comma. The
first line of every file is the header; then --rows data lines (split evenly across slices).
"""

import argparse
import os
import random
import sys

STAMP = "20240404101010"
BASE_US = 1712195495519695.0
KINDS = [("MatMul", "AI_CORE"), ("Add", "AI_VECTOR_CORE"), ("Conv2D", "AI_CORE"), ("Cast", "AI_VECTOR_CORE"),
         ("hesk_allReduce", "TRELL"), ("hesk_send", "COMMUNICATION"), ("Softmax", "AI_CORE")]
COUNTER_NAMES = ["aicore_time(us)", "aic_total_cycles", "mac_ratio(%)", "mac_time(us)", "scalar_ratio(%)",
                 "ub_read_bw(GB/s)", "ub_write_bw(GB/s)", "l2_cache_hit_rate(%)", "main_mem_read_bw(GB/s)",
                 "vec_ratio(%)"]


def counter_headers(count):
    names = COUNTER_NAMES[:count]
    while len(names) < count:
        names.append("counter_%d" % len(names))
    return names


def details_header(with_device, counters):
    head = ["Step Id", "Task ID", "Name", "Type", "OP State", "Accelerator Core", "Start Time(us)",
            "Duration(us)", "Wait Time(us)", "Block Dim", "Input Shapes", "Input Data Types", "Input Formats",
            "Output Shapes", "Output Data Types", "Output Formats"]
    return (["Device_id"] if with_device else []) + head + counter_headers(counters)


def summary_header(with_device, counters):
    head = ["Op Name", "OP Type", "Task Type", "Task Start Time(us)", "Task Duration(us)", "Task Wait Time(us)",
            "Block Num", "Input Shapes", "Input Data Types", "Input Formats", "Output Shapes", "Output Data Types",
            "Output Formats"]
    return (["Device_id"] if with_device else []) + head + counter_headers(counters)


def details_line(rng, index, device, with_device, counters, start):
    kind, core = KINDS[index % len(KINDS)]
    name = '"%s_%d,fused"' % (kind, index) if index % 97 == 5 else "%s_%d" % (kind, index % 50)
    duration = rng.uniform(0.5, 200.0)
    fields = ["1", str(index), name, kind, "static", core, "%.3f" % start, "%.3f" % duration,
              "%.3f" % rng.uniform(0, 5), str(rng.randint(1, 48)), '"%d,%d"' % (rng.randint(1, 64), 128), "FLOAT16",
              "ND", '"%d,%d"' % (rng.randint(1, 64), 128), "FLOAT16", "ND"]
    fields += ["%.3f" % (duration * rng.random()) for _ in range(counters)]
    return ([device] if with_device else []) + fields, duration


def summary_line(rng, index, device, with_device, counters, start):
    kind, core = KINDS[index % len(KINDS)]
    duration = rng.uniform(0.5, 200.0)
    fields = ["%s_%d" % (kind, index % 50), kind, core, "%.3f" % start, "%.3f" % duration, "%.3f" % rng.uniform(0, 5),
              str(rng.randint(1, 48)), '"%d,%d"' % (rng.randint(1, 64), 128), "FLOAT16", "ND",
              '"%d,%d"' % (rng.randint(1, 64), 128), "FLOAT16", "ND"]
    fields += ["%.3f" % (duration * rng.random()) for _ in range(counters)]
    return ([device] if with_device else []) + fields, duration


def file_names(layout, slices):
    if layout == "details":
        return ["kernel_details.csv"]
    if slices <= 1:
        return ["op_summary_%s.csv" % STAMP]
    return ["op_summary_slice_%d_%s.csv" % (k, STAMP) for k in range(slices)]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True)
    parser.add_argument("--rows", type=int, default=100)
    parser.add_argument("--counters", type=int, default=3)
    parser.add_argument("--devices", default="0")
    parser.add_argument("--layout", choices=["details", "summary"], default="details")
    parser.add_argument("--slices", type=int, default=1)
    parser.add_argument("--no-device", action="store_true")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    if args.rows < 0 or args.counters < 0 or args.slices < 1:
        print("rows and counters must not be negative, slices at least 1", file=sys.stderr)
        return 2
    rng = random.Random(args.seed)
    devices = [d for d in args.devices.split(",") if d]
    with_device = not args.no_device
    header = (details_header if args.layout == "details" else summary_header)(with_device, args.counters)
    make_line = details_line if args.layout == "details" else summary_line
    os.makedirs(args.out, exist_ok=True)
    names = file_names(args.layout, args.slices)
    per_file = [args.rows // len(names) + (1 if k < args.rows % len(names) else 0) for k in range(len(names))]
    start = BASE_US
    index = 0
    for name, rows in zip(names, per_file):
        with open(os.path.join(args.out, name), "w", encoding="utf-8", newline="\n") as out:
            out.write(",".join(header) + "\n")
            batch = []
            for _ in range(rows):
                fields, duration = make_line(rng, index, devices[index % len(devices)], with_device, args.counters,
                                             start)
                start += duration + 1.0
                index += 1
                batch.append(",".join(fields))
                if len(batch) >= 4096:
                    out.write("\n".join(batch) + "\n")
                    batch = []
            if batch:
                out.write("\n".join(batch) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
