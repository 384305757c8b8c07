"""The reboot schedule's pages ("Periodic Reboot") in Chromium: a new reboot
instance and where "Add" leads, the days and the time of day, the switches,
the list's shown values (as text), and a schedule made and applied on the
pages that reaches the scheduled reboot's cron line."""

import autoreboot_lib
from browser import artifacts  # noqa: F401 (used by every test)
from autoreboot_lib import (DAYS, SCHEDULE, choose, cron_lines, package, press, row_texts,
	save, save_and_apply, session_id, set_packages, staged, title, type_into, visible)
from sandbox import wait_until


SHIPPED = package("periodic_reboot", [("periodic_reboot", {})])


def instances(router, br, *sections):
	set_packages(router, session_id(br), periodic_reboot=SHIPPED + package("reboot_instance", sections))


def value(router, br, section, option):
	return staged(router, session_id(br), "periodic_reboot.%s.%s" % (section, option))


def listed(br):
	return autoreboot_lib.listed(br, "periodic_reboot")


def open_edit(br, section):
	autoreboot_lib.open_edit(br, SCHEDULE, "periodic_reboot", section)


def add(br):
	"""Presses "Add" on the list -> the new instance, whose edit page is open."""
	br.open("/cgi-bin/luci" + SCHEDULE)
	press(br, "input[name^='cbi.cts.periodic_reboot.reboot_instance.']")
	path = br.js("return location.pathname")
	assert path.startswith("/cgi-bin/luci%s/" % SCHEDULE), path
	new = path.rsplit("/", 1)[1]
	br.by_name("cbid.periodic_reboot.%s.time" % new)
	return new


def test_new_instance(router, br):
	instances(router, br)
	br.open("/cgi-bin/luci" + SCHEDULE)
	assert title(br) == "Periodic Reboot"
	assert listed(br) == []
	new = add(br)
	f = "cbid.periodic_reboot.%s." % new
	assert title(br) == "Modify Reboot instance"
	assert [br.shown(f + o) for o in ("enable", "action", "days", "time")] == \
		[False, "Device reboot", ["Monday"], "12:00"]
	assert [o.text for o in br.select(br.by_name(f + "days")).options] == [label for _, label in DAYS]
	assert br.by_name(f + "days").get_attribute("size") == "5"
	assert not visible(br, f + "modem")
	assert {o: value(router, br, new, o) for o in ("enable", "action", "hour", "minute", "days", "modem")} == \
		{"enable": None, "action": "1", "hour": "12", "minute": "00", "days": "mon", "modem": None}

	br.open("/cgi-bin/luci" + SCHEDULE)
	assert listed(br) == [new]
	assert row_texts(br, "periodic_reboot", new) == {"action": "Reboot", "days": "Mon", "time": "12:00"}
	assert br.shown("cbid.periodic_reboot.%s.enable" % new) is False


def test_days(router, br):
	instances(router, br, ("s1", {"enable": "1", "action": "1", "days": "mon,wed,fri", "hour": "7",
		"minute": "30"}))
	open_edit(br, "s1")
	days = "cbid.periodic_reboot.s1.days"
	assert br.shown(days) == ["Monday", "Wednesday", "Friday"]
	save(br)
	assert value(router, br, "s1", "days") == "mon,wed,fri"
	assert row_texts(br, "periodic_reboot", "s1")["days"] == "Mon, Wed, Fri"

	# stored in the order of the choices, whatever the order of choosing
	open_edit(br, "s1")
	sel = br.select(br.by_name(days))
	sel.deselect_all()
	for v in ("sun", "tue", "sat"):
		sel.select_by_value(v)
	save(br)
	assert value(router, br, "s1", "days") == "tue,sat,sun"

	# at least one day
	open_edit(br, "s1")
	br.select(br.by_name(days)).deselect_all()
	save(br)
	assert "This field is required" in br.text("#cbi-periodic_reboot-s1-days")
	assert value(router, br, "s1", "days") == "tue,sat,sun"


TIMES = [
	# typed, (hour, minute) stored, or None: refused
	("24:00", None),
	("7:60", None),
	("7:05", ("7", "05")),
	("23:59", ("23", "59")),
	("07:05", ("07", "05")),
	("7:5", None),
]


def test_time_of_day(router, br):
	instances(router, br, ("s2", {"action": "1", "days": "sun", "hour": "12", "minute": "00"}))
	time = "cbid.periodic_reboot.s2.time"
	for typed, stored in TIMES:
		open_edit(br, "s2")
		before = (value(router, br, "s2", "hour"), value(router, br, "s2", "minute"))
		type_into(br, time, typed)
		save(br)
		if stored is None:
			assert "Some fields are invalid, cannot save values!" in br.text(".alert-message"), typed
			assert "cbi-value-error" in br.find("#cbi-periodic_reboot-s2-time").get_attribute("class"), typed
			assert br.shown(time) == typed
			assert (value(router, br, "s2", "hour"), value(router, br, "s2", "minute")) == before, typed
		else:
			assert br.js("return location.pathname") == "/cgi-bin/luci" + SCHEDULE, typed
			assert (value(router, br, "s2", "hour"), value(router, br, "s2", "minute")) == stored, typed
			assert row_texts(br, "periodic_reboot", "s2")["time"] == typed


MARKUP = "<img src=x onerror=\"window.qelmInjected=1\">"


def test_list_and_switches(router, br):
	instances(router, br,
		("s3", {"enable": "1", "action": "2", "modem": "2", "days": "sat,sun", "hour": "3", "minute": "15"}),
		("s4", {"action": "7", "hour": "3"}),
		("s5", {"enable": "1", "action": "1", "days": "<b>mon</b>," + MARKUP, "hour": MARKUP, "minute": "<i>0</i>"}))
	br.open("/cgi-bin/luci" + SCHEDULE)
	assert listed(br) == ["s3", "s4", "s5"]
	assert row_texts(br, "periodic_reboot", "s3") == {"action": "Modem reboot", "days": "Sat, Sun", "time": "3:15"}
	assert row_texts(br, "periodic_reboot", "s4") == {"action": "None", "days": "-", "time": "-"}
	# values from the package are text, not markup
	assert row_texts(br, "periodic_reboot", "s5") == {"action": "Reboot", "days": "<b>mon</b>, " + MARKUP,
		"time": MARKUP + ":<i>0</i>"}
	assert br.finds("#cbi-periodic_reboot-s5 b, #cbi-periodic_reboot-s5 i, #cbi-periodic_reboot-s5 img") == []
	assert br.js("return window.qelmInjected") is None

	# the list's switch stores "0" unticked
	assert [br.shown("cbid.periodic_reboot.%s.enable" % s) for s in ("s3", "s4", "s5")] == [True, False, True]
	br.by_name("cbid.periodic_reboot.s3.enable").click()
	br.by_name("cbid.periodic_reboot.s4.enable").click()
	save(br)
	assert [value(router, br, s, "enable") for s in ("s3", "s4", "s5")] == ["0", "1", "1"]

	# the edit page's switch removes the option unticked; the modem of a
	# modem restart is shown and kept, and removed for a router reboot
	open_edit(br, "s4")
	f = "cbid.periodic_reboot.s4."
	br.by_name(f + "enable").click()
	choose(br, f + "action", "Modem reboot")
	assert visible(br, f + "modem") and br.shown(f + "modem") == "Cellular 1"
	choose(br, f + "modem", "Cellular 2")
	save(br)
	assert [value(router, br, "s4", o) for o in ("enable", "action", "modem")] == [None, "2", "2"]
	open_edit(br, "s4")
	choose(br, f + "action", "Device reboot")
	assert not visible(br, f + "modem")
	save(br)
	assert [value(router, br, "s4", o) for o in ("action", "modem")] == ["1", None]


def test_schedule_applied_reaches_the_cron_table(router, br):
	instances(router, br)
	router.exec("/etc/init.d/periodic_reboot restart")
	assert not [l for l in cron_lines(router) if "# periodic_reboot" in l]
	new = add(br)
	f = "cbid.periodic_reboot.%s." % new
	br.by_name(f + "enable").click()
	choose(br, f + "action", "Modem reboot")
	choose(br, f + "modem", "Cellular 2")
	sel = br.select(br.by_name(f + "days"))
	for v in ("wed", "fri"):
		sel.select_by_value(v)
	type_into(br, f + "time", "7:05")
	save_and_apply(br, SCHEDULE)
	line = "05 7 * * mon,wed,fri /usr/sbin/reboot_modem.sh 2 # periodic_reboot"
	wait_until(lambda: [l for l in cron_lines(router) if "# periodic_reboot" in l] == [line], timeout=30,
		what="the schedule's cron line")
	wait_until(lambda: router.exec("pidof crond").returncode == 0, what="cron")
