"""The watchdog's check, /usr/sbin/ping_reboot.sh SECTION, under BusyBox ash
in a booted router: real pings of 127.0.0.1 and of addresses that do not
answer, the failure counter, the actions (with the recording reboot command
and modem service), the log, the argument vectors of ping and wget, and
values that must not reach a command line."""

import time

import pytest

from watchdog_lib import SILENT, UNREACHABLE, package, rule

OK, FAIL = "127.0.0.1", UNREACHABLE


@pytest.fixture(scope="module", autouse=True)
def services(router):
	router.start_gsmd({"modems": [{"id": "9"}]})
	router.drop_pings(SILENT)
	yield


@pytest.fixture
def r(router):
	router.clear_records("/etc/board.json")
	return router


def set_rule(r, **options):
	r.set_package("ping_reboot", package("ping_reboot", [("w", rule(**options))]))


def step(r, host):
	"""One check against host: (current_try after it, its log lines)."""
	rc, count, log = r.run_check("w", ["w.host=" + host] if host is not None else [])
	assert rc == 0
	return count, log


FAILED = ["Can't ping URL.", "Will be retrying ping"]
PASSED = ["Ping URL successful."]

SEQUENCES = [
	# (rule options, [(host, current_try after, log)], reboots, modem service calls)
	pytest.param({"action": "1", "retry": "2"},
		[(FAIL, "1", FAILED), (FAIL, "0", ["Can't ping URL.", "Rebooting router after 2 unsuccessful tries"])],
		["reboot"], [], id="fail-fail-reboot"),
	pytest.param({"action": "1", "retry": "2"},
		[(FAIL, "1", FAILED), (OK, "0", PASSED), (FAIL, "1", FAILED)],
		[], [], id="fail-ok-fail"),
	pytest.param({"action": "1", "retry": "3"},
		[(FAIL, "1", FAILED), (FAIL, "2", FAILED),
		(FAIL, "0", ["Can't ping URL.", "Rebooting router after 3 unsuccessful tries"]),
		(FAIL, "1", FAILED)],
		["reboot"], [], id="counter-starts-again-after-the-action"),
	pytest.param({"action": "3", "retry": "2"},
		[(FAIL, "1", FAILED), (FAIL, "0", ["Can't ping URL."])],
		[], [], id="action-3-nothing"),
	pytest.param({"action": "7", "retry": "1"},
		[(FAIL, "0", ["Can't ping URL."])], [], [], id="other-action-nothing"),
	pytest.param({"action": None, "retry": "1"},
		[(FAIL, "0", ["Can't ping URL."])], [], [], id="no-action-nothing"),
	pytest.param({"action": "2", "retry": "1", "modem": "2"},
		[(FAIL, "0", ["Can't ping URL.", "Restarting modem after 1 unsuccessful tries"])],
		[], [("reinit_modems", {"id": "2"})], id="restart-modem"),
	pytest.param({"action": "2", "retry": "2", "modem": "$(touch /tmp/pwned)\""},
		[(FAIL, "1", FAILED), (FAIL, "0", ["Can't ping URL.", "Restarting modem after 2 unsuccessful tries"])],
		[], [("reinit_modems", {"id": "$(touch /tmp/pwned)\""})], id="modem-id-as-json-text"),
	pytest.param({"action": "1", "retry": "2", "current_try": "08"},
		[(FAIL, "0", ["Can't ping URL.", "Rebooting router after 2 unsuccessful tries"])],
		["reboot"], [], id="count-08-is-decimal"),
	pytest.param({"action": "1", "retry": "02", "current_try": "abc"},
		[(FAIL, "1", FAILED), (FAIL, "0", ["Can't ping URL.", "Rebooting router after 02 unsuccessful tries"])],
		["reboot"], [], id="count-not-a-number-is-0"),
	pytest.param({"action": "1", "retry": "1", "current_try": "$((1/0))"},
		[(OK, "0", PASSED)], [], [], id="count-with-arithmetic-is-0"),
	pytest.param({"action": "1", "retry": "x"},
		[(FAIL, "1", ["Can't ping URL.", "The retry option is not a number, no action is taken",
			"Will be retrying ping"])], [], [], id="retry-not-a-number"),
	pytest.param({"action": "1", "retry": "$(reboot)", "current_try": "4"},
		[(FAIL, "5", ["Can't ping URL.", "The retry option is not a number, no action is taken",
			"Will be retrying ping"])], [], [], id="retry-with-a-command"),
	pytest.param({"action": "1", "retry": None},
		[(FAIL, "1", ["Can't ping URL.", "No retry option provided, no action is taken",
			"Will be retrying ping"])], [], [], id="no-retry"),
]


@pytest.mark.parametrize("options,steps,reboots,calls", SEQUENCES)
def test_counter_and_actions(r, options, steps, reboots, calls):
	set_rule(r, **options)
	for i, (host, count, log) in enumerate(steps):
		assert step(r, host) == (count, log), "step %d" % (i + 1)
	assert r.reboots() == reboots
	assert r.gsmd_calls() == calls
	assert not r.sb.exists("/tmp/pwned")


@pytest.mark.parametrize("enable", ["0", "yes", "", None, " 1"])
def test_a_rule_that_is_not_enabled_does_nothing(r, enable):
	set_rule(r, enable=enable, host=FAIL, retry="1", current_try="5", modem="")
	before = r.show("ping_reboot")
	mark = r.log_mark()
	assert r.check("w").returncode == 0
	assert r.show("ping_reboot") == before
	assert r.log("ping_reboot.sh", mark) == []
	assert r.reboots() == [] and r.gsmd_calls() == []


def test_an_empty_modem_is_found_at_the_first_check_whatever_the_action(r):
	set_rule(r, action="1", modem=None, retry="5")
	r.write("/etc/board.json", '{"modems": [{"id": "4", "primary": true}]}')
	assert step(r, OK) == ("0", PASSED)
	assert r.get("ping_reboot.w.modem") == "4"
	# kept from then on: the board description is not read again
	r.write("/etc/board.json", '{"modems": [{"id": "5", "primary": true}]}')
	assert step(r, FAIL) == ("1", FAILED)
	assert r.get("ping_reboot.w.modem") == "4"


def test_ping_waits_the_time_out_for_an_address_that_does_not_answer(r):
	set_rule(r, host=SILENT, time_out="2", retry="5")
	t = time.monotonic()
	assert step(r, None) == ("1", FAILED)
	assert time.monotonic() - t >= 1.5
	set_rule(r, host=OK, packet_size="1000")
	assert step(r, None) == ("0", PASSED)


def test_stale_generated_names_still_find_their_rule(r):
	"""The store names an anonymous section after its contents: once a check
	has changed the counter, the name in the cron line is an old one."""
	r.set_package("ping_reboot", package("ping_reboot", [
		(None, rule(host=FAIL, retry="3", modem="1")),
		(None, rule(host=FAIL, retry="2", modem="1")),
	]))
	r.service("start", "ping_reboot")
	r.service("stop", "cron")   # the checks run here, one by one
	cron = [l.split()[-1] for l in r.crontab() if "sbin/ping_reboot" in l]
	assert cron == r.names("ping_reboot")
	for _ in range(2):
		for name in cron:
			assert r.check(name).returncode == 0
	assert r.names("ping_reboot") != cron
	assert [r.get("ping_reboot.@ping_reboot[%d].current_try" % i) for i in (0, 1)] == ["2", "0"]
	assert r.reboots() == ["reboot"]
	r.service("stop", "ping_reboot")


@pytest.mark.parametrize("section", ["", "a;b", "w w", "$(touch /tmp/pwned)", "../w"])
def test_a_section_argument_that_is_no_name_is_refused(r, section):
	set_rule(r)
	res = r.check(section)
	assert res.returncode == 2
	assert "Usage:" in res.stderr
	assert not r.sb.exists("/tmp/pwned")


@pytest.mark.parametrize("section", ["missing", "cfg09abcd"])
def test_an_unknown_section_does_nothing(r, section):
	set_rule(r)
	r.uci_set("ping_reboot", ["other=something", "other.enable=1"])
	mark = r.log_mark()
	assert r.check(section).returncode == 0
	assert r.check("other").returncode == 0
	assert r.log("ping_reboot.sh", mark) == []


# -- argument vectors, with ping and wget replaced by a recorder

RECORDER = r"""#!/bin/sh
# records its arguments, then exits with the status in /tmp/tool.status;
# as wget, it writes /tmp/tool.body to its -O file
{
	printf '%s' "${0##*/}"
	for a; do printf '\036%s' "$a"; done
	prev=
	for a; do
		[ "$prev" = -O ] && { [ -f "$a" ] && printf '\036exists'; [ -f /tmp/tool.body ] && cat /tmp/tool.body >"$a"; }
		prev="$a"
	done
	printf '\035'
} >>/tmp/tool.args
exit "$(cat /tmp/tool.status 2>/dev/null || echo 0)"
"""


@pytest.fixture(scope="class")
def recorders(router):
	router.sh("mv /usr/bin/wget /usr/bin/wget.real && rm /bin/ping")
	router.write("/usr/bin/wget", RECORDER, 0o755)
	router.write("/bin/ping", RECORDER, 0o755)
	yield
	router.sh("rm -f /bin/ping /usr/bin/wget && ln -s busybox /bin/ping && mv /usr/bin/wget.real /usr/bin/wget")


@pytest.fixture
def recorded(r, recorders):
	r.clear_records("/tmp/tool.args", "/tmp/tool.status", "/tmp/tool.body")
	return r


def calls(r):
	return [c.split("\036") for c in (r.read("/tmp/tool.args") or "").split("\035") if c]


HOSTILE_HOSTS = ["-f", "-c9", "$(touch /tmp/pwned)", "`touch /tmp/pwned`", "a b;touch /tmp/pwned", "x\ny", "*"]


@pytest.mark.usefixtures("recorders")
class TestArguments:
	"""ping and wget replaced by the recorder."""

	@pytest.mark.parametrize("options,argv", [
		({}, ["-q", "-c", "1", "-W", "1", "-s", "56", "--", "127.0.0.1"]),
		({"time_out": "9999", "packet_size": "0", "host": "host.example"},
			["-q", "-c", "1", "-W", "9999", "-s", "0", "--", "host.example"]),
		({"time_out": "1 -f", "packet_size": "$(touch /tmp/pwned)"},
			["-q", "-c", "1", "-W", "1 -f", "-s", "$(touch /tmp/pwned)", "--", "127.0.0.1"]),
		({"time_out": None, "packet_size": None}, ["-q", "-c", "1", "--", "127.0.0.1"]),
		({"type": "other"}, ["-q", "-c", "1", "-W", "1", "-s", "56", "--", "127.0.0.1"]),
	] + [({"host": h}, ["-q", "-c", "1", "-W", "1", "-s", "56", "--", h]) for h in HOSTILE_HOSTS])
	def test_ping_arguments(self, recorded, options, argv):
		set_rule(recorded, **options)
		recorded.check("w")
		assert calls(recorded) == [["ping"] + argv]
		assert not recorded.sb.exists("/tmp/pwned")

	@pytest.mark.parametrize("host,url", [
		("127.0.0.1:8080/status", "http://127.0.0.1:8080/status"),
		("http://127.0.0.1/x", "http://127.0.0.1/x"),
		("https://127.0.0.1/x", "https://127.0.0.1/x"),
		("HTTP://h", "http://HTTP://h"),
		("-O/etc/passwd", "http://-O/etc/passwd"),
	] + [(h, "http://" + h) for h in HOSTILE_HOSTS])
	def test_wget_arguments(self, recorded, host, url):
		set_rule(recorded, type="wget", host=host, time_out="7")
		recorded.check("w")
		(c,) = calls(recorded)
		assert c[:4] == ["wget", "-q", "-T", "7"]
		assert c[4] == "-O" and c[5].startswith("/tmp/wget_check_file.")
		assert c[6:] == ["--", url, "exists"]
		assert not recorded.sb.exists(c[5])
		assert not recorded.sb.exists("/tmp/pwned")

	def test_wget_without_a_time_out(self, recorded):
		set_rule(recorded, type="wget", time_out=None)
		recorded.check("w")
		(c,) = calls(recorded)
		assert c[:2] == ["wget", "-q"] and c[2] == "-O" and c[4:] == ["--", "http://127.0.0.1", "exists"]

	@pytest.mark.parametrize("status,body,ok", [
		("0", "page", True),
		("0", None, False),    # nothing written: an empty file
		("1", "page", True),   # the file decides, not the status
		("8", None, False),
	])
	def test_the_download_file_decides(self, recorded, status, body, ok):
		set_rule(recorded, type="wget", retry="5")
		recorded.write("/tmp/tool.status", status)
		if body is not None:
			recorded.write("/tmp/tool.body", body)
		assert step(recorded, None) == (("0", ["Wget URL successful."]) if ok
			else ("1", ["Can't wget URL.", "Will be retrying wget"]))
		assert recorded.sh("ls /tmp").stdout.count("wget_check_file") == 0
