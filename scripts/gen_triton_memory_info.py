#!/usr/bin/env python3
"""Writes a synthetic Triton kernel memory-information file ("memory_info.json"), for benchmarks.

    python3 scripts/gen_triton_memory_info.py --size 10000000 --seed 7 --out /tmp/tri/memory_info.json

Contents, the same for the same arguments:
  Header.KernelName     "zorbel_matmul_kernel".
  Record                four scopes ("ub", "l1", "l0a", "l0c"), each with items until the file
                        reaches about --size bytes: a buffer name, an extent of 64 to 65536 bits,
                        1 to 8 offsets, a seeded life [start, start + 1 .. 400] within 0 .. 20000,
                        an allocation time and a source location.
"""

import argparse
import json
import os
import random
import sys

SCOPES = ["ub", "l1", "l0a", "l0c"]


def item(rng, index):
    start = rng.randrange(0, 20000)
    extent = rng.choice([64, 128, 256, 512, 1024, 4096, 16384, 65536])
    count = rng.randrange(1, 9)
    return {
        "buffer": f"buf_{index}",
        "extent": extent,
        "offset": [rng.randrange(0, 1 << 20) for _ in range(count)],
        "is_tmpbuf": rng.random() < 0.3,
        "alloc_time_in_ir": start,
        "life_time_in_ir": [start, start + rng.randrange(1, 401)],
        "source_location": f"zorbel/kernels/matmul.py:{rng.randrange(1, 2000)}",
    }


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--size", type=int, default=10_000_000)
    parser.add_argument("--seed", type=int, default=7)
    parser.add_argument("--out", required=True)
    args = parser.parse_args()
    if args.size < 1000:
        print("--size must be at least 1000", file=sys.stderr)
        return 2
    rng = random.Random(args.seed)
    records = [{"scope": scope, "status": "ok", "err_msg": "", "memory_info_array": []} for scope in SCOPES]
    written = 100
    index = 0
    while written < args.size:
        entry = item(rng, index)
        records[index % len(SCOPES)]["memory_info_array"].append(entry)
        written += len(json.dumps(entry)) + 1
        index += 1
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, "w", encoding="utf-8") as out:
        json.dump({"Header": {"KernelName": "zorbel_matmul_kernel"}, "Record": records}, out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
