#!/usr/bin/env python3
"""Writes one translation fuzz seed per test program: the stage byte the
fuzz target reads first, then the program's bytes."""
import json
import os
import sys

STAGES = ["cs", "vs", "fs", "gs", "tcs", "tes"]


def main():
    jobs_file, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    folder = os.path.dirname(jobs_file)
    with open(jobs_file, encoding="utf-8-sig") as f:
        jobs = json.load(f)
    for job in jobs:
        stage = job.get("stage")
        if stage not in STAGES or job.get("sm86") is True:
            continue
        with open(os.path.join(folder, job["code"]), "rb") as f:
            program = f.read()
        with open(os.path.join(out, job["key"] + ".seed"), "wb") as f:
            f.write(bytes([STAGES.index(stage)]) + program)
    with open(os.path.join(out, "stamp"), "w") as f:
        f.write("")


if __name__ == "__main__":
    main()
