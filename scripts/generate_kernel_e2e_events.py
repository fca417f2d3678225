#!/usr/bin/env python3
"""Seeded generator of kernel end-to-end events for the chain-building benchmark.

Every API call gets a slot of 1000 ns on the worker thread. A chosen fraction of the API
calls has no dequeue around it, and the same fraction of the launches lies outside every
API call (after its own call ends). Calls alternate between the compile-and-execute call
and an operator-library call; a launch under an operator-library call starts an
operator-library hardware task, so it is searched back to its call.

Output, one record per line, tab-separated (the first line is a "#" comment):
  E <id> <stage> <startNs> <endNs> <globalTid> <trackId> <name>
  F <category> <index of the from event> <index of the to event>
Event indexes count the E lines from 0.

  python3 scripts/generate_kernel_e2e_events.py --out events.tsv
  python3 scripts/generate_kernel_e2e_events.py --api-calls 1000 --launches 2000 --seed 7 --out small.tsv
"""

import argparse
import random
import sys

MAIN_THREAD = 1
WORKER_THREAD = 2
SLOT_NS = 1000
BASE_NS = 1_700_000_000_000_000_000


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--api-calls", type=int, default=100_000)
    parser.add_argument("--launches", type=int, default=100_000)
    parser.add_argument("--unenclosed-fraction", type=float, default=0.5)
    parser.add_argument("--seed", type=int, default=46)
    parser.add_argument("--out", required=True)
    args = parser.parse_args(argv)
    if args.api_calls < 1 or args.launches < 0:
        parser.error("--api-calls must be at least 1 and --launches at least 0")
    if not 0.0 <= args.unenclosed_fraction <= 1.0:
        parser.error("--unenclosed-fraction must lie between 0 and 1")
    return args


def pick(count, fraction, rng):
    """A set of round(count * fraction) indexes out of range(count)."""
    return set(rng.sample(range(count), round(count * fraction)))


class Writer:
    def __init__(self, out):
        self.out = out
        self.events = 0

    def event(self, event_id, stage, start, end, name, global_tid=0, track_id=0):
        self.out.write(f"E\t{event_id}\t{stage}\t{start}\t{end}\t{global_tid}\t{track_id}\t{name}\n")
        self.events += 1
        return self.events - 1

    def flow(self, category, source, target):
        self.out.write(f"F\t{category}\t{source}\t{target}\n")


def generate(args, out):
    rng = random.Random(args.seed)
    calls_without_dequeue = pick(args.api_calls, args.unenclosed_fraction, rng)
    launches_outside = pick(args.launches, args.unenclosed_fraction, rng)
    writer = Writer(out)
    out.write(f"# kernel end-to-end events: seed={args.seed} apiCalls={args.api_calls} "
              f"launches={args.launches} unenclosedFraction={args.unenclosed_fraction}\n")

    next_id = 1
    api_events = []
    for call in range(args.api_calls):
        slot = BASE_NS + call * SLOT_NS
        if call not in calls_without_dequeue:
            writer.event(next_id, "PYTHON_CALL", slot, slot + 50, "<built-in method forward>", MAIN_THREAD)
            writer.event(next_id + 1, "PYTHON_OP", slot + 5, slot + 40, "aten::add", MAIN_THREAD)
            enqueue = writer.event(next_id + 2, "ENQUEUE", slot + 10, slot + 20, "Enqueue", MAIN_THREAD)
            dequeue = writer.event(next_id + 3, "DEQUEUE", slot, slot + 900, "Dequeue", WORKER_THREAD)
            writer.flow("async_task_queue", enqueue, dequeue)
        name = "brqnnMatmul" if call % 2 else "vraxbrqopCompileAndExecute"
        api_events.append(writer.event(next_id + 4, "VRAX_API", slot + 100, slot + 700, name, WORKER_THREAD))
        next_id += 5

    # Launch k belongs to call k % api-calls; several launches of one call get their own
    # place inside it.
    for launch in range(args.launches):
        call = launch % args.api_calls
        round_index = launch // args.api_calls
        slot = BASE_NS + call * SLOT_NS
        if launch in launches_outside:
            start = slot + 750 + (round_index % 40)
        else:
            start = slot + 200 + (round_index % 400)
        launch_event = writer.event(next_id, "LAUNCH", start, start + 5, "launch", WORKER_THREAD)
        task_name = "brqnnMatmulKernel" if call % 2 else "AddKernel"
        task = writer.event(next_id + 1, "HARDWARE", slot + 2000, slot + 2100, task_name)
        writer.flow("HostToDevice", launch_event, task)
        next_id += 2
    return writer.events


def main(argv):
    args = parse_args(argv)
    with open(args.out, "w", encoding="utf-8") as out:
        count = generate(args, out)
    print(f"wrote {count} events to {args.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
