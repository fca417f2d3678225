#!/usr/bin/env python3
"""Writes a synthetic operator-profiling bin file, for benchmarks and tests.

    python3 scripts/gen_operator_bin.py --timeline-bytes 1073741824 --blocks 4 --seed 7 \
        --out /tmp/op.bin [--json-out /tmp/op.json] [--instructions 100000 --cores 64]

The same arguments give the same file. Blocks: two source files, an API file block in the
typed-column layout, an instruction block in the typed-column layout (--instructions x --cores,
with register lists), a cache-line block, and --blocks TIMELINE blocks that together hold about
--timeline-bytes of simulated-run events in the object form {"traceEvents": [...]}: "X" slices
on processes named after cores and threads named after pipes, nested two deep. With --json-out
the same events are also written as one JSON trace file, so that an import of the bin file can
be compared with an import of that file.

Block header: content length (8 bytes, little-endian), type, padding, reserve 0 (0x5A, or the
instruction version in the instruction block), reserve 1 (0x5A).
"""

import argparse
import json
import random
import struct

PIPES = ["VEC", "CUBE", "MTE1", "MTE2", "SCALAR"]


def header(length, block_type, reserve0=0x5A):
    return struct.pack("<QBBBB", length, block_type, 0, reserve0, 0x5A)


def write_block(out, block_type, payload, reserve0=0x5A):
    out.write(header(len(payload), block_type, reserve0))
    out.write(payload)


def write_source(out, path, text):
    field = path.encode().ljust(4096, b"\0")
    out.write(header(len(text.encode()), 1))
    out.write(field)
    out.write(text.encode())


def events(rng, budget):
    """Yields event texts until about `budget` bytes were given."""
    given = 0
    ts = 0
    while given < budget:
        core = "core%d" % rng.randrange(64)
        pipe = rng.choice(PIPES)
        ts += rng.randrange(1, 50)
        parent = '{"ph":"X","name":"op%d","pid":"%s","tid":"%s","ts":%d,"dur":%d,"args":{"seq":%d}}' % (
            rng.randrange(200), core, pipe, ts, 40, given)
        child = '{"ph":"X","name":"inst%d","pid":"%s","tid":"%s","ts":%d,"dur":%d}' % (
            rng.randrange(2000), core, pipe, ts + 5, 10)
        for text in (parent, child):
            given += len(text) + 1
            yield text


def instructions(rng, count, cores):
    columns = {"Address": 3, "Source": 3, "Pipe": 3, "Cycles": 1, "Instructions Executed": 1,
               "Ratio": 2, "GPR Status": 5, "Stall": 100}
    rows = []
    for i in range(count):
        regs = [{"regIndex": "r%d" % ((i + r) % 32), "survivalTime": rng.randrange(1, 7), "regStatus": r}
                for r in range(rng.randrange(4))]
        rows.append({"Address": "0x%x" % (0x1000 + 4 * i), "Source": "main.cpp:%d" % (i % 500),
                     "Pipe": rng.choice(PIPES),
                     "Cycles": [rng.randrange(100000) for _ in range(cores)],
                     "Instructions Executed": [rng.randrange(100000) for _ in range(cores)],
                     "Ratio": [rng.randrange(1000) + 0.5 for _ in range(cores)],
                     "GPR Status": regs, "Stall": {"Percent": (i % 100) + 0.5, "Details": {"mem": i % 7}}})
    return {"Cores": ["core%d" % c for c in range(cores)], "Instructions Dtype": {"Instructions": columns},
            "Instructions": rows}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--json-out")
    parser.add_argument("--timeline-bytes", type=int, default=1 << 20)
    parser.add_argument("--blocks", type=int, default=2)
    parser.add_argument("--instructions", type=int, default=100)
    parser.add_argument("--cores", type=int, default=4)
    parser.add_argument("--seed", type=int, default=7)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    json_out = open(args.json_out, "w") if args.json_out else None
    if json_out:
        json_out.write('{"traceEvents":[')
    first_event = True
    with open(args.out, "wb") as out:
        write_source(out, "main.cpp", "int main()\n{\n    return Run();\n}\n")
        write_source(out, "kernel.cpp", "void Run() {}\n")
        lines = {"Files Dtype": {"Lines": {"Line": 1, "Cycles": 2, "Instructions Executed": 1}},
                 "Files": [{"Source": "main.cpp", "Lines": [
                     {"Line": n, "Cycles": [1.5] * args.cores, "Instructions Executed": [n] * args.cores}
                     for n in range(1, 5)]}]}
        write_block(out, 3, json.dumps(lines, separators=(",", ":")).encode())
        block = json.dumps(instructions(rng, args.instructions, args.cores), separators=(",", ":")).encode()
        write_block(out, 4, block, 73)
        write_block(out, 14, b'{"records":[]}')
        per_block = max(1, args.timeline_bytes // max(1, args.blocks))
        for _ in range(args.blocks):
            parts = []
            for text in events(rng, per_block):
                parts.append(text)
                if json_out:
                    json_out.write(("" if first_event else ",") + text)
                    first_event = False
            write_block(out, 2, ('{"traceEvents":[' + ",".join(parts) + "]}").encode())
    if json_out:
        json_out.write("]}")
        json_out.close()


if __name__ == "__main__":
    main()
