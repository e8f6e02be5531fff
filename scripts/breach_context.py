#!/usr/bin/env python3
"""Prints what every game logged around each broken invariant's first breach.

    breach_context.py OUT [--seconds S]

OUT is a session folder (check.json and each player's NAME.txt). A CI run
keeps only its output, so a breach found there has to carry its evidence:
for each broken invariant, the library's warnings, level changes and the enemy,
combat and co-op lines of every player from S seconds (default 3) before its first
breach to S seconds after, in time order, each with the player's name.
"""
import argparse
import datetime
import json
import pathlib
import re
import sys

STAMP = re.compile(r"^\[(\d\d):(\d\d):(\d\d)\.(\d{3})\] \[(\w+)\] \[([\w.-]+)\] (.*)$")
TAGS = {"enemysync", "coop", "summon", "rules"}


def lines_of(path):
    # Each line once: the log also carries a "[debug]" echo of some lines.
    for raw in path.read_text(encoding="utf-8", errors="replace").splitlines():
        m = STAMP.match(raw)
        if m:
            yield m


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("--seconds", type=float, default=3.0)
    a = parser.parse_args()
    out = pathlib.Path(a.out)
    try:
        check = json.loads((out / "check.json").read_text())
    except (OSError, ValueError) as e:
        print(f"breach context: no check.json in {out} ({e})")
        return 0
    start = check.get("start_ms", 0) / 1000.0
    broken = [i for i in check.get("invariants", []) if not i.get("held", True) and i.get("first_s", 0) > 0]
    if not broken:
        return 0
    logs = sorted(p for p in out.glob("*.txt") if p.stem not in ("summary", "broker", "baseline"))
    for inv in broken:
        at = start + inv["first_s"]
        day = datetime.datetime.fromtimestamp(at, datetime.timezone.utc).replace(hour=0, minute=0, second=0,
                                                                                microsecond=0).timestamp()
        print(f"===== around the first breach of '{inv['name']}' at {inv['first_s']:.1f} s: {inv.get('evidence', '')}")
        rows = []
        for log in logs:
            for m in lines_of(log):
                h, mi, s, ms, level, tag, text = m.groups()
                t = day + int(h) * 3600 + int(mi) * 60 + int(s) + int(ms) / 1000.0
                wanted = tag in TAGS or level in ("WRN", "ERR") or text.startswith("world changed")
                if abs(t - at) <= a.seconds and wanted:
                    rows.append((t, log.stem, level, tag, text))
        # The lines nearest the breach, in time order.
        shown = sorted(sorted(rows, key=lambda r: abs(r[0] - at))[:150])
        if len(rows) > len(shown):
            print(f"(the {len(shown)} lines nearest it of {len(rows)})")
        for t, who, level, tag, text in shown:
            print(f"{t - start:8.3f} {who:5} [{level}] [{tag}] {text[:300]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
