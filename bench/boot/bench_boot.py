#!/usr/bin/python3
"""Benchmark of the simulated router's boot, shutdown and first web page.

    bench/boot/bench_boot.py [--build DIR] [--boots N] [--loads N] [--quick]

Boots the staged root tree of DIR/rootfs (default build/rootfs) N times (5)
in the sandbox, with the hardware of `make sim` (tools/simrouter.py), and
prints the median and the spread (min-max) over the boots of:

1. the time from the sandbox's start to its init running, to the bus
   daemon's socket, to the end of the last start link, to the boot
   sequence's end, to the web server accepting connections (polled every
   0.1 s) and to every object on the bus (from the bus daemon's
   ubus.object.add events, received by a `ubus listen` on the host), and the
   start links that take longest;
2. the time of a clean shutdown: from SIGTERM to the end of the kill links
   and the daemons ("boot: halted" in the boot log) and to the sandbox's end;
3. in headless Chromium, logged in as root, the overview page
   (admin/status/overview) loaded N times (3) per boot: from the navigation's
   start to the page's HTML, to its load event and to the first frame with
   every status box rendered.

The boot log's notes are timed by reading it every few milliseconds from
the host; the end of the last start link is the start of one more link that
this benchmark lays over the tree (S99zzz-bench-end, which does nothing).
--quick boots once and loads the page once (the ctest entry bench_boot_quick).
Needs root (the sandbox) and a build with its root tree (make rootfs).
"""

import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

TOP = pathlib.Path(__file__).resolve().parents[2]
sys.path[:0] = [str(TOP / "tests" / "lib"), str(TOP / "platform" / "sim" / "modem"), str(TOP / "tools")]

MARKER = "S99zzz-bench-end"
OVERVIEW = "/cgi-bin/luci/admin/status/overview"
# Before each document's own scripts: the time of the first animation frame
# in which the overview's view holds its status boxes and no spinner.
RENDER_PROBE = """
(function() {
	function check() {
		var v = document.getElementById('view');
		if (v && v.querySelector('.status-includes') && !v.querySelector('.spinning')) {
			window.__benchRendered = performance.now();
			return;
		}
		requestAnimationFrame(check);
	}
	requestAnimationFrame(check);
})();
"""


class BootLog:
	"""The boot log's "boot: " notes with the time each was first seen."""

	def __init__(self, path, t0):
		self.path, self.t0 = path, t0
		self.notes = []
		self._stop = threading.Event()
		self._thread = threading.Thread(target=self._run, daemon=True)
		self._thread.start()

	def _run(self):
		seen = b""
		while not self._stop.is_set():
			try:
				with open(self.path, "rb") as f:
					data = f.read()
			except OSError:
				data = seen
			if len(data) > len(seen) and data.startswith(seen):
				now = time.monotonic() - self.t0
				done = data[:data.rfind(b"\n") + 1]
				for line in done[len(seen):].decode("utf-8", "replace").splitlines():
					if line.startswith("boot: "):
						self.notes.append((now, line[6:]))
				seen = done
			time.sleep(0.004)

	def stop(self):
		self._stop.set()
		self._thread.join()

	def first(self, note):
		return next((t for t, n in self.notes if n == note), None)


class BusWatch:
	"""Objects added to and removed from the bus, with their times, from a
	`ubus listen` run on the host over the sandbox's bus socket."""

	def __init__(self, ubus, sock, t0):
		self.ubus, self.sock, self.t0 = ubus, sock, t0
		self.added, self.removed = {}, {}
		self.proc = subprocess.Popen([ubus, "-s", sock, "listen", "ubus.object.add", "ubus.object.remove"],
			stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
		self._thread = threading.Thread(target=self._run, daemon=True)
		self._thread.start()

	def _run(self):
		import json
		for line in self.proc.stdout:
			now = time.monotonic() - self.t0
			try:
				ev = json.loads(line)
			except ValueError:
				continue
			for kind, data in ev.items():
				table = self.added if kind == "ubus.object.add" else self.removed
				table.setdefault(data.get("path"), now)

	def listed(self):
		r = subprocess.run([self.ubus, "-s", self.sock, "list"], capture_output=True, text=True, timeout=30)
		return r.stdout.split() if r.returncode == 0 else None

	def stop(self):
		if self.proc.poll() is None:
			self.proc.terminate()
		self.proc.wait()
		self._thread.join()


def marker_layer(work):
	import sandbox
	return sandbox.layer(work, {"/etc/rc.d/" + MARKER: "#!/bin/sh\nexit 0\n"}, {"/etc/rc.d/" + MARKER: 0o755},
		name="bench-marker")


def overview_loads(sb, password, loads):
	"""[(response end, load event, rendered)] in seconds from navigation start."""
	import browser
	br = browser.Browser(sb)
	try:
		br.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": RENDER_PROBE})
		br.login("root", password)
		out = []
		for _ in range(loads):
			br.open(OVERVIEW)
			rendered = br.wait_js("return window.__benchRendered", timeout=60, what="the rendered overview")
			nav = br.js("var n = performance.getEntriesByType('navigation')[0];"
				" return [n.responseEnd, n.loadEventEnd];")
			out.append((nav[0] / 1e3, nav[1] / 1e3, rendered / 1e3))
		return out
	finally:
		br.quit()


def one_boot(work, loads):
	import sandbox
	import simrouter
	import web
	hw = simrouter.Hardware(work).start()
	watch = log = None
	stopped = False
	sb = sandbox.Sandbox(layers=hw.layers + [marker_layer(work)], devs=hw.devs, boot=True, board=hw.board)
	try:
		# The sandbox is started by this thread (it ends with the thread
		# that started it); a second one watches it come up meanwhile.
		r, seen = {}, {}
		given_up = threading.Event()

		def watch_start():
			while sb.pid is None:
				if given_up.wait(0.002):
					return
			r["init"] = time.monotonic() - t0
			root = "/proc/%d/cwd" % sb.pid
			seen["log"] = BootLog(root + "/tmp/boot.log", t0)
			sock = root + "/tmp/run/ubus.sock"
			while not os.path.exists(sock):
				if given_up.wait(0.002):
					return
			r["bus socket"] = time.monotonic() - t0
			seen["watch"] = BusWatch(str(sandbox.ROOTFS / "bin" / "ubus"), sock, t0)
			time.sleep(0.05)
			seen["early"] = (seen["watch"].listed() or [], time.monotonic() - t0)

		t0 = time.monotonic()
		th = threading.Thread(target=watch_start)
		th.start()
		try:
			sb.start(timeout=120)
		finally:
			given_up.set()
			th.join()
			log, watch = seen.get("log"), seen.get("watch")
		if "early" not in seen:
			raise RuntimeError("the bus socket did not appear before the boot's end")
		early, t_early = seen["early"]
		r["boot command running"] = time.monotonic() - t0
		web.wait_web(sb, timeout=60)
		r["web server accepting"] = time.monotonic() - t0
		# The cellular link's interface follows the modem's detection.
		sandbox.wait_until(lambda: "network.interface.LTE1" in watch.added, 60, 0.05,
			what="network.interface.LTE1 on the bus")
		r["pages"] = overview_loads(sb, hw.password, loads)
		final = watch.listed() or []
		r["objects"] = {}
		for obj in final:
			t = watch.added.get(obj, t_early if obj in early else None)
			if t is None:
				raise RuntimeError("no time for bus object " + obj)
			r["objects"][obj] = t

		t_stop = time.monotonic()
		stopped = True
		out = sb.stop()
		r["shutdown"] = time.monotonic() - t_stop
		watch.stop()
		log.stop()
		if out.returncode != 0:
			raise RuntimeError("unclean shutdown (status %d):\n%s%s" % (out.returncode, out.stdout, out.stderr))
		notes = log.notes
		names = [n for _, n in notes]
		for need in ("boot done", "shutdown", MARKER + " boot"):
			if need not in names:
				raise RuntimeError("boot log without \"boot: %s\":\n%s" % (need, "\n".join(names)))
		starts = [(t, n[:-5]) for t, n in notes if n.endswith(" boot") and n.startswith("S")]
		if starts[-1][1] != MARKER:
			raise RuntimeError("start link %s runs after %s" % (starts[-1][1], MARKER))
		r["last start link ended"] = log.first(MARKER + " boot")
		r["boot done"] = log.first("boot done")
		r["bus and service manager"] = log.first("bus and service manager running")
		r["links"] = {n: b[0] - a for (a, n), b in zip(starts, starts[1:])}
		halted = log.first("halted")
		r["halted"] = halted - (t_stop - t0) if halted is not None else None
		r["failed links"] = [n for _, n in notes if " ended with status " in n]
		return r
	finally:
		if watch is not None:
			watch.stop()
		if log is not None:
			log.stop()
		if sb.proc is not None and not stopped:
			sb.stop()
		hw.stop()


def spread(values):
	"""Median (min-max) of the boots' values; None where a boot has none."""
	v = [x for x in values if x is not None]
	if not v:
		return "-"
	seen = "" if len(v) == len(values) else "  in %d of %d boots" % (len(v), len(values))
	return "%8.3f s  (%.3f-%.3f)%s" % (statistics.median(v), min(v), max(v), seen)


def spread_ms(values):
	return "%7.0f ms  (%.0f-%.0f)" % (statistics.median(values) * 1e3, min(values) * 1e3, max(values) * 1e3)


def main():
	ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
	ap.add_argument("--build", default=str(TOP / "build"))
	ap.add_argument("--boots", type=int, default=5)
	ap.add_argument("--loads", type=int, default=3, help="overview page loads per boot")
	ap.add_argument("--quick", action="store_true", help="one boot, one page load")
	a = ap.parse_args()
	if a.quick:
		a.boots = a.loads = 1
	build = pathlib.Path(a.build).resolve()
	os.environ["QELM_TOP"] = str(TOP)
	os.environ["QELM_BUILD"] = str(build)
	os.environ.setdefault("QELM_ROOTFS", str(build / "rootfs"))

	runs = []
	for i in range(a.boots):
		work = pathlib.Path(tempfile.mkdtemp(prefix="bench-boot."))
		try:
			runs.append(one_boot(work, a.loads))
		finally:
			shutil.rmtree(work, ignore_errors=True)
		failed = runs[-1]["failed links"]
		if failed:
			print("boot %d: %s" % (i + 1, "; ".join(failed)))

	print("Simulated router (make sim's hardware): %d boot(s), median (min-max), from the sandbox's start:" % len(runs))
	for key in ("init", "bus socket", "bus and service manager", "last start link ended", "boot done",
			"boot command running", "web server accepting"):
		print("  %-36s %s" % (key, spread([r[key] for r in runs])))
	print("  every object on the bus (by its first appearance):")
	objects = sorted(set().union(*(r["objects"] for r in runs)),
		key=lambda o: statistics.median([r["objects"][o] for r in runs if o in r["objects"]]))
	for o in objects:
		print("    %-34s %s" % (o, spread([r["objects"].get(o) for r in runs])))
	print("  longest start links (median of their run time):")
	links = set().union(*(r["links"] for r in runs))
	med = {n: statistics.median([r["links"][n] for r in runs if n in r["links"]]) for n in links}
	for n in sorted(med, key=med.get, reverse=True)[:6]:
		print("    %-34s %7.0f ms" % (n, med[n] * 1e3))
	print("Clean shutdown (SIGTERM to the sandbox):")
	print("  %-36s %s" % ("kill links and daemons (halted)", spread([r["halted"] for r in runs])))
	print("  %-36s %s" % ("sandbox ended", spread([r["shutdown"] for r in runs])))
	print("Overview page in Chromium (%d load(s) per boot), from the navigation's start:" % a.loads)
	for i, what in enumerate(("HTML received", "load event", "status boxes rendered")):
		first = [r["pages"][0][i] for r in runs]
		later = [p[i] for r in runs for p in r["pages"][1:]]
		print("  %-24s first load %s%s" % (what, spread_ms(first),
			", later loads %s" % spread_ms(later) if later else ""))
	return 0


if __name__ == "__main__":
	sys.exit(main())
