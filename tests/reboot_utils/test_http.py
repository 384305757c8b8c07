"""HTTP checks against BusyBox httpd on 127.0.0.1 inside the sandbox (a good
page, an empty one, a missing one, a slow one), the router's wget itself,
checks that run at the same time, and a stop that ends running checks."""

import time

import pytest

from watchdog_lib import package, rule, wait_until

PORT = 8080
SITE = "127.0.0.1:%d" % PORT
GOOD = "good page\n"

SLOW_CGI = """#!/bin/sh
sleep "${QUERY_STRING:-30}"
echo "Content-Type: text/plain"
echo
echo late
"""

SHORT_CGI = """#!/bin/sh
echo "Content-Type: text/plain"
echo "Content-Length: 100"
echo
echo short
"""


@pytest.fixture(scope="module", autouse=True)
def site(router):
	r = router
	r.sh("mkdir -p /www/test/cgi-bin /www/test/dir")
	r.write("/www/test/index.html", GOOD)
	r.write("/www/test/page.txt", GOOD)
	r.write("/www/test/dir/index.html", "in dir\n")
	r.write("/www/test/empty.html", "")
	r.write("/www/test/cgi-bin/slow", SLOW_CGI, 0o755)
	r.write("/www/test/cgi-bin/short", SHORT_CGI, 0o755)
	r.sh("httpd -f -p %s -h /www/test </dev/null >/dev/null 2>&1 &" % SITE)
	wait_until(lambda: r.sb.exec(["wget", "-q", "-O", "/dev/null", "http://%s/" % SITE]).returncode == 0,
		what="the web server")


def downloads(r):
	return [f for f in r.sh("ls /tmp").stdout.split() if f.startswith("wget_check_file")]


CHECKS = [
	# (host, time_out, the check succeeds)
	pytest.param(SITE + "/index.html", "5", True, id="good-page"),
	pytest.param("http://%s/" % SITE, "5", True, id="full-address"),
	pytest.param(SITE + "/dir", "5", True, id="redirect"),
	pytest.param(SITE + "/cgi-bin/slow?1", "5", True, id="slow-within-time-out"),
	pytest.param(SITE + "/empty.html", "5", False, id="empty-page"),
	pytest.param(SITE + "/missing.html", "5", False, id="missing-page"),
	pytest.param(SITE + "/cgi-bin/slow?30", "1", False, id="slow-page"),
	pytest.param(SITE + "/cgi-bin/short", "5", False, id="cut-short"),
	pytest.param("127.0.0.1:8081/", "5", False, id="no-server"),
	pytest.param("https://%s/" % SITE, "5", False, id="https"),
	pytest.param("192.0.2.1/", "1", False, id="unreachable"),
]


@pytest.mark.parametrize("host,time_out,ok", CHECKS)
def test_wget_check(router, host, time_out, ok):
	r = router
	r.set_package("ping_reboot", package("ping_reboot", [("w", rule(type="wget", host=host,
		time_out=time_out, retry="3", current_try="1"))]))
	t = time.monotonic()
	rc, count, log = r.run_check("w")
	assert rc == 0
	if ok:
		assert (count, log) == ("0", ["Wget URL successful."])
	else:
		assert (count, log) == ("2", ["Can't wget URL.", "Will be retrying wget"])
	# the slow page is given up after the time-out, long before it answers
	assert time.monotonic() - t < 20
	assert downloads(r) == []


def test_checks_at_the_same_time_see_their_own_result(router):
	r = router
	r.set_package("ping_reboot", package("ping_reboot", [
		("a", rule(type="wget", host=SITE + "/cgi-bin/slow?1", time_out="5", retry="3")),
		("b", rule(type="wget", host=SITE + "/missing.html", time_out="5", retry="3")),
		("c", rule(type="wget", host=SITE + "/index.html", time_out="5", retry="3")),
	]))
	mark = r.log_mark()
	r.sh("for s in a b c; do /usr/sbin/ping_reboot.sh $s & done; wait")
	assert [r.get("ping_reboot.%s.current_try" % s) for s in "abc"] == ["0", "1", "0"]
	log = r.log("ping_reboot.sh", mark)
	assert sorted(log) == sorted(["Wget URL successful."] * 2 + ["Can't wget URL.", "Will be retrying wget"])
	assert downloads(r) == []


def test_stop_ends_the_running_checks(router):
	r = router
	r.set_package("ping_reboot", package("ping_reboot", [
		("slow", rule(type="wget", host=SITE + "/cgi-bin/slow?30", time_out="60", time="120")),
		("slower", rule(type="wget", host=SITE + "/cgi-bin/slow?40", time_out="60", time="120")),
	]))
	r.service("start", "ping_reboot")
	assert len(r.crontab()) == 2
	r.sh("/usr/sbin/ping_reboot.sh slow </dev/null >/dev/null 2>&1 & "
		"/usr/sbin/ping_reboot.sh slower </dev/null >/dev/null 2>&1 &")
	wait_until(lambda: len(downloads(r)) == 2 and r.sb.exec("pidof wget").stdout.split(),
		what="the checks to fetch")
	assert r.service("stop", "ping_reboot").returncode == 0
	assert r.sb.exec("pidof ping_reboot.sh").returncode != 0
	assert r.sb.exec("pidof wget").returncode != 0
	assert downloads(r) == []
	assert r.crontab() == []
	# the counters as the killed checks left them
	assert [r.get("ping_reboot.%s.current_try" % s) for s in ("slow", "slower")] == ["1", "1"]


# -- the router's wget

WGET = [
	# (arguments, exit status, body in /tmp/out or None, text in standard error)
	pytest.param(["-q", "-O", "/tmp/out", "http://%s/index.html" % SITE], 0, GOOD, "", id="fetch"),
	pytest.param(["-O", "/tmp/out", "http://%s/dir" % SITE], 0, "in dir\n", "download completed (7 bytes)",
		id="redirect"),
	pytest.param(["-q", "-O", "/tmp/out", "http://%s/empty.html" % SITE], 0, "", "", id="empty"),
	pytest.param(["-O", "/tmp/out", "http://%s/missing.html" % SITE], 8, None,
		"server returned error: HTTP/1.1 404 Not Found", id="missing"),
	pytest.param(["-q", "-O", "/tmp/out", "http://%s/missing.html" % SITE], 8, None, "", id="missing-quiet"),
	pytest.param(["-T", "1", "-O", "/tmp/out", "http://%s/cgi-bin/slow?30" % SITE], 4, None,
		"timed out while waiting for the reply", id="time-out"),
	pytest.param(["-O", "/tmp/out", "http://%s/cgi-bin/short" % SITE], 4, None,
		"the server closed the connection after 6 of 100 bytes", id="cut-short"),
	pytest.param(["-O", "/tmp/out", "http://127.0.0.1:8081/"], 4, None,
		"cannot connect to 127.0.0.1 port 8081: Connection refused", id="refused"),
	pytest.param(["-q", "-O", "/tmp/out", SITE + "/"], 1, None,
		"cannot fetch '%s/': not an http:// or https:// address" % SITE, id="no-scheme"),
	pytest.param(["-q", "-O", "/tmp/out", "ftp://127.0.0.1/"], 1, None, "not an http:// or https:// address",
		id="ftp"),
	pytest.param(["-q", "-O", "/tmp/out", "https://127.0.0.1/"], 1, None, "no TLS support", id="https"),
	pytest.param(["-q", "-O", "/tmp/out", "--", "-O"], 1, None, "not an http:// or https:// address",
		id="dash-address"),
	pytest.param(["-T", "0", "http://%s/" % SITE], 2, None, "invalid time-out '0'", id="zero-time-out"),
	pytest.param(["-T", "x", "http://%s/" % SITE], 2, None, "invalid time-out 'x'", id="bad-time-out"),
	pytest.param(["-x", "http://%s/" % SITE], 2, None, "unknown option -x", id="bad-option"),
	pytest.param(["-O"], 2, None, "option -O needs a value", id="no-output"),
	pytest.param([], 2, None, "Usage: wget", id="no-address"),
]


@pytest.mark.parametrize("args,status,body,err", WGET)
def test_wget(router, args, status, body, err):
	r = router
	r.remove("/tmp/out")
	t = time.monotonic()
	res = r.sh(["wget"] + args, check=False)
	assert res.returncode == status, res.stderr
	assert err in res.stderr
	if not err:
		assert res.stderr == ""
	assert r.read("/tmp/out") == body
	assert time.monotonic() - t < 20


def test_wget_to_standard_output_and_to_a_named_file(router):
	r = router
	res = r.sh(["wget", "-q", "-O", "-", "http://%s/page.txt" % SITE])
	assert res.stdout == GOOD
	r.remove("/tmp/page.txt")
	r.sh("cd /tmp && wget -q http://%s/page.txt" % SITE)
	assert r.read("/tmp/page.txt") == GOOD


def test_a_failed_fetch_writes_nothing_into_an_existing_file(router):
	r = router
	r.write("/tmp/out", "")
	assert r.sh(["wget", "-q", "-O", "/tmp/out", "http://%s/missing.html" % SITE], check=False).returncode == 8
	assert r.read("/tmp/out") == ""
