#!/usr/bin/env python3
"""Writes one fuzz seed per test program of the given jobs files: the byte
the fuzz target reads first, then the program's bytes. 64-bit programs get
their stage's index for the translation target; sm86 programs (with
--sm86) get 0, a compute job, for the lowering target. A 64-bit program
whose job names texture or image types gets a second seed with the top bit
of that byte set and the two bytes that pick the host's types: slot 0 of
the job's type, and the formats from R8G8B8A8Unorm on.
Usage: make_translation_seeds.py [--sm86] <jobs.json>... <out>"""
import json
import os
import sys

STAGES = ["cs", "vs", "fs", "gs", "tcs", "tes"]
# In the translation target's order.
TEXTURE_TYPES = ["2d", "1d", "buffer", "3d", "cube", "1darray", "2darray", "2dms", "2dmsarray", "cubearray",
                 "2d_depth"]
R8G8B8A8_UNORM = 25


def first_texture_type(job):
    for table in ("tex", "img"):
        entry = job.get(table, {}).get("0")
        if isinstance(entry, dict):
            entry = entry.get("type")
        if entry in TEXTURE_TYPES:
            return TEXTURE_TYPES.index(entry)
    return None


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
            texture_type = None if sm86 else first_texture_type(job)
            if texture_type is not None:
                with open(os.path.join(out, job["key"] + ".tex.seed"), "wb") as f:
                    f.write(bytes([first | 0x80, texture_type, R8G8B8A8_UNORM]) + program)
    with open(os.path.join(out, "stamp"), "w") as f:
        f.write("")


if __name__ == "__main__":
    main()
