"""Cron itself runs the lines: BusyBox crond starts the watchdog's check and
the scheduled reboot and modem restart at their minute. And the sandbox's
own reboot command ends only the sandbox."""

import pathlib
import time

import sandbox
from watchdog_lib import CHECK, package, rule, start_router, wait_until


def test_cron_runs_the_check_and_the_scheduled_actions(tmp_path):
	r = start_router(tmp_path)
	try:
		r.start_gsmd({"modems": [{"id": "9"}]})
		# The minute to come (the one after when it is about to begin), by
		# the router's clock.
		now = int(r.sh("date +%s").stdout)
		at = (now // 60 + (2 if now % 60 > 54 else 1)) * 60
		minute, hour, day = r.sh(["date", "-d", "@%d" % at, "+%M %H %a"]).stdout.split()
		r.set_package("ping_reboot", package("ping_reboot", [("w", rule(time="1"))]))
		when = {"enable": "1", "minute": minute, "hour": hour, "days": day.lower()}
		r.set_package("periodic_reboot", package("reboot_instance", [
			("reboot", dict(when, action="1")),
			("modem", dict(when, action="2", modem="1")),
		]))
		mark = r.log_mark()
		r.service("restart", "periodic_reboot")
		r.service("restart", "ping_reboot")
		assert len(r.crontab()) == 3

		wait_until(lambda: r.reboots() and len(r.gsmd_calls()) == 1 and
			"Ping URL successful." in r.log("ping_reboot.sh", mark), timeout=at - now + 20,
			what="cron to run the lines")
		assert r.reboots() == ["reboot"]
		assert r.gsmd_calls() == [("reinit_modems", {"id": "1"})]
		# crond's own lines: each command of the table (crond logs it
		# without its comment), the scheduled ones at their minute
		lines = r.log_lines(mark)
		for cmd in ("%s w" % CHECK, "/sbin/reboot", "/usr/sbin/reboot_modem.sh 1"):
			ran = [l for l in lines if " crond[" in l and " USER root pid " in l and l.endswith(" cmd " + cmd)]
			assert ran, (cmd, "\n".join(l for l in lines if "crond" in l))
			if cmd != "%s w" % CHECK:
				assert all(l.split()[2].startswith("%s:%s:" % (hour, minute)) for l in ran), ran
	finally:
		r.sb.stop()


def boot_id():
	return pathlib.Path("/proc/sys/kernel/random/boot_id").read_text()


def test_the_sandboxs_reboot_command_ends_only_the_sandbox():
	"""Without the recording layer /sbin/reboot is BusyBox's: it signals the
	sandbox's init, or (-f) makes the reboot call, which in the sandbox's
	PID namespace ends that namespace and nothing else."""
	host = boot_id()
	for cmd, status in (("/sbin/reboot", 143), ("/sbin/reboot -f", 129)):
		t = time.monotonic()
		res = sandbox.run("sleep 30 & %s; sleep 30; echo survived" % cmd, timeout=20)
		assert res.returncode == status, (cmd, res.stderr)
		assert "survived" not in res.stdout
		assert time.monotonic() - t < 20
	assert boot_id() == host
