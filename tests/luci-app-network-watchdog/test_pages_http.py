"""The Auto Reboot pages over HTTP: the menu entries, the edit pages' way
back to their list, and posted values that the forms must refuse: a choice
that is none of a list's choices (the cron lines are built from them) and
texts outside their datatype are not stored."""

import pytest

from autoreboot_lib import PASSWORD, SCHEDULE, WATCHDOG, package, set_packages, staged
from webform import Session, menu


@pytest.fixture(scope="module")
def session(router):
	return Session.login(router, PASSWORD)


RULE = {"enable": "0", "type": "ping", "action": "3", "time": "5", "time_out": "5", "packet_size": "56",
	"retry": "2", "host": "127.0.0.1"}
INSTANCE = {"enable": "1", "action": "1", "days": "mon", "hour": "12", "minute": "00"}


@pytest.fixture
def packages(router, session):
	set_packages(router, session.sid, ping_reboot=package("ping_reboot", [("r1", RULE)]),
		periodic_reboot=package("periodic_reboot", [("periodic_reboot", {})])
		+ package("reboot_instance", [("s1", INSTANCE)]))


def test_menu(router, session):
	node = menu(router, "admin/services/auto-reboot")
	assert (node["title"], node["order"], node["action"]) == ("Auto Reboot", 30, {"type": "firstchild"})
	kids = node["children"]
	assert sorted(kids) == ["periodic-reboot", "ping-reboot"]
	for name, title, order, models in (
			("ping-reboot", "Ping/Wget Reboot", 1, ("auto-reboot/ping-reboot-owerview", "auto-reboot/ping-reboot")),
			("periodic-reboot", "Periodic Reboot", 2, ("auto-reboot/periodic-reboot", "auto-reboot/reboot-instance"))):
		k = kids[name]
		assert (k["title"], k["order"], k["leaf"]) == (title, order, True)
		assert k["action"] == {"type": "arcombine", "targets": [{"type": "cbi", "path": m} for m in models]}

	# The menu entry opens its first child, the watchdog's list.
	page = session.get("/admin/services/auto-reboot")
	assert page.status == 200 and page.legends == ["Ping Reboot Settings"]


@pytest.mark.parametrize("path, section", [
	(WATCHDOG, "nosuch"),
	(WATCHDOG, "s1"),                    # a section of the other package's name
	(SCHEDULE, "periodic_reboot"),       # a section of another type
	(SCHEDULE, "r1"),
])
def test_edit_page_of_no_section(session, packages, path, section):
	r = session.request("GET", path + "/" + section)
	assert r.status == 302 and r.headers["location"] == "/cgi-bin/luci" + path


# (page, section, option, posted value, other changes, stored afterwards:
# None for "refused, the stored value stays")
POSTS = [
	(WATCHDOG, "r1", "type", "wget; /sbin/reboot", {}, None),
	(WATCHDOG, "r1", "type", "ping\n* * * * * /sbin/reboot", {}, None),
	(WATCHDOG, "r1", "type", "wget", {}, "wget"),
	(WATCHDOG, "r1", "action", "4", {}, None),
	(WATCHDOG, "r1", "action", "1 #", {}, None),
	(WATCHDOG, "r1", "action", "2", {}, "2"),
	(WATCHDOG, "r1", "modem", "1;reboot", {"action": "2"}, None),
	(WATCHDOG, "r1", "modem", "3", {"action": "2"}, None),
	(WATCHDOG, "r1", "modem", "2", {"action": "2"}, "2"),
	(WATCHDOG, "r1", "time", "*", {}, None),
	(WATCHDOG, "r1", "time", "5 * * * * /sbin/reboot #", {}, None),
	(WATCHDOG, "r1", "time", "7", {}, None),
	(WATCHDOG, "r1", "time", "120", {}, "120"),
	(WATCHDOG, "r1", "host", "127.0.0.1;reboot", {}, None),
	(WATCHDOG, "r1", "time_out", "$(reboot)", {}, None),
	(WATCHDOG, "r1", "time_out", "10000", {}, None),
	(SCHEDULE, "s1", "action", "1 /sbin/reboot", {}, None),
	(SCHEDULE, "s1", "action", "3", {}, None),
	(SCHEDULE, "s1", "action", "2", {}, "2"),
	(SCHEDULE, "s1", "modem", "2 $(reboot)", {"action": "2"}, None),
	(SCHEDULE, "s1", "modem", "1", {"action": "2"}, "1"),
	(SCHEDULE, "s1", "days", "mon,tue", {}, None),
	(SCHEDULE, "s1", "days", "* * * * /sbin/reboot #", {}, None),
	(SCHEDULE, "s1", "days", "monday", {}, None),
	(SCHEDULE, "s1", "days", "fri", {}, "fri"),
	(SCHEDULE, "s1", "time", "7:05 * * * /sbin/reboot", {}, None),
]


@pytest.mark.parametrize("path, section, option, value, more, stored", POSTS,
	ids=["%s-%s-%d" % (p[0].rsplit("/", 1)[1], p[2], i) for i, p in enumerate(POSTS)])
def test_posted_values(router, session, packages, path, section, option, value, more, stored):
	config = "ping_reboot" if path == WATCHDOG else "periodic_reboot"
	key = "%s.%s.%s" % (config, section, option)
	before = staged(router, session.sid, key)
	page = session.get(path + "/" + section)
	changes = {"cbid.%s.%s.%s" % (config, section, k): v for k, v in more.items()}
	changes["cbid." + key] = value
	after = session.submit(page, changes)
	if stored is None:
		assert after.invalid, after.text
		assert after.status == 200
		assert staged(router, session.sid, key) == before
	else:
		assert after.status == 302, after.text
		assert staged(router, session.sid, key) == stored


def test_one_bad_day_among_good_ones(router, session, packages):
	"""Each day posted is one choice: a bad one among good ones is refused."""
	page = session.get(SCHEDULE + "/s1")
	days = "cbid.periodic_reboot.s1.days"
	fields = [f for f in page.posted() if f[0] != days] + [(days, "mon"), (days, "wed;reboot"), (days, "fri")]
	after = session.post(SCHEDULE + "/s1", fields)
	assert after.invalid
	assert staged(router, session.sid, "periodic_reboot.s1.days") == "mon"
	fields = [f for f in page.posted() if f[0] != days] + [(days, "fri"), (days, "mon")]
	assert session.post(SCHEDULE + "/s1", fields).status == 302
	assert staged(router, session.sid, "periodic_reboot.s1.days") == "mon,fri"
