#!/usr/bin/python3
"""Benchmark of the cellular status daemon.

    bench/cellulard/bench_cellulard.py [--build DIR] [--cycles N] [--delay-ms D] [--quick]

Runs the shipped /usr/bin/cellulard of DIR/rootfs (default build/rootfs) in
the sandbox with the bus daemon, against the simulated EC2x on ttyUSB3:

1. a modem that answers every command at once: the daemon's CPU time
   (user + system, and the scheduler's on-CPU time) and its peak resident
   memory over N polling cycles;
2. a modem that answers each of the seven queries D ms late: the length of
   one cycle (from the first query to the first query of the next cycle,
   less the 5 s pause) against the sum of the answer delays (7 x D), the
   floor that no implementation can go under.

--quick takes one cycle of each (the ctest entry bench_cellulard_quick).
Needs root (the sandbox) and a build with its root tree (make rootfs).
"""

import argparse
import os
import pathlib
import statistics
import sys
import tempfile

TOP = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(TOP / "tests" / "lib"))
sys.path.insert(0, str(TOP / "tests" / "cellulard"))

QUERIES = ["AT+CPIN?", "AT+GSN", "AT+CSQ", "AT+CREG?", "AT+COPS?", "AT+CGATT?", "AT+QNWINFO"]


def proc_figures(d):
	"""CPU seconds (user+system), on-CPU seconds, peak and current RSS in KiB."""
	pid = d.daemon.pid  # inside the sandbox's PID namespace
	stat = d.sb.read("/proc/%d/stat" % pid)
	fields = stat[stat.rindex(")") + 2:].split()
	tick = os.sysconf("SC_CLK_TCK")
	cpu = (int(fields[11]) + int(fields[12])) / tick
	sched = int(d.sb.read("/proc/%d/schedstat" % pid).split()[0]) / 1e9
	status = dict(l.split(":", 1) for l in d.sb.read("/proc/%d/status" % pid).splitlines() if ":" in l)
	kib = lambda k: int(status[k].split()[0])
	return cpu, sched, kib("VmHWM"), kib("VmRSS")


def run(tmp, scenario, cycles, label):
	from cellulard_lib import Cellulard, EC2X_LTE1, NOT_FOUND, inventory, modemsim
	sim = modemsim.ModemSim(tmp / label, scenario, "ttyUSB3").start()
	try:
		with Cellulard(tmp / label, inventory(LTE1=EC2X_LTE1, LTE2=NOT_FOUND), {"ttyUSB3": sim}) as d:
			d.start()
			d.wait_cycles(1, timeout=60)
			first = proc_figures(d)
			d.wait_cycles(cycles + 1, timeout=60 + cycles * 10)
			last = proc_figures(d)
			status = d.stop()
			if status != 0:
				raise RuntimeError("cellulard exited with %d:\n%s" % (status, d.err()))
			return first, last, sim.rx()
	finally:
		sim.stop()


def cycle_lengths(rx):
	starts = [t for t, d in rx if d == "AT+CPIN?"]
	return [(b - a) - 5.0 for a, b in zip(starts, starts[1:])]


def main():
	ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
	ap.add_argument("--build", default=str(TOP / "build"))
	ap.add_argument("--cycles", type=int, default=10)
	ap.add_argument("--delay-ms", type=int, default=50)
	ap.add_argument("--quick", action="store_true", help="one cycle of each")
	a = ap.parse_args()
	slow_cycles = max(3, a.cycles // 2)
	if a.quick:
		a.cycles = slow_cycles = 1
	os.environ["QELM_BUILD"] = str(pathlib.Path(a.build).resolve())
	os.environ.setdefault("QELM_ROOTFS", str(pathlib.Path(a.build).resolve() / "rootfs"))
	from cellulard_lib import modemsim

	with tempfile.TemporaryDirectory(prefix="bench-cellulard.") as tmpd:
		tmp = pathlib.Path(tmpd)
		base = modemsim.ec2x_lte()
		first, last, rx = run(tmp, base, a.cycles, "fast")
		cpu = last[0] - first[0]
		sched = last[1] - first[1]
		print("cellulard, %d cycle(s) against a modem that answers at once:" % a.cycles)
		print("  CPU time (user+system): %.3f s in all, %.2f ms per cycle" % (cpu, cpu * 1000 / a.cycles))
		print("  on-CPU time (scheduler): %.3f s in all, %.2f ms per cycle" % (sched, sched * 1000 / a.cycles))
		print("  peak resident memory: %d KiB (resident at the end: %d KiB; after the first cycle: %d KiB)"
			% (last[2], last[3], first[3]))
		fast = cycle_lengths(rx)
		print("  one cycle: %.1f ms (median of %d)" % (statistics.median(fast) * 1000, len(fast)))

		slow_rules = [{"match": q, "delay_ms": a.delay_ms, "lines": r["lines"]}
			for q in QUERIES for r in base["commands"] if r["match"] == q and "when" not in r]
		if len(slow_rules) != len(QUERIES):
			raise RuntimeError("the scenario no longer answers each of %s once" % ", ".join(QUERIES))
		_, _, rx = run(tmp, modemsim.override(base, slow_rules), slow_cycles, "slow")
		slow = cycle_lengths(rx)
		floor = 7 * a.delay_ms / 1000
		med = statistics.median(slow)
		print("cellulard against a modem that answers each query %d ms late:" % a.delay_ms)
		print("  floor (sum of the answer delays): %.1f ms" % (floor * 1000))
		print("  one cycle: median %.1f ms, min %.1f ms, max %.1f ms (%d cycle(s))"
			% (med * 1000, min(slow) * 1000, max(slow) * 1000, len(slow)))
		print("  above the floor: %.1f ms per cycle, %.2f ms per exchange" % ((med - floor) * 1000,
			(med - floor) * 1000 / 7))


if __name__ == "__main__":
	sys.exit(main())
