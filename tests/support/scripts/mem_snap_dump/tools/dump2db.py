"""Test stand-in of the memory-snapshot dump script.

Usage: dump2db.py <pickle> --dump_dir D --log L --cache_hash H --events_per_slice N

The "pickle" is a JSON description of what to write:
  {"record": "<file for the argument list>",
   "devices": {"0": [count of slice 0, count of slice 1, ...], ...},
   "eventsPerSlice": 5, "gate": "<file to wait for after the first slice>",
   "failure": "failure_line" | "exit3" | "no_success" | "manifest_not_json" | "manifest_dotdot" | "slice_not_db"}
It writes nothing outside the dump directory, the log and its argument record.
"""
import json
import os
import sqlite3
import sys
import time

ACTIONS = ["segment_map", "segment_unmap", "segment_alloc", "segment_free", "alloc", "free_requested",
           "free_completed", "workspace_snapshot"]
STATES = ["inactive", "active_allocated", "active_pending_free"]


def write_json(path, value):
    temporary = path + ".tmp"
    with open(temporary, "w", encoding="utf-8") as out:
        if isinstance(value, str):
            out.write(value)
        else:
            json.dump(value, out)
    os.replace(temporary, path)


def log(path, line):
    with open(path, "a", encoding="utf-8") as out:
        out.write(line + "\n")


def write_slice(path, device, start, count):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path)
    blocks = '"block_' + device.replace('"', '""') + '"'
    entries = '"trace_entry_' + device.replace('"', '""') + '"'
    db.execute("CREATE TABLE " + blocks + " (id INTEGER, address INTEGER, size INTEGER, requestedSize INTEGER, "
               "state INTEGER, allocEventId INTEGER, freeEventId INTEGER)")
    db.execute("CREATE TABLE " + entries + " (id INTEGER, action INTEGER, address INTEGER, size INTEGER, "
               "stream INTEGER, allocated INTEGER, active INTEGER, reserved INTEGER, callstack TEXT)")
    db.execute("CREATE TABLE dictionary (tableName TEXT, columnName TEXT, code INTEGER, text TEXT)")
    for code, text in enumerate(ACTIONS):
        db.execute("INSERT INTO dictionary VALUES (?, ?, ?, ?)", ("trace_entry_" + device, "action", code, text))
    for code, text in enumerate(STATES):
        db.execute("INSERT INTO dictionary VALUES (?, ?, ?, ?)", ("block_" + device, "state", code, text))
    allocated = 0
    for i in range(count):
        event = start + i
        address = 0x200000 + 512 * i
        if i == 0:
            db.execute("INSERT INTO " + entries + " VALUES (?, 0, ?, 2097152, 0, ?, ?, 2097152, '')",
                       (event, 0x200000, allocated, allocated))
            continue
        allocated += 512
        db.execute("INSERT INTO " + entries + " VALUES (?, 4, ?, 512, 0, ?, ?, 2097152, 'frame')",
                   (event, address, allocated, allocated))
        db.execute("INSERT INTO " + blocks + " VALUES (?, ?, 512, 500, 1, ?, -1)", (event, address, event))
    db.commit()
    db.close()


def main():
    pickle = sys.argv[1]
    options = dict(zip(sys.argv[2::2], sys.argv[3::2]))
    with open(pickle, encoding="utf-8") as source:
        spec = json.load(source)
    with open(spec["record"], "w", encoding="utf-8") as record:
        json.dump(sys.argv[1:], record)
    with open(spec["record"] + ".pid", "w", encoding="utf-8") as record:
        record.write(str(os.getpid()))
    dump_dir = options["--dump_dir"]
    log_path = options["--log"]
    os.makedirs(dump_dir, exist_ok=True)
    failure = spec.get("failure", "")
    per_slice = int(spec.get("eventsPerSlice", options["--events_per_slice"]))
    manifest = {"schemaVersion": 1, "status": "building", "sourceFile": pickle,
                "cacheHash": options["--cache_hash"], "eventsPerSlice": per_slice, "devices": {}}
    plan = []
    for device in sorted(spec["devices"]):
        counts = spec["devices"][device]
        slices = []
        start = 0
        for index, count in enumerate(counts):
            name = "device_%s/slice_%d.db" % (device, index)
            if failure == "manifest_dotdot" and index == 0:
                name = "../outside_%s.db" % device
            slices.append({"index": index, "startEventId": start, "endEventId": start + count - 1,
                           "file": name, "ready": False})
            plan.append((device, index, start, count))
            start += count
        manifest["devices"][device] = {"eventCount": start, "sliceCount": len(counts), "readySlices": [],
                                       "slices": slices}
    manifest_path = os.path.join(dump_dir, "manifest.json")
    write_json(manifest_path, manifest)
    log(log_path, "Start dumping the snapshot.")
    for done, (device, index, start, count) in enumerate(plan, 1):
        entry = manifest["devices"][device]["slices"][index]
        if not entry["file"].startswith(".."):
            path = os.path.join(dump_dir, entry["file"])
            if failure == "slice_not_db":
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as text:
                    text.write("this is not a database\n")
            else:
                write_slice(path, device, start, count)
        entry["ready"] = True
        manifest["devices"][device]["readySlices"].append(index)
        write_json(manifest_path, manifest)
        log(log_path, "%d%% of entries have been processed" % (100 * done // len(plan)))
        if done == 1:
            if failure == "failure_line":
                log(log_path, "Failed to dump the snapshot to database.")
                return 1
            if failure == "exit3":
                return 3
            gate = spec.get("gate")
            parent = os.getppid()
            deadline = time.monotonic() + 300
            while gate and not os.path.exists(gate):
                if os.getppid() != parent or time.monotonic() > deadline:
                    return 4  # the backend is gone: nobody will open the gate
                time.sleep(0.02)
    manifest["status"] = "complete"
    write_json(manifest_path, "{\"schemaVersion\": 1, \"status\":" if failure == "manifest_not_json" else manifest)
    if failure == "no_success":
        return 0
    log(log_path, "Successfully dump the snapshot to database for devices [%s]" % ", ".join(sorted(spec["devices"])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
