#!/usr/bin/env python3
"""Writes one fuzz seed per test program of the given jobs files: the byte
the fuzz target reads first, then the program's bytes. 64-bit programs get
their stage's index for the translation target; sm86 programs (with
--sm86) get 0, a compute job, for the lowering target.
Usage: make_translation_seeds.py [--sm86] <jobs.json>... <out>"""
import json
import os
import sys

STAGES = ["cs", "vs", "fs", "gs", "tcs", "tes"]


def main():
    arguments = sys.argv[1:]
    sm86 = arguments[:1] == ["--sm86"]
    if sm86:
        arguments = arguments[1:]
    *jobs_files, out = arguments
    os.makedirs(out, exist_ok=True)
    for jobs_file in jobs_files:
        folder = os.path.dirname(jobs_file)
        with open(jobs_file, encoding="utf-8-sig") as f:
            jobs = json.load(f)
        for job in jobs:
            stage = job.get("stage")
            if (job.get("sm86") is True) != sm86 or stage not in STAGES or (sm86 and stage != "cs"):
                continue
            with open(os.path.join(folder, job["code"]), "rb") as f:
                program = f.read()
            first = 0 if sm86 else STAGES.index(stage)
            with open(os.path.join(out, job["key"] + ".seed"), "wb") as f:
                f.write(bytes([first]) + program)
    with open(os.path.join(out, "stamp"), "w") as f:
        f.write("")


if __name__ == "__main__":
    main()
