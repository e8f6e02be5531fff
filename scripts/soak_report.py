#!/usr/bin/env python3
"""Writes a soak's report: report.md with PNG plots, in the soak's folder.

Reads what scripts/session.py left there (each game's record, the broker's
traffic, the timeline) and the checker's verdict (check.json from
session_check), and, when given, the folder of the baseline run (the same
bots without the library) for the frame times.

Usage: soak_report.py SOAK_DIR [--baseline DIR] [--title TEXT]
"""
import argparse
import json
import os
import statistics

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

EVENT_LABELS = {"all_in": "all in", "teleport": "teleport", "guest_leaves": "leave", "guest_rejoins": "rejoin",
                "stall": "stall 10 s", "travel": "travel", "host_ends": "host ends"}


def jsonl(path):
    out = []
    try:
        with open(path, errors="replace") as f:
            for line in f:
                try:
                    out.append(json.loads(line))
                except ValueError:
                    pass  # a line cut short when a process ended
    except OSError:
        pass
    return out


def players(folder):
    names = []
    for e in jsonl(os.path.join(folder, "events.jsonl")):
        if e.get("event") == "launch" and e["player"] not in names:
            names.append(e["player"])
    return names


def percentile(values, p):
    if not values:
        return 0.0
    v = sorted(values)
    i = max(0, min(len(v) - 1, int(round(p / 100.0 * len(v) + 0.5)) - 1))
    return v[i]


def mark_events(ax, events, start):
    for e in events:
        label = EVENT_LABELS.get(e.get("event"))
        if not label:
            continue
        x = (e["t"] - start) / 1000.0
        ax.axvline(x, color="grey", lw=0.7, ls=":")
        ax.text(x, ax.get_ylim()[1], " " + label + (f" ({e['player']})" if e.get("player") else ""), rotation=90,
                va="top", ha="left", fontsize=7, color="dimgrey")


def frame_stats(records):
    means = [r["frame_ms"] for r in records if r.get("frames")]
    maxes = [r["frame_max_ms"] for r in records if r.get("frames")]
    return {"p50": percentile(means, 50), "p95": percentile(means, 95), "max": max(maxes) if maxes else 0.0,
            "over_100ms": sum(1 for m in maxes if m > 100)}


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("folder")
    p.add_argument("--baseline")
    p.add_argument("--title", default="Soak report")
    a = p.parse_args()
    folder = a.folder
    check = json.load(open(os.path.join(folder, "check.json")))
    events = jsonl(os.path.join(folder, "events.jsonl"))
    start = check["start_ms"]
    names = players(folder)
    accounts = {e["player"]: e["account"] for e in events if e.get("event") == "launch"}
    personas = {e["player"]: e.get("persona", e["player"]) for e in events if e.get("event") == "launch"}
    records = {n: jsonl(os.path.join(folder, n + ".jsonl")) for n in names}
    secs = lambda t: (t - start) / 1000.0  # noqa: E731
    plots = []

    # Traffic per member: payload bytes a second, from the broker's counters.
    traffic = jsonl(os.path.join(folder, "traffic.jsonl"))
    fig, ax = plt.subplots(figsize=(10, 3.6))
    for n in names:
        key = str(76561197960265728 + accounts[n])
        xs, ys, prev = [], [], None
        for s in traffic:
            v = s.get("sent_bytes", {}).get(key)
            if v is None:
                continue
            if prev is not None and s["t"] > prev[0]:
                xs.append(secs(s["t"]))
                ys.append((v - prev[1]) * 1000.0 / (s["t"] - prev[0]) / 1024.0)
            prev = (s["t"], v)
        ax.plot(xs, ys, lw=0.9, label=f"{n} ({personas[n]})")
    ax.set_xlabel("seconds")
    ax.set_ylabel("KB/s sent")
    ax.set_title("Traffic per member")
    ax.legend(fontsize=8, loc="upper right")
    mark_events(ax, events, start)
    fig.tight_layout()
    fig.savefig(os.path.join(folder, "traffic.png"), dpi=90)
    plots.append(("Traffic per member", "traffic.png"))

    # Ownership changes over time (the host's decisions).
    fig, ax = plt.subplots(figsize=(10, 3))
    changes = sorted(secs(t) for t in check.get("ownership_changes_ms", []))
    ax.step(changes, range(1, len(changes) + 1), where="post", color="tab:purple")
    ax.set_xlabel("seconds")
    ax.set_ylabel("ownership changes (total)")
    ax.set_title("Enemy ownership changes")
    ax.set_xlim(left=0)
    mark_events(ax, events, start)
    fig.tight_layout()
    fig.savefig(os.path.join(folder, "ownership.png"), dpi=90)
    plots.append(("Ownership changes", "ownership.png"))

    # Divergence: the largest driven-copy error each second, and the enemies
    # whose copies disagree (owners, life or health) at some moment of it.
    div = check.get("divergence", [])
    fig, ax = plt.subplots(figsize=(10, 3.6))
    ax.plot([secs(d[0]) for d in div], [d[1] for d in div], lw=0.8, color="tab:red", label="largest driven-copy error")
    ax.set_ylabel("units")
    ax.set_xlabel("seconds")
    ax2 = ax.twinx()
    ax2.plot([secs(d[0]) for d in div], [d[2] for d in div], lw=0.8, color="tab:blue", alpha=0.6,
             label="enemy copies disagreeing (moments)")
    ax2.set_ylabel("moments")
    ax.set_title("Divergence over time")
    lines = ax.get_legend_handles_labels()
    lines2 = ax2.get_legend_handles_labels()
    ax.legend(lines[0] + lines2[0], lines[1] + lines2[1], fontsize=8, loc="upper right")
    mark_events(ax, events, start)
    fig.tight_layout()
    fig.savefig(os.path.join(folder, "divergence.png"), dpi=90)
    plots.append(("Divergence", "divergence.png"))

    # Memory of each game.
    fig, ax = plt.subplots(figsize=(10, 3.6))
    memory_rows = []
    for n in names:
        # Private bytes where the system counts them (Wine answers 0), else the working set.
        mb = lambda r: r.get("mem") or r.get("ws") or 0  # noqa: E731
        rs = [r for r in records[n] if mb(r)]
        ax.plot([secs(r["t"]) for r in rs], [mb(r) for r in rs], lw=0.9, label=n)
        if rs:
            after = [r for r in rs if r["t"] >= check["from_ms"]] or rs
            memory_rows.append((n, mb(after[0]), mb(after[-1]), max(mb(r) for r in rs)))
    ax.set_xlabel("seconds")
    ax.set_ylabel("MB (private bytes, or the working set under Wine)")
    ax.set_title("Memory of each game")
    ax.legend(fontsize=8, loc="lower right")
    mark_events(ax, events, start)
    fig.tight_layout()
    fig.savefig(os.path.join(folder, "memory.png"), dpi=90)
    plots.append(("Memory", "memory.png"))

    # Frame times against the baseline (the same bots, no library).
    base = {}
    if a.baseline and os.path.isdir(a.baseline):
        base = {n: jsonl(os.path.join(a.baseline, n + ".jsonl")) for n in players(a.baseline)}
    fig, axes = plt.subplots(1, 2, figsize=(11, 3.6), gridspec_kw={"width_ratios": [3, 1.3]})
    ax = axes[0]
    frame_rows = []
    for n in names:
        rs = [r for r in records[n] if r.get("frames")]
        ax.plot([secs(r["t"]) for r in rs], [r["frame_ms"] for r in rs], lw=0.6, label=n)
        measured = [r for r in rs if check["from_ms"] <= r["t"] <= check["to_ms"]]
        frame_rows.append((n, frame_stats(measured), frame_stats([r for r in base.get(n, []) if r.get("frames")])))
    ax.set_yscale("log")
    ax.set_xlabel("seconds")
    ax.set_ylabel("frame ms (mean per 0.1 s)")
    ax.set_title("Frame time of each game")
    ax.legend(fontsize=8, loc="upper right")
    mark_events(ax, events, start)
    ax = axes[1]
    xs = range(len(frame_rows))
    ax.bar([x - 0.2 for x in xs], [r[1]["p95"] for r in frame_rows], width=0.4, label="soak p95")
    ax.bar([x + 0.2 for x in xs], [r[2]["p95"] for r in frame_rows], width=0.4, label="no library p95")
    ax.set_xticks(list(xs))
    ax.set_xticklabels([r[0] for r in frame_rows], fontsize=8)
    ax.set_ylabel("ms")
    ax.set_title("Against the baseline")
    ax.legend(fontsize=7)
    fig.tight_layout()
    fig.savefig(os.path.join(folder, "frames.png"), dpi=90)
    plots.append(("Frame times", "frames.png"))

    # The report.
    net = next((e.get("spec") for e in events if e.get("event") == "network"), "?")
    played = (check["to_ms"] - check["from_ms"]) / 1000.0
    held = all(i["held"] for i in check["invariants"])
    f = check.get("figures", {})
    md = [f"# {a.title}", "",
          f"{len(names)} players ({', '.join(f'{n} = {personas[n]}' for n in names)}), "
          f"{played:.0f} s measured once every guest was welcomed, network `{net}`.", "",
          f"**{'Every invariant held.' if held else 'An invariant broke.'}**", "",
          "| invariant | verdict | first breach | evidence |", "|---|---|---|---|"]
    for i in check["invariants"]:
        md.append(f"| {i['name']} | {'held' if i['held'] else '**broken**'} | "
                  f"{'' if i['held'] else '%.1f s (%d breaches)' % (i['first_s'], i['breaches'])} | "
                  f"{i['evidence'].replace('|', '/')} |")
    md += ["", "## Figures", "",
           f"- members (the host's table): 0 {personas[names[0]]}, {', '.join(f.get('members', []))}",
           f"- ownership changes: {f.get('ownership_changes', 0)}",
           f"- enemy deaths: {f.get('deaths', 0)}, agreed within 3 s: {f.get('deaths_agreed', 0)}",
           f"- moments with exactly one owner: {f.get('one_owner_moments', 0)} of {f.get('enemy_moments', 0)}",
           f"- in levels the host was not in (a guest stands in for it): {f.get('without_host_unowned', 0)} of "
           f"{f.get('without_host_moments', 0)} enemy moments with no owner or several",
           f"- damage: {f.get('damage_hits', 0)} hits landed, {f.get('damage_matched', 0)} matched by one drop on the "
           f"owner's copy (median {f.get('damage_delay_median_ms', 0):.0f} ms later), {f.get('damage_lost', 0)} lost, "
           f"{f.get('damage_unexplained', 0)} drops unexplained",
           f"- attacks replayed on driven copies: {f.get('attacks_replayed', 0)}, with the owner's choices: "
           f"{f.get('attacks_same', 0)}",
           f"- driven copies from their owners: median {f.get('driven_median', 0):.1f}, p95 {f.get('driven_p95', 0):.1f} units",
           f"- toasts: {f.get('toasts', 0)}",
           "- traffic (payload bytes a second, while all were in): " +
           ", ".join(f"{n} {v:.0f}" for n, v in check.get("traffic_bytes_per_s", {}).items()), "",
           "| game | frame ms p50 | p95 | longest | frames over 100 ms | no library p50 | p95 | longest |",
           "|---|---|---|---|---|---|---|---|"]
    for n, s, b in frame_rows:
        md.append(f"| {n} | {s['p50']:.1f} | {s['p95']:.1f} | {s['max']:.0f} | {s['over_100ms']} | "
                  f"{b['p50']:.1f} | {b['p95']:.1f} | {b['max']:.0f} |")
    md += ["", "| game | memory MB once all were in | at the end | peak |", "|---|---|---|---|"]
    for n, first, last, peak in memory_rows:
        md.append(f"| {n} | {first:.0f} | {last:.0f} | {peak:.0f} |")
    md += ["", "Frame times are each game's own (its record: frames between records, their mean and longest), "
           "so a stall or a starved process shows apart from a network fault. Dotted lines mark the session's events.", ""]
    for title, png in plots:
        md += [f"## {title}", "", f"![{title}]({png})", ""]
    with open(os.path.join(folder, "report.md"), "w") as out:
        out.write("\n".join(md))
    print(f"report: {os.path.join(folder, 'report.md')}")


if __name__ == "__main__":
    main()
