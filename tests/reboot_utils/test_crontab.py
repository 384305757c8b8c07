"""The cron lines of the watchdog (ping_reboot) and of the scheduled reboot
(periodic_reboot): what each start script writes, what stop, restart and
reload leave, the shared table, cron's restarts, and values that must never
reach a cron line."""

import pytest

from watchdog_lib import CHECK, package, wait_until

FOREIGN = ["1 2 * * * /usr/bin/backup --all", "# kept by hand"]


def line(schedule, section):
	return "%s %s %s " % (schedule, CHECK, section)


def reboot_line(minute, hour, days, command):
	return "%s %s * * %s %s # periodic_reboot" % (minute, hour, days, command)


@pytest.fixture(scope="module", autouse=True)
def idle_checks(router):
	"""Cron runs the lines written here: their checks do nothing."""
	router.write(CHECK, "#!/bin/sh\nexit 0\n", 0o755)


@pytest.fixture
def fresh(router):
	"""Both services stopped, no cron table, empty packages."""
	router.service("stop", "ping_reboot")
	router.service("stop", "periodic_reboot")
	router.remove("/etc/crontabs/root")
	router.set_package("ping_reboot", "")
	router.set_package("periodic_reboot", "")
	router.service("restart", "cron")
	return router


# -- the watchdog's lines

SCHEDULES = [
	# (section, options, expected line or None)
	("t1", {"enable": "1", "time": "1"}, "*/1 * * * *"),
	("t2", {"enable": "1", "time": "2"}, "*/2 * * * *"),
	("t3", {"enable": "1", "time": "3"}, "*/3 * * * *"),
	("t4", {"enable": "1", "time": "4"}, "*/4 * * * *"),
	("t5", {"enable": "1", "time": "5"}, "*/5 * * * *"),
	("t15", {"enable": "1", "time": "15"}, "*/15 * * * *"),
	("t30", {"enable": "1", "time": "30"}, "0,30 * * * *"),
	("t60", {"enable": "1", "time": "60"}, "0 */1 * * *"),
	("t120", {"enable": "1", "time": "120"}, "0 */2 * * *"),
	("notime", {"enable": "1"}, "*/0 * * * *"),
	("emptytime", {"enable": "1", "time": ""}, "*/0 * * * *"),
	("yes", {"enable": "yes", "time": "5"}, "*/5 * * * *"),
	("off", {"enable": "0", "time": "5"}, None),
	("noenable", {"time": "5"}, None),
	("emptyenable", {"enable": "", "time": "5"}, None),
]


def test_start_writes_a_line_per_enabled_rule(fresh):
	r = fresh
	r.set_package("ping_reboot", package("ping_reboot", [(n, dict(o, current_try="7")) for n, o, _ in SCHEDULES]))
	assert r.service("start", "ping_reboot").returncode == 0
	want = [line(s, n) for n, _, s in SCHEDULES if s]
	assert r.crontab() == want
	assert r.read("/etc/crontabs/root").endswith(" \n")
	# the counters of the rules with a line start again from 0
	for n, _, s in SCHEDULES:
		assert r.get("ping_reboot.%s.current_try" % n) == ("0" if s else "7"), n
	assert r.crond_pid()


def test_anonymous_rules_are_named_as_the_store_names_them(fresh):
	r = fresh
	r.set_package("ping_reboot", package("ping_reboot", [
		(None, {"enable": "1", "time": "30"}),
		(None, {"enable": "0", "time": "5"}),
		(None, {"enable": "1", "time": "15", "current_try": "3"}),
	]))
	assert r.service("start", "ping_reboot").returncode == 0
	names = r.names("ping_reboot")
	assert r.crontab() == [line("0,30 * * * *", names[0]), line("*/15 * * * *", names[2])]


def test_start_twice_restart_reload_and_stop(fresh):
	r = fresh
	r.set_package("ping_reboot", package("ping_reboot", [("a", {"enable": "1", "time": "5"}),
		("b", {"enable": "1", "time": "30"})]))
	lines = [line("*/5 * * * *", "a"), line("0,30 * * * *", "b")]
	r.service("start", "ping_reboot")
	r.service("start", "ping_reboot")
	assert r.crontab() == lines + lines
	r.service("restart", "ping_reboot")
	assert r.crontab() == lines
	r.service("reload", "ping_reboot")
	assert r.crontab() == lines
	assert r.service("stop", "ping_reboot").returncode == 0
	assert r.crontab() == []


def test_cron_restarts_on_start_but_not_on_stop(fresh):
	r = fresh
	r.set_package("ping_reboot", package("ping_reboot", [("a", {"enable": "1", "time": "5"})]))
	r.set_package("periodic_reboot", package("reboot_instance", [("p", {"enable": "1", "action": "1",
		"days": "mon", "hour": "1", "minute": "2"})]))
	assert r.crond_pid() is None   # no table yet: no cron
	r.service("start", "periodic_reboot")
	first = r.crond_pid()
	assert first
	r.service("start", "ping_reboot")
	second = r.crond_pid()
	assert second and second != first
	r.service("stop", "ping_reboot")
	r.service("stop", "periodic_reboot")
	assert r.crond_pid() == second
	# a reload restarts it
	r.service("reload", "periodic_reboot")
	assert r.crond_pid() not in (None, second)


def test_time_values_that_are_not_minutes_get_no_line(fresh):
	r = fresh
	bad = ["5; touch /tmp/pwned", "*/1", "1,2", "-5", "5 * * * * touch /tmp/pwned #",
		"5\n* * * * * touch /tmp/pwned", "$(touch /tmp/pwned)", "1 "]
	r.set_package("ping_reboot", package("ping_reboot", [("good", {"enable": "1", "time": "2"})]))
	sets = []
	for i, v in enumerate(bad):
		sets += ["bad%d=ping_reboot" % i, "bad%d.enable=1" % i, "bad%d.time=%s" % (i, v)]
	r.uci_set("ping_reboot", sets)
	mark = r.log_mark()
	r.service("start", "ping_reboot")
	assert r.crontab() == [line("*/2 * * * *", "good")]
	assert r.log("ping_reboot", mark) == [
		"The time option of ping_reboot.bad%d is not a number of minutes, no check is scheduled" % i
		for i in range(len(bad))]
	assert not r.sb.exists("/tmp/pwned")


# -- the scheduled reboot's lines

INSTANCES = [
	# (section, options, expected line or None)
	("reboot", {"enable": "1", "days": "mon,fri", "hour": "12", "minute": "00", "action": "1"},
		reboot_line("00", "12", "mon,fri", "/sbin/reboot")),
	("modem2", {"enable": "1", "days": "mon,fri", "hour": "12", "minute": "00", "action": "2", "modem": "2"},
		reboot_line("00", "12", "mon,fri", "/usr/sbin/reboot_modem.sh 2")),
	("nomodem", {"enable": "1", "days": "sun", "hour": "7", "minute": "30", "action": "2"},
		reboot_line("30", "7", "sun", "/usr/sbin/reboot_modem.sh ")),
	("other", {"enable": "1", "days": "sat", "hour": "0", "minute": "5", "action": "3"},
		reboot_line("5", "0", "sat", "")),
	("allweek", {"enable": "1", "days": "mon,tue,wed,thu,fri,sat,sun", "hour": "23", "minute": "59",
		"action": "1", "modem": "$(touch /tmp/pwned)"},
		reboot_line("59", "23", "mon,tue,wed,thu,fri,sat,sun", "/sbin/reboot")),
	("leading", {"enable": "1", "days": "wed", "hour": "09", "minute": "7", "action": "2", "modem": "LTE_1-b"},
		reboot_line("7", "09", "wed", "/usr/sbin/reboot_modem.sh LTE_1-b")),
	("off", {"enable": "0", "days": "mon", "hour": "1", "minute": "1", "action": "1"}, None),
	("yes", {"enable": "yes", "days": "mon", "hour": "1", "minute": "1", "action": "1"}, None),
	("noenable", {"days": "mon", "hour": "1", "minute": "1", "action": "1"}, None),
]


def test_start_writes_a_line_per_enabled_instance(fresh):
	r = fresh
	r.set_package("periodic_reboot", "\nconfig periodic_reboot 'periodic_reboot'\n" +
		package("reboot_instance", [(n, o) for n, o, _ in INSTANCES]))
	mark = r.log_mark()
	assert r.service("start", "periodic_reboot").returncode == 0
	assert r.crontab() == [l for _, _, l in INSTANCES if l]
	assert r.log("periodic_reboot", mark) == []
	assert r.crond_pid()
	assert not r.sb.exists("/tmp/pwned")


def test_missing_options_are_logged_and_the_line_is_still_written(fresh):
	r = fresh
	r.set_package("periodic_reboot", package("reboot_instance", [
		("bare", {"enable": "1"}),
		("nodays", {"enable": "1", "action": "1", "hour": "3", "minute": "4"}),
		("noaction", {"enable": "1", "days": "tue", "hour": "3", "minute": "", "action": ""}),
	]))
	mark = r.log_mark()
	r.service("start", "periodic_reboot")
	assert r.crontab() == [
		reboot_line("", "", "", ""),
		reboot_line("4", "3", "", "/sbin/reboot"),
		reboot_line("", "3", "tue", ""),
	]
	assert r.log("periodic_reboot", mark) == [
		"No action option provided", "No days option provided", "No hour option provided",
		"No minute option provided",
		"No days option provided",
		"No action option provided", "No minute option provided",
	]


HOSTILE = [
	# (option, value, what the log line says it is not)
	("minute", "60", "a minute from 0 to 59"),
	("minute", "*", "a minute from 0 to 59"),
	("minute", "1,2", "a minute from 0 to 59"),
	("minute", "-1", "a minute from 0 to 59"),
	("minute", "007", "a minute from 0 to 59"),
	("minute", "5 * * * * touch /tmp/pwned #", "a minute from 0 to 59"),
	("minute", "7\n* * * * * touch /tmp/pwned", "a minute from 0 to 59"),
	("hour", "24", "an hour from 0 to 23"),
	("hour", "*/2", "an hour from 0 to 23"),
	("hour", "12;touch /tmp/pwned", "an hour from 0 to 23"),
	("days", "mon fri", "a list of week days (mon,...,sun)"),
	("days", "mon,", "a list of week days (mon,...,sun)"),
	("days", ",mon", "a list of week days (mon,...,sun)"),
	("days", "monday", "a list of week days (mon,...,sun)"),
	("days", "Mon", "a list of week days (mon,...,sun)"),
	("days", "*", "a list of week days (mon,...,sun)"),
	("days", "mon;touch /tmp/pwned", "a list of week days (mon,...,sun)"),
	("days", "mon\n* * * * * touch /tmp/pwned", "a list of week days (mon,...,sun)"),
	("modem", "1;touch /tmp/pwned", "a modem id (letters, digits, _ and -)"),
	("modem", "$(touch /tmp/pwned)", "a modem id (letters, digits, _ and -)"),
	("modem", "1 2", "a modem id (letters, digits, _ and -)"),
	("modem", "a/b", "a modem id (letters, digits, _ and -)"),
	("modem", "1\n* * * * * touch /tmp/pwned", "a modem id (letters, digits, _ and -)"),
]


def test_values_that_could_change_the_line_get_no_line(fresh):
	r = fresh
	good = {"enable": "1", "days": "mon", "hour": "1", "minute": "2", "action": "2", "modem": "1"}
	r.set_package("periodic_reboot", package("reboot_instance", [("good", good)]))
	sets = []
	for i, (opt, value, _) in enumerate(HOSTILE):
		sets.append("bad%d=reboot_instance" % i)
		sets += ["bad%d.%s=%s" % (i, k, v) for k, v in dict(good, **{opt: value}).items()]
	r.uci_set("periodic_reboot", sets)
	mark = r.log_mark()
	r.service("start", "periodic_reboot")
	assert r.crontab() == [reboot_line("2", "1", "mon", "/usr/sbin/reboot_modem.sh 1")]
	assert r.log("periodic_reboot", mark) == [
		"The %s option of periodic_reboot.bad%d is not %s, no reboot is scheduled" % (opt, i, what)
		for i, (opt, _, what) in enumerate(HOSTILE)]
	assert not r.sb.exists("/tmp/pwned")


def test_periodic_start_twice_reload_and_restart(fresh):
	r = fresh
	r.set_package("periodic_reboot", package("reboot_instance", [("p", {"enable": "1", "action": "1",
		"days": "sun", "hour": "4", "minute": "0"})]))
	l = reboot_line("0", "4", "sun", "/sbin/reboot")
	r.service("start", "periodic_reboot")
	r.service("start", "periodic_reboot")
	assert r.crontab() == [l, l]
	r.service("reload", "periodic_reboot")
	assert r.crontab() == [l]
	r.service("restart", "periodic_reboot")
	assert r.crontab() == [l]


# -- the shared table

def test_each_service_touches_only_its_own_lines(fresh):
	r = fresh
	r.write("/etc/crontabs/root", FOREIGN[0] + "\n")
	r.set_package("periodic_reboot", package("reboot_instance", [("p", {"enable": "1", "action": "1",
		"days": "mon", "hour": "1", "minute": "2"})]))
	r.set_package("ping_reboot", package("ping_reboot", [("w", {"enable": "1", "time": "5"})]))
	p, w = reboot_line("2", "1", "mon", "/sbin/reboot"), line("*/5 * * * *", "w")
	r.service("start", "periodic_reboot")
	r.sh("echo '%s' >>/etc/crontabs/root" % FOREIGN[1])
	r.service("start", "ping_reboot")
	assert r.crontab() == [FOREIGN[0], p, FOREIGN[1], w]

	r.service("stop", "periodic_reboot")
	assert r.crontab() == [FOREIGN[0], FOREIGN[1], w]
	r.service("start", "periodic_reboot")
	assert r.crontab() == [FOREIGN[0], FOREIGN[1], w, p]
	r.service("stop", "ping_reboot")
	assert r.crontab() == [FOREIGN[0], FOREIGN[1], p]
	r.service("reload", "ping_reboot")
	assert r.crontab() == [FOREIGN[0], FOREIGN[1], p, w]
	r.service("reload", "periodic_reboot")
	assert r.crontab() == [FOREIGN[0], FOREIGN[1], w, p]
	r.service("stop", "ping_reboot")
	r.service("stop", "periodic_reboot")
	assert r.crontab() == FOREIGN


def test_a_last_line_without_its_end_is_kept_whole(fresh):
	r = fresh
	r.write("/etc/crontabs/root", FOREIGN[0])
	r.set_package("ping_reboot", package("ping_reboot", [("w", {"enable": "1", "time": "1"})]))
	r.service("start", "ping_reboot")
	assert r.read("/etc/crontabs/root") == FOREIGN[0] + "\n" + line("*/1 * * * *", "w") + "\n"
	assert r.sh("ls -A /etc/crontabs").stdout.split() == ["root"]


def test_nothing_enabled_writes_no_table_and_runs_no_cron(fresh):
	r = fresh
	r.set_package("ping_reboot", package("ping_reboot", [("w", {"enable": "0", "time": "1"})]))
	r.set_package("periodic_reboot", "\nconfig periodic_reboot 'periodic_reboot'\n")
	r.service("start", "periodic_reboot")
	r.service("start", "ping_reboot")
	assert r.crontab() is None
	assert r.crond_pid() is None


def test_reload_triggers_follow_changes_of_the_packages(fresh):
	r = fresh
	r.set_package("ping_reboot", package("ping_reboot", [("w", {"enable": "1", "time": "5"})]))
	r.set_package("periodic_reboot", package("reboot_instance", [("p", {"enable": "1", "action": "1",
		"days": "mon", "hour": "1", "minute": "2"})]))
	r.service("start", "periodic_reboot")
	r.service("start", "ping_reboot")
	r.sh("reload_config")   # records the current state
	r.sh("uci set ping_reboot.w.time=30 && uci commit ping_reboot && reload_config")
	want = [reboot_line("2", "1", "mon", "/sbin/reboot"), line("0,30 * * * *", "w")]
	wait_until(lambda: r.crontab() == want, what="the watchdog's reload")
	r.sh("uci set periodic_reboot.p.days=sun && uci commit periodic_reboot && reload_config")
	want = [line("0,30 * * * *", "w"), reboot_line("2", "1", "sun", "/sbin/reboot")]
	wait_until(lambda: r.crontab() == want, what="the scheduled reboot's reload")


# -- cron's start script

def test_cron_runs_only_while_a_table_exists(fresh):
	r = fresh
	r.service("restart", "cron")
	assert r.crond_pid() is None
	r.write("/etc/crontabs/root", "")
	r.service("restart", "cron")
	pid = r.crond_pid()
	assert pid
	assert r.sh("cat /proc/%s/cmdline | tr '\\0' ' '" % pid).stdout == "/usr/sbin/crond -f -c /etc/crontabs -l 5 "
	r.service("restart", "cron")
	assert r.crond_pid() not in (None, pid)
	r.remove("/etc/crontabs/root")
	r.service("restart", "cron")
	assert r.crond_pid() is None
