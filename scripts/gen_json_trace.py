#!/usr/bin/env python3
"""Writes a synthetic JSON trace in the common trace event format, for benchmarks and tests.

    python3 scripts/gen_json_trace.py --shape real --size 1073741824 --seed 7 --out /tmp/trace.json

The same arguments give the same file. Events are written until the file reaches --size bytes
(at least --min-events of them).

--shape plain: the array form (or, with --form object, {"traceEvents": [...]}, with
  "baseTimeNanoseconds" first when --base-time is given). Processes and threads named by "M"
  events, then "X" slices, "B"/"E" pairs, "i" and "I" instants ("[memory]" samples among
  them), "C" counters with and without "id", and "s"/"t"/"f" flows. Times are integer or
  three-decimal microsecond texts and numbers.

--shape real: what framework profilers write. An object whose members "schemaVersion",
  "deviceProperties" (a list of objects), "traceName" come before "traceEvents" and
  "distributedInfo" (nested objects), "displayTimeUnit" and a free text after it. "ts" and
  "dur" are JSON numbers with fractional microseconds (1712195495519695.8); "s"/"f" flows carry
  an integer "id", "cat" and "bp": "e" and link a host slice to a device slice; instants "i"
  and a few "X" events use text "pid"/"tid" ("Traces", "Spans"); "M" events give process and
  thread names, labels and sort indexes; "args" nest arrays and objects. With
  --metadata-per-slice K, K "M" events of the slice's own process and thread (its name, labels,
  sort indexes, in turn, with the values given first) come before every "X" slice, as
  accelerator profilers repeat them.

--shape ftrace: Linux scheduling data as ftrace converters write it. Process "CPU Scheduling"
  (tracks "CPU N") holds "irq", "softirq" and "sched_switch" slices whose args name the task
  ("task": "comm:pid", "prev_comm"/"prev_pid"/"prev_state"); process "Process Scheduling"
  (tracks "comm:pid") holds the state slices "Running", "Sleeping" and "Runnable" with the CPU
  in "cpu" (a text, a number, or missing). Kernel helpers (kworker, migration, swapper),
  "<idle>" interrupts and interrupts without a name are among them. Times are whole
  microseconds. With --expect, the statistics rows an importer must derive are written there
  as JSON: {"trace_task_summary": ["comm|pid|cpu|running|sleeping|runnable|cs|involuntary|
  soft count|soft ns|hard count|hard ns", ...], "trace_irq_detail": ["comm|pid|cpu|type|name|
  count|ns", ...]}, each sorted by its key.

Every "s"/"f" pair of the real shape starts at the start of one "X" slice on its track and
ends at the start of another, so an importer can check that each flow joins two slices.
"""

import argparse
import json
import random
import sys

FLUSH_BYTES = 1 << 22


class Writer:
    """Writes the events of the array, separated by commas, and counts the bytes."""

    def __init__(self, out):
        self.out = out
        self.parts = []
        self.pending = 0
        self.written = 0
        self.events = 0

    def raw(self, text):
        self.parts.append(text)
        self.pending += len(text)
        if self.pending >= FLUSH_BYTES:
            self.flush()

    def event(self, text):
        self.raw(text if self.events == 0 else ",\n" + text)
        self.events += 1

    def flush(self):
        data = "".join(self.parts).encode("utf-8")
        self.out.write(data)
        self.written += len(data)
        self.parts = []
        self.pending = 0

    def size(self):
        return self.written + self.pending


def micro_text(ns, decimals):
    """ns as a microsecond text with `decimals` fraction digits (cut, not rounded)."""
    whole, rest = divmod(ns, 1000)
    if decimals == 0:
        return str(whole)
    return "%d.%s" % (whole, ("%03d" % rest)[:decimals])


def plain_metadata(w, pids, tids):
    for pid in pids:
        w.event('{"ph":"M","name":"process_name","pid":%d,"args":{"name":"process %d"}}' % (pid, pid))
        w.event('{"ph":"M","name":"process_labels","pid":%d,"args":{"labels":"CPU"}}' % pid)
        w.event('{"ph":"M","name":"process_sort_index","pid":%d,"args":{"sort_index":%d}}' % (pid, pid))
        for tid in tids:
            w.event('{"ph":"M","name":"thread_name","pid":%d,"tid":%d,"args":{"name":"thread %d"}}'
                    % (pid, tid, tid))
            w.event('{"ph":"M","name":"thread_sort_index","pid":%d,"tid":%d,"args":{"sort_index":%d}}'
                    % (pid, tid, tid))


def plain_event(w, rng, ns, pids, tids, flow_ids):
    pid = rng.choice(pids)
    tid = rng.choice(tids)
    ts = micro_text(ns, rng.choice((0, 3)))
    roll = rng.random()
    if roll < 0.65:
        dur = micro_text(rng.randrange(1000, 2_000_000), 3)
        ts_value = '"%s"' % ts if roll < 0.1 else ts
        w.event('{"ph":"X","name":"op_%d","pid":%d,"tid":%d,"ts":%s,"dur":%s,"cat":"op",'
                '"args":{"seq":%d,"shape":[[%d,%d],[1]],"note":"brace { and \\"ph\\" inside"}}'
                % (rng.randrange(200), pid, tid, ts_value, dur, w.events, rng.randrange(64), rng.randrange(64)))
    elif roll < 0.70:
        w.event('{"ph":"B","name":"range","pid":%d,"tid":%d,"ts":%s}' % (pid, tid, ts))
        w.event('{"ph":"E","pid":%d,"tid":%d,"ts":%s}' % (pid, tid, micro_text(ns + 500, 3)))
    elif roll < 0.74:
        w.event('{"ph":"i","name":"mark","s":"t","pid":%d,"tid":%d,"ts":%s}' % (pid, tid, ts))
    elif roll < 0.77:
        w.event('{"ph":"I","name":"[memory]","pid":%d,"tid":%d,"ts":%s,'
                '"args":{"Total Allocated":%d,"Device Type":0}}' % (pid, tid, ts, rng.randrange(1 << 30)))
    elif roll < 0.87:
        counter_id = ',"id":%d' % rng.randrange(4) if rng.random() < 0.5 else ""
        w.event('{"ph":"C","name":"queue","pid":%d%s,"ts":%s,"args":{"depth":%d,"bytes":%d}}'
                % (pid, counter_id, ts, rng.randrange(100), rng.randrange(1 << 20)))
    else:
        flow_ids[0] += 1
        flow = flow_ids[0]
        w.event('{"ph":"s","id":%d,"name":"link","cat":"flow","pid":%d,"tid":%d,"ts":%s}' % (flow, pid, tid, ts))
        w.event('{"ph":"t","id":"%d","name":"link","cat":"flow","pid":%d,"tid":%d,"ts":%s}'
                % (flow, pid, rng.choice(tids), micro_text(ns + 200, 3)))
        w.event('{"ph":"f","id":%d,"name":"link","cat":"flow","bp":"e","pid":%d,"tid":%d,"ts":%s}'
                % (flow, rng.choice(pids), rng.choice(tids), micro_text(ns + 400, 3)))


def write_plain(out, args, rng):
    w = Writer(out)
    if args.form == "object":
        head = "{"
        if args.base_time is not None:
            head += '"baseTimeNanoseconds":%d,' % args.base_time
        w.raw(head + '"traceEvents":[\n')
    else:
        w.raw("[\n")
    pids = list(range(1, args.processes + 1))
    tids = list(range(1, args.threads + 1))
    plain_metadata(w, pids, tids)
    ns = 1_000_000_000
    flow_ids = [0]
    while w.size() < args.size or w.events < args.min_events:
        ns += rng.randrange(100, 5000)
        plain_event(w, rng, ns, pids, tids, flow_ids)
    w.raw("\n]}" if args.form == "object" else "\n]")
    w.flush()


REAL_OPS = ("aten::add", "aten::mm", "aten::copy_", "aten::empty", "aten::layer_norm", "aten::softmax")
DEVICE_KERNELS = ("MatMul", "Add", "Softmax", "LayerNorm", "Cast")


def real_args(rng, seq):
    return ('{"External id":%d,"Sequence number":%d,"Fwd thread id":0,"Input Dims":[[%d,%d],[%d],[]],'
            '"Input type":["float","float",""],"Concrete Inputs":["","",{"dim":[1,{"keep":false}]}],'
            '"Record function id":%d}' % (seq, seq, rng.randrange(1, 512), rng.randrange(1, 512),
                                          rng.randrange(1, 64), rng.randrange(1 << 20)))


def real_metadata(w, host_pid, device_pid, host_tids, device_tids):
    w.event('{"name":"process_name","ph":"M","ts":1712195495519000.0,"pid":%d,"tid":0,'
            '"args":{"name":"python3"}}' % host_pid)
    w.event('{"name":"process_labels","ph":"M","ts":1712195495519000.0,"pid":%d,"tid":0,'
            '"args":{"labels":"CPU"}}' % host_pid)
    w.event('{"name":"process_sort_index","ph":"M","ts":1712195495519000.0,"pid":%d,"tid":0,'
            '"args":{"sort_index":%d}}' % (host_pid, host_pid))
    w.event('{"name":"process_name","ph":"M","ts":1712195495519000.0,"pid":%d,"tid":0,'
            '"args":{"name":"Zorbel Hardware"}}' % device_pid)
    w.event('{"name":"process_labels","ph":"M","ts":1712195495519000.0,"pid":%d,"tid":0,'
            '"args":{"labels":"NPU 0"}}' % device_pid)
    for tid in host_tids:
        w.event('{"name":"thread_name","ph":"M","ts":1712195495519000.0,"pid":%d,"tid":%d,'
                '"args":{"name":"thread %d (python3)"}}' % (host_pid, tid, tid))
        w.event('{"name":"thread_sort_index","ph":"M","ts":1712195495519000.0,"pid":%d,"tid":%d,'
                '"args":{"sort_index":%d}}' % (host_pid, tid, tid))
    for tid in device_tids:
        w.event('{"name":"thread_name","ph":"M","ts":1712195495519000.0,"pid":%d,"tid":%d,'
                '"args":{"name":"stream %d"}}' % (device_pid, tid, tid))
    w.event('{"name":"process_name","ph":"M","pid":"Spans","tid":"PyTorch Profiler","args":{"name":"Spans"}}')
    w.event('{"name":"process_sort_index","ph":"M","pid":"Spans","tid":"PyTorch Profiler",'
            '"args":{"sort_index":536870912}}')


def repeated_metadata(w, count, turn, pid, tid, labels):
    """`count` metadata events of the process and thread (pid, tid), the kinds taken in turn
    from `turn`; the values are those of the first metadata of the trace. The next turn."""
    for _ in range(count):
        kind = turn % 5
        turn += 1
        if kind == 0:
            name = "python3" if labels == "CPU" else "Zorbel Hardware"
            w.event('{"name":"process_name","ph":"M","pid":%d,"tid":0,"args":{"name":"%s"}}' % (pid, name))
        elif kind == 1:
            w.event('{"name":"process_labels","ph":"M","pid":%d,"tid":0,"args":{"labels":"%s"}}' % (pid, labels))
        elif kind == 2:
            w.event('{"name":"process_sort_index","ph":"M","pid":%d,"tid":0,"args":{"sort_index":%d}}'
                    % (pid, pid))
        elif kind == 3:
            name = ("thread %d (python3)" % tid) if labels == "CPU" else ("stream %d" % tid)
            w.event('{"name":"thread_name","ph":"M","pid":%d,"tid":%d,"args":{"name":"%s"}}' % (pid, tid, name))
        else:
            w.event('{"name":"thread_sort_index","ph":"M","pid":%d,"tid":%d,"args":{"sort_index":%d}}'
                    % (pid, tid, tid))
    return turn


def write_real(out, args, rng):
    w = Writer(out)
    turn = 0
    w.raw('{\n  "schemaVersion": 1,\n  "deviceProperties": [\n'
          '    {"id": 0, "name": "Zorbel NPU", "totalGlobalMem": 68719476736, "computeMajor": 9,'
          ' "computeMinor": 1, "maxThreadsPerBlock": 1024, "numSms": 24},\n'
          '    {"id": 1, "name": "Zorbel NPU", "totalGlobalMem": 68719476736, "computeMajor": 9,'
          ' "computeMinor": 1, "maxThreadsPerBlock": 1024, "numSms": 24}\n  ],\n'
          '  "traceName": "rank0.pt.trace.json",\n  "traceEvents": [\n')
    host_pid = 50000 + rng.randrange(10000)
    device_pid = 2
    host_tids = [host_pid + i for i in range(max(1, args.threads))]
    device_tids = list(range(7, 7 + max(1, args.threads)))
    real_metadata(w, host_pid, device_pid, host_tids, device_tids)
    ns = 1_712_195_495_519_695_800
    span_start = ns
    flow_id = 0
    while w.size() < args.size or w.events < args.min_events:
        ns += rng.randrange(1, 400) * 100
        tid = rng.choice(host_tids)
        dur = rng.randrange(1, 2000) * 100
        roll = rng.random()
        turn = repeated_metadata(w, args.metadata_per_slice, turn, host_pid, tid, "CPU")
        w.event('{"ph":"X","cat":"cpu_op","name":"%s","pid":%d,"tid":%d,"ts":%s,"dur":%s,"args":%s}'
                % (rng.choice(REAL_OPS), host_pid, tid, micro_text(ns, 1), micro_text(dur, 1),
                   real_args(rng, w.events)))
        if roll < 0.3:
            # A launch on the host linked to the kernel it starts on the device.
            flow_id += 1
            device_ns = ns + rng.randrange(1, 100) * 100
            device_tid = rng.choice(device_tids)
            w.event('{"ph":"s","id":%d,"pid":%d,"tid":%d,"ts":%s,"cat":"async_npu","name":"async_npu"}'
                    % (flow_id, host_pid, tid, micro_text(ns, 1)))
            turn = repeated_metadata(w, args.metadata_per_slice, turn, device_pid, device_tid, "NPU 0")
            w.event('{"ph":"X","cat":"kernel","name":"%s","pid":%d,"tid":%d,"ts":%s,"dur":%s,'
                    '"args":{"Model Id":4294967295,"Task Type":"AI_CORE","Stream Id":%d,"Task Id":%d}}'
                    % (rng.choice(DEVICE_KERNELS), device_pid, device_tid, micro_text(device_ns, 1),
                       micro_text(rng.randrange(1, 500) * 100, 1), device_tid, flow_id))
            w.event('{"ph":"f","id":%d,"pid":%d,"tid":%d,"ts":%s,"cat":"async_npu","name":"async_npu","bp":"e"}'
                    % (flow_id, device_pid, device_tid, micro_text(device_ns, 1)))
        elif roll < 0.33:
            w.event('{"name":"Iteration Start: PyTorch Profiler","ph":"i","s":"g","pid":"Traces",'
                    '"tid":"Trace PyTorch Profiler","ts":%s}' % micro_text(ns, 1))
        elif roll < 0.34:
            w.event('{"ph":"X","cat":"Trace","name":"PyTorch Profiler (0)","pid":"Spans","tid":"PyTorch Profiler",'
                    '"ts":%s,"dur":%s,"args":{"Op count":0}}' % (micro_text(span_start, 1), micro_text(ns - span_start, 1)))
    w.raw('\n  ],\n  "distributedInfo": {"backend": "trell", "rank": 0, "world_size": 8,'
          ' "pg_config": [{"pg_name": "0", "pg_desc": "default_pg", "backend_config": "npu:trell",'
          ' "ranks": [0, 1, 2, 3, 4, 5, 6, 7], "group_size": 8}]},\n'
          '  "displayTimeUnit": "ms",\n  "comment": "written by a framework profiler; {not an event}"\n}\n')
    w.flush()


FTRACE_COMMS = ("bash", "python3", "a:b", "kworker/0:1", "migration/3", "swapper/0")
FTRACE_IRQS = ("timer", "eth0", "nvme0q1")
FTRACE_SOFTIRQS = ("NET_RX", "TIMER", "RCU")


def is_kernel_helper(comm):
    return any(word in comm for word in ("kworker", "migration", "swapper"))


def write_ftrace(out, args, rng):
    w = Writer(out)
    w.raw("[\n")
    w.event('{"ph":"M","name":"process_name","pid":1,"args":{"name":"CPU Scheduling"}}')
    w.event('{"ph":"M","name":"process_name","pid":2,"args":{"name":"Process Scheduling"}}')
    cpus = max(1, args.processes)
    tasks = [(rng.choice(FTRACE_COMMS), 100 + index) for index in range(max(1, args.threads))]
    summary = {}  # (comm, pid, cpu) -> [running, sleeping, runnable, cs, involuntary]
    irqs = {}     # (comm, pid, cpu, type, name) -> [count, ns]
    switches = {}
    us = 1_000_000
    columns = {"Running": 0, "Sleeping": 1, "Runnable": 2}

    def state_slice(task, name):
        comm, pid = task
        roll = rng.random()
        cpu = rng.randrange(cpus)
        if roll < 0.05:
            cpu_member, cpu = "", -1
        elif roll < 0.5:
            cpu_member = '"cpu":%d' % cpu
        else:
            cpu_member = '"cpu":"%d"' % cpu
        dur = rng.randrange(1, 5000)
        w.event('{"ph":"X","name":"%s","pid":2,"tid":"%s:%d","ts":%d,"dur":%d,"args":{%s}}'
                % (name, comm, pid, us, dur, cpu_member))
        summary.setdefault((comm, pid, cpu), [0] * 5)[columns[name]] += dur * 1000

    for task in tasks:
        state_slice(task, "Running")
    while w.size() < args.size or w.events < args.min_events:
        us += rng.randrange(1, 50)
        task = rng.choice(tasks)
        comm, pid = task
        cpu = rng.randrange(cpus)
        dur = rng.randrange(1, 500)
        roll = rng.random()
        if roll < 0.4:
            state_slice(task, rng.choice(("Running", "Sleeping", "Runnable")))
        elif roll < 0.7:
            soft = rng.random() < 0.5
            name = rng.choice(FTRACE_SOFTIRQS if soft else FTRACE_IRQS)
            member = "action" if soft else "name"
            label = "%s:%d" % task if rng.random() < 0.95 else "<idle>"
            if rng.random() < 0.05:
                member = "other"
            w.event('{"ph":"X","name":"%s","pid":1,"tid":"CPU %d","ts":%d,"dur":%d,"args":{"task":"%s","%s":"%s"}}'
                    % ("softirq" if soft else "irq", cpu, us, dur, label, member, name))
            if label != "<idle>" and member != "other" and not is_kernel_helper(comm):
                entry = irqs.setdefault((comm, pid, cpu, "softirq" if soft else "irq", name), [0, 0])
                entry[0] += 1
                entry[1] += dur * 1000
        else:
            state = rng.choice(("R", "S", "R+", "D"))
            w.event('{"ph":"X","name":"sched_switch","pid":1,"tid":"CPU %d","ts":%d,"dur":%d,'
                    '"args":{"prev_comm":"%s","prev_pid":"%d","prev_state":"%s","next_comm":"x","next_pid":"1"}}'
                    % (cpu, us, dur, comm, pid, state))
            if not is_kernel_helper(comm):
                entry = switches.setdefault((comm, pid, cpu), [0, 0])
                entry[0] += 1
                entry[1] += 1 if state == "R" else 0
    w.raw("\n]")
    w.flush()

    # Switches and interrupt totals land only on rows the state slices made.
    for key, (count, involuntary) in switches.items():
        if key in summary:
            summary[key][3] += count
            summary[key][4] += involuntary
    totals = {}
    for (comm, pid, cpu, kind, _), (count, ns) in irqs.items():
        entry = totals.setdefault((comm, pid, cpu), [0, 0, 0, 0])
        offset = 0 if kind == "softirq" else 2
        entry[offset] += count
        entry[offset + 1] += ns
    rows = []
    for key in sorted(summary, key=lambda k: (k[0].encode(), k[1], k[2])):
        irq = totals.get(key, [0, 0, 0, 0])
        rows.append("|".join(str(v) for v in list(key) + summary[key] + irq))
    details = ["|".join(str(v) for v in list(key) + irqs[key])
               for key in sorted(irqs, key=lambda k: (k[0].encode(), k[1], k[2], k[3].encode(), k[4].encode()))]
    return {"trace_task_summary": rows, "trace_irq_detail": details}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True, help="file to write ('-' for standard output)")
    parser.add_argument("--shape", choices=("plain", "real", "ftrace"), default="plain")
    parser.add_argument("--expect", help="ftrace shape: where to write the expected statistics rows")
    parser.add_argument("--form", choices=("array", "object"), default="array", help="plain shape only")
    parser.add_argument("--base-time", type=int, help="plain object form: baseTimeNanoseconds")
    parser.add_argument("--size", type=int, default=1 << 20, help="bytes to write at least")
    parser.add_argument("--min-events", type=int, default=0)
    parser.add_argument("--processes", type=int, default=4)
    parser.add_argument("--threads", type=int, default=8, help="threads per process")
    parser.add_argument("--metadata-per-slice", type=int, default=0,
                        help="real shape: metadata events of the slice's process and thread before every slice")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    rng = random.Random(args.seed)
    out = sys.stdout.buffer if args.out == "-" else open(args.out, "wb")
    try:
        if args.shape == "ftrace":
            expected = write_ftrace(out, args, rng)
            if args.expect:
                with open(args.expect, "w") as expect:
                    json.dump(expected, expect, indent=0)
        else:
            (write_real if args.shape == "real" else write_plain)(out, args, rng)
    finally:
        if out is not sys.stdout.buffer:
            out.close()


if __name__ == "__main__":
    main()
