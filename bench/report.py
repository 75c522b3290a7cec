#!/usr/bin/env python3
"""Writes bench/RESULTS.md from the measurements bench/run collected.

    report.py MACHINE_TXT GROUPS_TSV RESULTS_TSV > RESULTS.md

MACHINE_TXT: "key<TAB>value" lines of machine facts.
GROUPS_TSV:  id, title, unit, ceiling tool, project tools (comma-separated),
             goals (";"-separated, "goal" or "goal@tool").
RESULTS_TSV: group, tool, run, objects, bytes, wall s, user s, sys s,
             peak RSS KiB, connections, emulator CPU s, status, note.
"""
import statistics
import sys

MIB = 1024 * 1024


def read_tsv(path, width):
    rows = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line:
                continue
            fields = line.split("\t")
            fields += [""] * (width - len(fields))
            rows.append(fields[:width])
    return rows


def number(text, default=None):
    try:
        return float(text)
    except (TypeError, ValueError):
        return default


class Tool:
    """All runs of one tool in one scenario."""

    def __init__(self, name):
        self.name = name
        self.runs = []  # dicts
        self.failures = []

    def add(self, row):
        (_, _, run, objects, size, wall, user, sys_s, rss, conns, server_cpu, status, note) = row
        entry = {
            "run": run,
            "objects": number(objects, 0),
            "bytes": number(size, 0),
            "wall": number(wall),
            "cpu": (number(user, 0) or 0) + (number(sys_s, 0) or 0),
            "rss_mib": number(rss, 0) / 1024.0,
            "conns": number(conns),
            "server_cpu": number(server_cpu),
            "status": status,
            "note": note,
        }
        if status == "ok" and entry["wall"] is not None:
            self.runs.append(entry)
        else:
            self.failures.append(entry)

    def ok(self):
        return bool(self.runs)

    def median(self, key):
        values = [r[key] for r in self.runs if r[key] is not None]
        return statistics.median(values) if values else None

    def objects(self):
        return self.runs[0]["objects"] if self.runs else 0

    def size(self):
        return self.runs[0]["bytes"] if self.runs else 0

    def wall(self):
        return self.median("wall")

    def rate(self, unit):
        wall = self.wall()
        if not wall:
            return None
        if unit == "bytes":
            return self.size() / MIB / wall
        return self.objects() / wall

    def cpu_per(self, unit):
        cpu = self.median("cpu")
        if cpu is None:
            return None
        if unit == "bytes":
            return cpu / (self.size() / (1024.0 * MIB)) if self.size() else None
        return cpu / self.objects() * 1000.0 if self.objects() else None

    def peak_rss(self):
        values = [r["rss_mib"] for r in self.runs]
        return max(values) if values else None

    def server_cores(self):
        values = [r["server_cpu"] / r["wall"] for r in self.runs
                  if r["server_cpu"] is not None and r["wall"]]
        return statistics.median(values) if values else None


def fmt(value, digits=2):
    if value is None:
        return "–"
    if abs(value) >= 100:
        return f"{value:,.0f}"
    return f"{value:.{digits}f}"


def check_goal(goal, tool, ceiling, unit):
    """Returns (description, measured text, met) for one goal of one tool."""
    if goal == "rate90":
        desc = "at least 90 % of the ceiling's rate"
        if ceiling is None or not ceiling.ok() or not tool.ok():
            return desc, "not measured", None
        share = tool.rate(unit) / ceiling.rate(unit)
        return desc, f"{share * 100:.0f} % of {ceiling.name}", share >= 0.9
    if goal.startswith("cpu"):
        limit = float(goal[3:])
        desc = f"at most {limit} CPU s per 1,000 {unit}"
        if not tool.ok():
            return desc, "not measured", None
        value = tool.cpu_per(unit)
        return desc, f"{value:.2f} s", value <= limit
    if goal == "rssstaged":
        if not tool.ok():
            return "peak RSS under the payload + 100 MiB", "not measured", None
        limit = tool.size() / MIB + 100
        desc = f"peak RSS under {limit:.0f} MiB (payload + 100 MiB: no second copy)"
        return desc, f"{tool.peak_rss():.0f} MiB", tool.peak_rss() < limit
    if goal.startswith("rss"):
        limit = float(goal[3:])
        desc = f"peak RSS under {limit:.0f} MiB"
        if not tool.ok():
            return desc, "not measured", None
        return desc, f"{tool.peak_rss():.1f} MiB", tool.peak_rss() < limit
    if goal.startswith("conns"):
        per_thread = float(goal[5:])
        desc = f"at most {per_thread:.0f} connections per upload thread (20 threads)"
        conns = tool.median("conns") if tool.ok() else None
        if conns is None:
            return desc, "not measured", None
        return desc, f"{conns:.0f} connections", conns <= per_thread * 20
    if goal == "exact":
        desc = "every object stored exactly once"
        runs = len(tool.runs) + len(tool.failures)
        if runs == 0:
            return desc, "not measured", None
        return desc, f"{len(tool.runs)} of {runs} runs verified", not tool.failures
    return goal, "unknown goal", None


def mark(met):
    return {True: "✅ met", False: "❌ missed", None: "– not measured"}[met]


def main():
    machine_path, groups_path, results_path = sys.argv[1:4]
    machine = []
    with open(machine_path, encoding="utf-8") as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition("\t")
            machine.append((key, value))
    facts = dict(machine)
    groups = read_tsv(groups_path, 6)
    results = read_tsv(results_path, 13)

    tools_by_group = {}
    order_by_group = {}
    for row in results:
        group, name = row[0], row[1]
        tools = tools_by_group.setdefault(group, {})
        if name not in tools:
            tools[name] = Tool(name)
            order_by_group.setdefault(group, []).append(name)
        tools[name].add(row)

    out = []
    w = out.append
    w("# Benchmark results")
    w("")
    w("Written by `bench/run`; do not edit by hand. How to reproduce, the scenarios and "
      "the goals: [README.md](README.md).")
    w("")
    w("| machine | |")
    w("|---|---|")
    for key, value in machine:
        w(f"| {key} | {value} |")
    w("")
    cores = number(facts.get("cores"), 0)
    w("Both emulators are single Node.js processes that saturate at about 1.3 cores. "
      "The *emulator cores* column shows how much CPU the emulator itself used during each "
      "measurement (its CPU seconds over the wall time): near 1.3, the emulator, not the "
      "client, sets the pace.")
    if cores and cores <= 2:
        w(f"On this {cores:.0f}-core machine the client and the emulator share the cores, so "
          "a client's own CPU time slows the emulator down: the ceiling (curl) uses the "
          "least CPU and leaves the emulator the most room.")
    else:
        w(f"This machine has {cores:.0f} cores; on a 2-core machine the client and the "
          "emulator compete for the cores and every rate is lower.")
    w("")

    summary = []
    sections = []
    for group_id, title, unit, ceiling_name, project, goals in groups:
        tools = tools_by_group.get(group_id, {})
        order = order_by_group.get(group_id, [])
        if not order:
            continue
        project_tools = [p for p in project.split(",") if p]
        ceiling = tools.get(ceiling_name) if ceiling_name else None
        s = []
        s.append(f"## {title}")
        s.append("")
        if unit == "bytes":
            head = ("| tool | runs ok | wall s (median) | MiB/s | CPU s per GiB | peak RSS MiB "
                    "| connections | emulator cores |")
        else:
            head = (f"| tool | runs ok | wall s (median) | {unit}/s | CPU s per 1,000 {unit} "
                    "| peak RSS MiB | connections | emulator cores |")
        if ceiling is not None:
            head += " of the ceiling |"
        s.append(head)
        s.append("|" + "---|" * (head.count("|") - 1))
        for name in order:
            tool = tools[name]
            label = f"**{name}**" if name in project_tools else name
            if name == ceiling_name:
                label += " (ceiling)"
            runs = len(tool.runs) + len(tool.failures)
            conns = tool.median("conns")
            row = (f"| {label} | {len(tool.runs)}/{runs} | {fmt(tool.wall())} "
                   f"| {fmt(tool.rate(unit), 1)} | {fmt(tool.cpu_per(unit))} "
                   f"| {fmt(tool.peak_rss(), 1)} | {fmt(conns, 0)} | {fmt(tool.server_cores())} |")
            if ceiling is not None:
                share = None
                if tool.ok() and ceiling.ok():
                    share = tool.rate(unit) / ceiling.rate(unit) * 100
                row += f" {fmt(share, 0)}{' %' if share is not None else ''} |"
            s.append(row)
        s.append("")
        # Ratios of each project tool to every other tool in the same run.
        for pname in project_tools:
            ptool = tools.get(pname)
            if ptool is None or not ptool.ok():
                continue
            parts = []
            for name in order:
                other = tools[name]
                if name == pname or not other.ok():
                    continue
                speed = ptool.rate(unit) / other.rate(unit)
                cpu_p, cpu_o = ptool.cpu_per(unit), other.cpu_per(unit)
                cpu = f", {cpu_p / cpu_o:.2f}× the CPU" if cpu_p is not None and cpu_o else ""
                parts.append(f"{speed:.2f}× the rate of {name}{cpu}")
            if parts:
                s.append(f"- **{pname}**: " + "; ".join(parts) + ".")
        for name in order:
            for failure in tools[name].failures:
                detail = failure["note"] or ""
                s.append(f"- {name} run {failure['run']}: {failure['status']}"
                         + (f" ({detail})" if detail else ""))
        notes = sorted({r["note"] for t in tools.values() for r in t.runs if r["note"]})
        if notes and len(notes) <= 6:
            for note in notes:
                s.append(f"- note: `{note}`")
        s.append("")
        for goal in [g for g in goals.split(";") if g]:
            goal_name, _, only = goal.partition("@")
            for pname in project_tools:
                if only and pname != only:
                    continue
                ptool = tools.get(pname, Tool(pname))
                desc, measured, met = check_goal(goal_name, ptool, ceiling, unit)
                summary.append((title, pname, desc, measured, met))
                s.append(f"- goal for {pname}: {desc}: {measured} — {mark(met)}")
        s.append("")
        sections.extend(s)

    if summary:
        w("## Goals")
        w("")
        w("| scenario | program | goal | measured | |")
        w("|---|---|---|---|---|")
        for title, pname, desc, measured, met in summary:
            w(f"| {title} | {pname} | {desc} | {measured} | {mark(met)} |")
        w("")
    out.extend(sections)

    w("<details><summary>Every measurement</summary>")
    w("")
    w("| scenario | tool | run | objects | bytes | wall s | user s | sys s | peak RSS KiB "
      "| connections | emulator CPU s | status | note |")
    w("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for row in results:
        cells = [c.replace("|", "\\|") for c in row]
        w("| " + " | ".join(cells) + " |")
    w("")
    w("</details>")
    print("\n".join(out))


if __name__ == "__main__":
    main()
