#!/usr/bin/env python3
"""Checks ZIP archives written by the diagnose tests against the manifest beside each one.

Each archive X.zip has X.zip.manifest.json listing the entries it must hold, in order, with
their bytes (hex) and their DOS date and time. An archive passes when `unzip -t` accepts it
and Python's zipfile reads exactly those entries, deflated, with UTF-8 names.

Usage: check_archives.py [--at-least N] ARCHIVE_OR_FOLDER...
"""
import argparse
import json
import pathlib
import subprocess
import sys
import zipfile


def check(archive: pathlib.Path) -> list[str]:
    problems = []
    manifest_path = pathlib.Path(str(archive) + ".manifest.json")
    try:
        manifest = json.loads(manifest_path.read_text(encoding="utf-8"))
    except (OSError, ValueError) as e:
        return [f"manifest {manifest_path}: {e}"]
    want = manifest["entries"]

    run = subprocess.run(["unzip", "-t", str(archive)], capture_output=True)
    if run.returncode != 0:
        problems.append(f"unzip -t exit {run.returncode}: {run.stdout.decode(errors='replace')}"
                        f"{run.stderr.decode(errors='replace')}")

    try:
        with zipfile.ZipFile(archive) as z:
            bad = z.testzip()
            if bad is not None:
                problems.append(f"zipfile: entry {bad!r} fails its CRC check")
            infos = z.infolist()
            names = [i.filename for i in infos]
            want_names = [e["name"] for e in want]
            if names != want_names:
                problems.append(f"entries {names} instead of {want_names}")
            for info, e in zip(infos, want):
                if info.compress_type != zipfile.ZIP_DEFLATED:
                    problems.append(f"{info.filename}: method {info.compress_type}, not deflate")
                if not info.flag_bits & 0x800:
                    problems.append(f"{info.filename}: UTF-8 flag not set")
                if list(info.date_time) != e["date_time"]:
                    problems.append(f"{info.filename}: stamp {list(info.date_time)} instead of {e['date_time']}")
                data = z.read(info)
                expected = bytes.fromhex(e["hex"])
                if data != expected:
                    problems.append(f"{info.filename}: {len(data)} bytes differ from the expected {len(expected)}")
                if info.file_size != len(data):
                    problems.append(f"{info.filename}: size field {info.file_size}, data {len(data)}")
    except (zipfile.BadZipFile, OSError) as e:
        problems.append(f"zipfile: {e}")
    return problems


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--at-least", type=int, default=1)
    parser.add_argument("paths", nargs="+")
    args = parser.parse_args()

    archives = []
    for p in map(pathlib.Path, args.paths):
        archives.extend(sorted(p.glob("*.zip")) if p.is_dir() else [p])
    if len(archives) < args.at_least:
        print(f"only {len(archives)} archives found, expected at least {args.at_least}")
        return 1
    failed = 0
    for archive in archives:
        problems = check(archive)
        if problems:
            failed += 1
            print(f"FAIL {archive}")
            for p in problems:
                print(f"  {p}")
        else:
            print(f"ok   {archive}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
