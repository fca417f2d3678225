#!/usr/bin/env python3
"""Writes a real PyTorch profiler trace of a small training loop on the CPU.

Needs PyTorch (Debian: apt-get install python3-torch); it is not part of the build's
dependencies and no test or CI stage runs this script.

  gen_torch_trace.py OUT_FOLDER [--steps N] [--form kineto|legacy|both]

kineto: torch.profiler with a schedule and tensorboard_trace_handler, which writes
        <host>_<pid>.<time>.pt.trace.json (an object with "traceEvents") per repeat
legacy: torch.autograd.profiler without kineto, whose export_chrome_trace writes a bare array
        of "X" events on pid "CPU functions" (OUT_FOLDER/legacy/legacy.pt.trace.json)
"""

import argparse
import os
import sys


def train_steps(torch, steps, on_step=None):
    torch.manual_seed(7)
    model = torch.nn.Sequential(
        torch.nn.Linear(64, 128), torch.nn.ReLU(), torch.nn.Linear(128, 10))
    optimizer = torch.optim.SGD(model.parameters(), lr=0.01)
    loss_of = torch.nn.CrossEntropyLoss()
    data = torch.randn(32, 64)
    target = torch.randint(0, 10, (32,))
    for _ in range(steps):
        optimizer.zero_grad()
        loss = loss_of(model(data), target)
        loss.backward()
        optimizer.step()
        if on_step is not None:
            on_step()


def write_kineto(torch, folder, steps):
    out = os.path.join(folder, "kineto")
    os.makedirs(out, exist_ok=True)
    schedule = torch.profiler.schedule(wait=1, warmup=1, active=max(1, steps - 2), repeat=1)
    with torch.profiler.profile(
            activities=[torch.profiler.ProfilerActivity.CPU], schedule=schedule,
            on_trace_ready=torch.profiler.tensorboard_trace_handler(out), record_shapes=True) as prof:
        train_steps(torch, steps, prof.step)
    return out


def write_legacy(torch, folder, steps):
    out = os.path.join(folder, "legacy")
    os.makedirs(out, exist_ok=True)
    path = os.path.join(out, "legacy.pt.trace.json")
    with torch.autograd.profiler.profile(use_kineto=False) as prof:
        train_steps(torch, steps)
    prof.export_chrome_trace(path)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out")
    parser.add_argument("--steps", type=int, default=5)
    parser.add_argument("--form", choices=["kineto", "legacy", "both"], default="both")
    args = parser.parse_args()
    try:
        import torch
    except ImportError:
        sys.exit("PyTorch is not installed (Debian: apt-get install python3-torch)")
    if args.form in ("kineto", "both"):
        print(write_kineto(torch, args.out, args.steps))
    if args.form in ("legacy", "both"):
        print(write_legacy(torch, args.out, args.steps))


if __name__ == "__main__":
    main()
