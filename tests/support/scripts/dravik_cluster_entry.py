#!/usr/bin/env python3
"""Test stand-in of the cluster analysis script: a copier, driven by files beside it.

    dravik_cluster_entry.py -d <folder> -m <mode>      (either order; -m may be missing)

- appends "<mode><TAB><folder>" to "calls.txt" beside this script;
- copies every file of "outputs/<mode>/" beside this script, except "*.sql", into
  "<folder>/cluster_analysis_output/" (created when missing; same-named files replaced);
- runs every "*.sql" of that folder, in name order, against
  "<folder>/cluster_analysis_output/cluster_analysis.db" (created when missing);
- exits with the number in "exit-<mode>" beside this script when that file exists, else 0.
"""

import os
import shutil
import sqlite3
import sys


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    folder = ""
    mode = ""
    args = sys.argv[1:]
    index = 0
    while index < len(args):
        if args[index] == "-d" and index + 1 < len(args):
            folder = args[index + 1]
            index += 2
        elif args[index] == "-m" and index + 1 < len(args):
            mode = args[index + 1]
            index += 2
        else:
            index += 1
    with open(os.path.join(here, "calls.txt"), "a", encoding="utf-8") as calls:
        calls.write("%s\t%s\n" % (mode, folder))
    source = os.path.join(here, "outputs", mode)
    target = os.path.join(folder, "cluster_analysis_output")
    if os.path.isdir(source):
        os.makedirs(target, exist_ok=True)
        for name in sorted(os.listdir(source)):
            path = os.path.join(source, name)
            if name.endswith(".sql") or not os.path.isfile(path):
                continue
            shutil.copyfile(path, os.path.join(target, name))
        scripts = [name for name in sorted(os.listdir(source)) if name.endswith(".sql")]
        if scripts:
            database = sqlite3.connect(os.path.join(target, "cluster_analysis.db"))
            for name in scripts:
                with open(os.path.join(source, name), encoding="utf-8") as script:
                    database.executescript(script.read())
            database.commit()
            database.close()
    code_file = os.path.join(here, "exit-" + mode)
    if os.path.isfile(code_file):
        with open(code_file, encoding="utf-8") as code:
            return int(code.read().strip() or "0")
    return 0


if __name__ == "__main__":
    sys.exit(main())
