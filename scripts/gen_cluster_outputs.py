#!/usr/bin/env python3
"""Writes the text outputs of a cluster analysis (synthetic), for benchmarks and tests.

    python3 scripts/gen_cluster_outputs.py --out /tmp/cluster/cluster_analysis_output \
        --ranks 512 --steps 50 --ops 40 --group-size 8 --seed 42

The same arguments give the same files: "communication_group.json", "cluster_communication.json",
"cluster_communication_matrix.json" and "cluster_step_trace_time.csv" (--files picks some).

Ranks form groups of --group-size consecutive ranks, each with a hash "g<k>" and a process-group
name; every group runs --ops operators per step. The communication file holds, per group, step,
operator ("<name>@<hash>") and rank, a time object and SDMA and RDMA transport objects with a
size distribution, and per step a "Total Op Info" key without "@". The matrix file holds every
ordered rank pair of a group per operator (--matrix-steps steps, default --steps).

--rank-runs DIR also writes each rank's own profiler output as a cluster folder holds it:
"run<r>/profiler_info_<r>.json" and, in "run<r>/ZORBEL_PROFILER_OUTPUT", a "trace_view.json"
with one communication operator slice ("trellop_<name>") per operator and step, each followed by
its memory-copy task (every third one 1000 bytes, so unaligned; every fifth on the on-chip
link), and a "kernel_details.csv" with one matrix multiplication inside each operator's time.
The analysis files stay the same with or without it.
"""

import argparse
import os
import random

from gen_kernel_csv import details_header

OPS = ["allReduce", "allGather", "broadcast", "reduceScatter", "send", "receive", "alltoall"]
TRANSPORTS = ["SDMA", "RDMA"]
FLUSH_BYTES = 1 << 22


class ChunkWriter:
    def __init__(self, path):
        self.file = open(path, "w", encoding="utf-8")
        self.parts = []
        self.size = 0

    def write(self, text):
        self.parts.append(text)
        self.size += len(text)
        if self.size >= FLUSH_BYTES:
            self.flush()

    def flush(self):
        self.file.write("".join(self.parts))
        self.parts = []
        self.size = 0

    def close(self):
        self.flush()
        self.file.close()


def groups_of(args):
    groups = []
    for start in range(0, args.ranks, args.group_size):
        ranks = [str(r) for r in range(start, min(start + args.group_size, args.ranks))]
        groups.append((ranks, "g%d" % (start // args.group_size), "tp"))
    return groups


def rank_set(ranks):
    return "(" + ", ".join(ranks) + ")"


def op_name(random_source, group, index):
    return "%s_%d_%d" % (OPS[(group + index) % len(OPS)], index, random_source.randint(1, 9))


def write_groups(path, groups):
    items = []
    for ranks, hash_text, pg in groups:
        items.append('{"type": "%s", "group_name": "%s", "group_id": "%s", "pg_name": "%s", "rank_set": [%s]}'
                     % (pg, hash_text, hash_text[1:], pg, ", ".join('"%s"' % r for r in ranks)))
    with open(path, "w", encoding="utf-8") as out:
        out.write('{"comm_group_parallel_info": [' + ", ".join(items) + "]}")


def time_info(random_source, start):
    transit = random_source.randint(1, 5000) / 1000.0
    wait = random_source.randint(0, 5000) / 1000.0
    sync = random_source.randint(0, 500) / 1000.0
    return ('{"Start Timestamp(us)": %.3f, "Elapse Time(ms)": %.4f, "Transit Time(ms)": %.4f, '
            '"Synchronization Time(ms)": %.4f, "Wait Time(ms)": %.4f, "Idle Time(ms)": %.4f, '
            '"Synchronization Time Ratio": %.4f, "Wait Time Ratio": %.4f}'
            % (start, transit + wait + sync, transit, sync, wait, random_source.randint(0, 100) / 1000.0,
               sync / (sync + transit), wait / (wait + transit)))


def transport(random_source):
    size = random_source.randint(1, 64000) / 1000.0
    time = random_source.randint(1, 5000) / 1000.0
    return ('{"Bandwidth(GB/s)": %.4f, "Transit Size(MB)": %.4f, "Transit Time(ms)": %.4f, '
            '"Size Distribution": {"%d": [%d, %.4f], "%d": [%d, %.4f]}}'
            % (size / time, size, time, random_source.choice([4, 8, 16]), random_source.randint(1, 64),
               time / 2, random_source.choice([256, 1024]), random_source.randint(1, 8), time / 4))


def write_communication(path, args, groups, random_source):
    out = ChunkWriter(path)
    out.write("{")
    for g, (ranks, hash_text, _) in enumerate(groups):
        out.write(("" if g == 0 else ", ") + '"%s": {' % rank_set(ranks))
        for s in range(args.steps):
            out.write(("" if s == 0 else ", ") + '"step%d": {' % (s + 1))
            for o in range(args.ops):
                out.write(("" if o == 0 else ", ") + '"%s@%s": {' % (op_name(random_source, g, o), hash_text))
                for r, rank in enumerate(ranks):
                    start = 1700000000000000.0 + s * 1000000.0 + o * 10000.0 + r
                    out.write(('' if r == 0 else ', ') + '"%s": {"Communication Time Info": %s, '
                              '"Communication Bandwidth Info": {%s}}'
                              % (rank, time_info(random_source, start),
                                 ", ".join('"%s": %s' % (t, transport(random_source)) for t in TRANSPORTS)))
                out.write("}")
            out.write(', "Total Op Info": {')
            out.write(", ".join('"%s": {"Communication Time Info": %s}' % (rank, time_info(random_source, 0))
                                for rank in ranks))
            out.write("}}")
        out.write("}")
    out.write("}")
    out.close()


def write_matrix(path, args, groups, random_source):
    out = ChunkWriter(path)
    out.write("{")
    for g, (ranks, hash_text, _) in enumerate(groups):
        out.write(("" if g == 0 else ", ") + '"%s": {' % rank_set(ranks))
        for s in range(args.matrix_steps):
            out.write(("" if s == 0 else ", ") + '"step%d": {' % (s + 1))
            for o in range(args.ops):
                name = op_name(random_source, g, o)
                out.write(("" if o == 0 else ", ") + '"%s@%s": {' % (name, hash_text))
                links = []
                for source in ranks:
                    for destination in ranks:
                        if source != destination:
                            size = random_source.randint(1, 64000) / 1000.0
                            time = random_source.randint(1, 5000) / 1000.0
                            links.append('"%s-%s": {"Transport Type": "%s", "Transit Time(ms)": %.4f, '
                                         '"Transit Size(MB)": %.4f, "Bandwidth(GB/s)": %.4f, "Op Name": "%s"}'
                                         % (source, destination, random_source.choice(["PLOVEX", "RDMA", "SIO"]),
                                            time, size, size / time, name))
                out.write(", ".join(links) + "}")
            out.write("}")
        out.write("}")
    out.write("}")
    out.close()


def write_steps(path, args):
    header = ("Step,Type,Index,Computing,Communication(Not Overlapped),Overlapped,Communication,Free,Stage,"
              "Bubble,Communication(Not Overlapped and Exclude Receive),Preparing,DP Index,PP Index,TP Index\n")
    out = ChunkWriter(path)
    out.write(header)
    for s in range(args.steps):
        for r in range(args.ranks):
            out.write("%d,rank,%d,%.3f,%.3f,%.3f,%.3f,%.3f,%.3f,0,%.3f,%.3f,%d,0,%d\n"
                      % (s + 1, r, 100.0 + r, 10.0, 5.0, 15.0, 2.0, 130.0, 9.0, 0.5,
                         r // args.group_size, r % args.group_size))
    out.close()


def operator_names(args, groups):
    """The operator names of every group and step, in the order the communication file draws them."""
    random_source = random.Random(args.seed)
    names = {}
    for g, (ranks, _, _) in enumerate(groups):
        for s in range(args.steps):
            for o in range(args.ops):
                names[(g, s, o)] = op_name(random_source, g, o)
                for _ in ranks:
                    time_info(random_source, 0)
                    for _ in TRANSPORTS:
                        transport(random_source)
            for _ in ranks:
                time_info(random_source, 0)
    return names


def write_rank_run(folder, rank, r, g, args, names):
    output = os.path.join(folder, "run%s" % rank, "ZORBEL_PROFILER_OUTPUT")
    os.makedirs(output, exist_ok=True)
    with open(os.path.join(folder, "run%s" % rank, "profiler_info_%s.json" % rank), "w", encoding="utf-8") as out:
        out.write("{}")
    with open(os.path.join(output, "profiler_metadata.json"), "w", encoding="utf-8") as out:
        out.write("{}")
    device = int(rank) % 8
    events = ['{"ph":"M","name":"process_name","pid":1,"tid":0,"args":{"name":"Zorbel Hardware"}}',
              '{"ph":"M","name":"process_labels","pid":1,"tid":0,"args":{"labels":"NPU %d"}}' % device]
    kernels = [",".join(details_header(True, 0))]
    task = 0
    for s in range(args.steps):
        for o in range(args.ops):
            start = 1700000000000000.0 + s * 1000000.0 + o * 10000.0 + r
            size = 1000 if o % 3 == 0 else 1024
            link = "ON_CHIP" if o % 5 == 0 else "PEER"
            events.append('{"ph":"X","name":"trellop_%s","pid":1,"tid":2,"ts":%.3f,"dur":100}'
                          % (names[(g, s, o)], start))
            events.append('{"ph":"X","name":"Memcpy_%d","pid":1,"tid":3,"ts":%.3f,"dur":10,"args":{'
                          '"size(Byte)":"%d","transport type":"SDMA","link type":"%s"}}'
                          % (task, start + 1, size, link))
            kernels.append("%d,%d,%d,MatMul_%d,MatMul,static,AI_CORE,%.3f,20.000,0.000,8,\"8,128\",FLOAT16,ND,"
                           "\"8,128\",FLOAT16,ND" % (device, s + 1, task, o, start + 50))
            task += 1
    with open(os.path.join(output, "trace_view.json"), "w", encoding="utf-8") as out:
        out.write("[" + ",".join(events) + "]")
    with open(os.path.join(output, "kernel_details.csv"), "w", encoding="utf-8", newline="\n") as out:
        out.write("\n".join(kernels) + "\n")


def write_rank_runs(folder, args, groups):
    names = operator_names(args, groups)
    for g, (ranks, _, _) in enumerate(groups):
        for r, rank in enumerate(ranks):
            write_rank_run(folder, rank, r, g, args, names)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True)
    parser.add_argument("--ranks", type=int, default=16)
    parser.add_argument("--steps", type=int, default=2)
    parser.add_argument("--matrix-steps", type=int, default=None)
    parser.add_argument("--ops", type=int, default=4)
    parser.add_argument("--group-size", type=int, default=8)
    parser.add_argument("--seed", type=int, default=42)
    parser.add_argument("--files", default="group,communication,matrix,steps")
    parser.add_argument("--rank-runs", default=None)
    args = parser.parse_args()
    if args.matrix_steps is None:
        args.matrix_steps = args.steps
    os.makedirs(args.out, exist_ok=True)
    groups = groups_of(args)
    files = set(args.files.split(","))
    if "group" in files:
        write_groups(os.path.join(args.out, "communication_group.json"), groups)
    if "communication" in files:
        write_communication(os.path.join(args.out, "cluster_communication.json"), args, groups,
                            random.Random(args.seed))
    if "matrix" in files:
        write_matrix(os.path.join(args.out, "cluster_communication_matrix.json"), args, groups,
                     random.Random(args.seed + 1))
    if "steps" in files:
        write_steps(os.path.join(args.out, "cluster_step_trace_time.csv"), args)
    if args.rank_runs is not None:
        write_rank_runs(args.rank_runs, args, groups)


if __name__ == "__main__":
    main()
