#!/usr/bin/env python3
"""Writes the memory CSV files of one rank (synthetic profiler output), for benchmarks and tests.

    python3 scripts/gen_memory_csv.py --out /tmp/rank0 --size 104857600 --seed 7

The same arguments give the same files. operator_memory and memory_record are each written
until they reach --size bytes (at least --rows data rows); static_op_mem and npu_module_mem get
a tenth of --rows (at least 10 rows).

--shape basic: operator_memory with MB totals and no "Release Time(us)"; memory_record whose
  header starts with "Component" (MB totals, "Device Type"); npu_module_mem with the KB
  column only.
--shape full: operator_memory with release, active and stream columns; memory_record with
  "Device_id" and KB totals; npu_module_mem with both the MB and the KB column.

--slices N cuts operator_memory and memory_record into N files named
<kind>_slice_<k>_<stamp>.csv; otherwise each kind is one file <kind>.csv.

Times are microseconds since the epoch with three decimals (values above 10^12); devices are
written "NPU:<n>". Operator names now and then hold a quoted comma.
"""

import argparse
import os
import random
import sys

FLUSH_ROWS = 4096
STAMP = "20240404101010"
BASE_US = 1712195495519695.0
COMPONENTS = ["ZEVK+QORM", "APP", "ZEVK", "QORM", "WORKSPACE"]
OP_KINDS = ["MatMul", "Add", "Conv2D", "Softmax", "LayerNorm", "Gather", "Cast"]
MODULES = ["LOGGER", "MEDIA", "RUNTIME", "TRELL", "FUSION", "GRAPH"]

HEADERS = {
    ("operator_memory", "basic"): "Name,Size(KB),Allocation Time(us),Duration(us),Allocation Total Allocated(MB),"
    "Allocation Total Reserved(MB),Release Total Allocated(MB),Release Total Reserved(MB),Device Type",
    ("operator_memory", "full"): "Name,Size(KB),Allocation Time(us),Release Time(us),Active Release Time(us),"
    "Duration(us),Active Duration(us),Allocation Total Allocated(MB),Allocation Total Reserved(MB),"
    "Allocation Total Active(MB),Release Total Allocated(MB),Release Total Reserved(MB),"
    "Release Total Active(MB),Stream Ptr,Device Type",
    ("memory_record", "basic"): "Component,Timestamp(us),Total Allocated(MB),Total Reserved(MB),Total Active(MB),"
    "Stream Ptr,Device Type",
    ("memory_record", "full"): "Device_id,Component,Timestamp(us),Total Allocated(KB),Total Reserved(KB),"
    "Total Active(KB),Stream Ptr,Device",
    ("static_op_mem", "basic"): "Device_id,Op Name,Model Name,Graph ID,Node Index Start,Node Index End,Size(KB)",
    ("npu_module_mem", "basic"): "Component,Timestamp(us),Total Reserved(KB),Device",
    ("npu_module_mem", "full"): "Component,Timestamp(us),Total Reserved(MB),Total Reserved(KB),Device",
}


class SlicedWriter:
    """Writes the rows of one kind into `slices` files, filling each to its share of --size."""

    def __init__(self, folder, kind, header, slices, size):
        self.folder = folder
        self.kind = kind
        self.header = header
        self.slices = slices
        self.share = max(1, size // slices)
        self.index = -1
        self.out = None
        self.written = 0
        self.pending = []
        self.rows = 0
        self.next_file()

    def name(self):
        if self.slices == 1:
            return self.kind + ".csv"
        return "%s_slice_%d_%s.csv" % (self.kind, self.index, STAMP)

    def next_file(self):
        self.close()
        self.index += 1
        self.out = open(os.path.join(self.folder, self.name()), "w", newline="\n")
        self.out.write(self.header + "\n")
        self.written = len(self.header) + 1

    def row(self, text):
        if self.written >= self.share and self.index + 1 < self.slices:
            self.flush()
            self.next_file()
        self.pending.append(text)
        self.written += len(text) + 1
        self.rows += 1
        if len(self.pending) >= FLUSH_ROWS:
            self.flush()

    def flush(self):
        if self.pending:
            self.out.write("\n".join(self.pending) + "\n")
            self.pending = []

    def close(self):
        if self.out is not None:
            self.flush()
            self.out.close()
            self.out = None


def total_written(writer):
    return (writer.index * writer.share) + writer.written


def operator_rows(writer, rng, args):
    clock = BASE_US
    allocated = 1024.0
    while writer.rows < args.rows or total_written(writer) < args.size:
        clock += rng.randint(500, 5000) / 1000.0
        duration = rng.randint(1000, 900000) / 1000.0
        size = rng.randint(1, 1 << 20) / 4.0
        name = "Op%d_%s" % (rng.randint(0, 9999), rng.choice(OP_KINDS))
        if rng.random() < 0.01:
            name = '"%s, fused"' % name
        allocated += rng.uniform(-1.0, 1.0)
        reserved = allocated + 512.0
        device = "NPU:%d" % args.device
        if args.shape == "basic":
            cells = [name, "%.2f" % size, "%.3f" % clock, "%.3f" % duration, "%.2f" % allocated,
                     "%.2f" % reserved, "%.2f" % (allocated - size / 1024.0), "%.2f" % reserved, device]
        else:
            active = allocated - 64.0
            cells = [name, "%.2f" % size, "%.3f" % clock, "%.3f" % (clock + duration),
                     "%.3f" % (clock + duration / 2), "%.3f" % duration, "%.3f" % (duration / 2),
                     "%.2f" % allocated, "%.2f" % reserved, "%.2f" % active,
                     "%.2f" % (allocated - size / 1024.0), "%.2f" % reserved, "%.2f" % active,
                     "0x%x" % rng.randint(1 << 40, 1 << 44), device]
        writer.row(",".join(cells))


def record_rows(writer, rng, args):
    clock = BASE_US
    totals = {component: 256.0 * (index + 1) for index, component in enumerate(COMPONENTS)}
    streams = ["0x%x" % rng.randint(1 << 40, 1 << 44) for _ in range(3)]
    while writer.rows < args.rows or total_written(writer) < args.size:
        clock += rng.randint(100, 2000) / 1000.0
        component = rng.choice(COMPONENTS)
        totals[component] = max(0.0, totals[component] + rng.uniform(-8.0, 8.0))
        allocated = totals[component]
        reserved = allocated + 128.0
        active = allocated * 0.9
        stream = rng.choice(streams) if component == "ZEVK+QORM" else "0"
        if args.shape == "basic":
            cells = [component, "%.3f" % clock, "%.2f" % allocated, "%.2f" % reserved, "%.2f" % active, stream,
                     "NPU:%d" % args.device]
        else:
            cells = [str(args.device), component, "%.3f" % clock, "%.1f" % (allocated * 1024),
                     "%.1f" % (reserved * 1024), "%.1f" % (active * 1024), stream, "NPU:%d" % args.device]
        writer.row(",".join(cells))


def static_op_rows(writer, rng, args, count):
    node = 0
    for graph in range(1 + count // 50):
        total = 0.0
        for _ in range(min(50, count)):
            start = node
            node += rng.randint(1, 20)
            size = rng.randint(1, 1 << 16) / 2.0
            total += size
            writer.row(",".join(["NPU:%d" % args.device, "Op%d_%s" % (start, rng.choice(OP_KINDS)), "model_a",
                                 str(graph), str(start), str(node), "%.1f" % size]))
        writer.row(",".join(["NPU:%d" % args.device, "TOTAL", "model_a", str(graph), "0", str(node), "%.1f" % total]))


def npu_module_rows(writer, rng, args, count):
    clock = BASE_US
    for _ in range(count):
        clock += rng.randint(1000, 50000) / 1000.0
        kilobytes = rng.randint(1, 1 << 22)
        cells = [rng.choice(MODULES), "%.3f" % clock]
        if args.shape == "full":
            cells.append("%.3f" % (kilobytes / 1024.0))
        cells += [str(kilobytes), "NPU:%d" % args.device]
        writer.row(",".join(cells))


def main():
    parser = argparse.ArgumentParser(description="Writes the memory CSV files of one rank.")
    parser.add_argument("--out", required=True, help="folder of the files (created when missing)")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--size", type=int, default=0, help="bytes of operator_memory and of memory_record each")
    parser.add_argument("--rows", type=int, default=100, help="least data rows of those two")
    parser.add_argument("--shape", choices=["basic", "full"], default="basic")
    parser.add_argument("--slices", type=int, default=1)
    parser.add_argument("--device", type=int, default=0)
    args = parser.parse_args()
    if args.slices < 1 or args.slices > 99:
        parser.error("--slices must be 1 to 99")
    os.makedirs(args.out, exist_ok=True)
    rng = random.Random(args.seed)
    small = max(10, args.rows // 10)
    for kind, slices, write in [
        ("operator_memory", args.slices, lambda w: operator_rows(w, rng, args)),
        ("memory_record", args.slices, lambda w: record_rows(w, rng, args)),
        ("static_op_mem", 1, lambda w: static_op_rows(w, rng, args, small)),
        ("npu_module_mem", 1, lambda w: npu_module_rows(w, rng, args, small)),
    ]:
        header = HEADERS.get((kind, args.shape), HEADERS.get((kind, "basic")))
        writer = SlicedWriter(args.out, kind, header, slices, args.size)
        write(writer)
        writer.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
