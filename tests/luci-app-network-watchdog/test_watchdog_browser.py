"""The watchdog's pages ("Ping/Wget Reboot") in Chromium: a new rule and what
its edit page stores, the interval kept at five minutes or more for a router
reboot, fields removed by their dependencies, the list's shown values (as
text), Delete with its confirmation, and a rule made and applied on the pages
that reaches the watchdog's cron line."""

import re

from selenium.common.exceptions import NoAlertPresentException

import autoreboot_lib
from browser import artifacts  # noqa: F401 (used by every test)
from autoreboot_lib import (WATCHDOG, choose, cron_lines, package, press, row_texts, save,
	save_and_apply, session_id, set_packages, staged, title, type_into, visible)
from sandbox import wait_until

INTERVALS = ["1 mins", "2 mins", "3 mins", "4 mins", "5 mins", "15 mins", "30 mins", "1 hour", "2 hours"]


def rules(router, br, *sections):
	set_packages(router, session_id(br), ping_reboot=package("ping_reboot", sections))


def rule_value(router, br, section, option):
	return staged(router, session_id(br), "ping_reboot.%s.%s" % (section, option))


def listed(br):
	return autoreboot_lib.listed(br, "ping_reboot")


def open_edit(br, section):
	autoreboot_lib.open_edit(br, WATCHDOG, "ping_reboot", section)


def intervals_offered(br, section):
	"""The labels of the interval choices that are not hidden."""
	return br.js("""return Array.prototype.filter.call(document.getElementById(arguments[0]).options,
		function(o) { return !o.hidden; }).map(function(o) { return o.text; });""",
		"cbid.ping_reboot.%s.time" % section)


def test_new_rule(router, br):
	rules(router, br)
	br.open("/cgi-bin/luci" + WATCHDOG)
	assert title(br) == "Ping Reboot Settings"
	assert listed(br) == []
	press(br, "input[name^='cbi.cts.ping_reboot.ping_reboot.']")
	[new] = listed(br)
	assert row_texts(br, "ping_reboot", new) == {"type": "-", "action": "None", "time": "-", "time_out": "-",
		"retry": "-", "host": "-"}
	assert br.shown("cbid.ping_reboot.%s.enable" % new) is False
	assert router.exec(["uci", "-X", "-P", "/var/run/rpcd/uci-" + session_id(br), "show", "ping_reboot"]).stdout \
		== "ping_reboot.%s=ping_reboot\n" % new

	br.find("#cbi-ping_reboot-%s .cbi-button-edit" % new).click()
	f = "cbid.ping_reboot.%s." % new
	br.by_name(f + "host")
	assert title(br) == "Ping/Wget Reboot Settings"
	assert [br.shown(f + o) for o in ("enable", "type", "action", "time", "time_out", "packet_size", "retry",
		"host")] == [False, "Ping", "Device reboot", "5 mins", "10", "56", "2", "8.8.8.8"]
	assert intervals_offered(br, new) == INTERVALS[4:]
	assert not visible(br, f + "modem")
	save(br)
	assert br.js("return location.pathname") == "/cgi-bin/luci" + WATCHDOG
	assert {o: rule_value(router, br, new, o) for o in ("enable", "type", "action", "modem", "time", "time_out",
		"packet_size", "retry", "host")} == {"enable": "0", "type": "ping", "action": "1", "modem": None,
		"time": "5", "time_out": "10", "packet_size": "56", "retry": "2", "host": "8.8.8.8"}
	assert row_texts(br, "ping_reboot", new) == {"type": "Ping", "action": "Reboot", "time": "5", "time_out": "10",
		"retry": "2", "host": "8.8.8.8"}


def test_interval_for_a_reboot(router, br):
	rules(router, br, ("r2", {"type": "ping", "action": "3", "time": "2", "time_out": "5", "retry": "2",
		"host": "127.0.0.1"}))
	open_edit(br, "r2")
	action, time = "cbid.ping_reboot.r2.action", "cbid.ping_reboot.r2.time"
	assert (br.shown(action), br.shown(time)) == ("None", "2 mins")
	assert intervals_offered(br, "r2") == INTERVALS

	choose(br, action, "Device reboot")
	assert br.shown(time) == "5 mins"
	assert intervals_offered(br, "r2") == INTERVALS[4:]
	choose(br, action, "None")
	assert br.shown(time) == "2 mins"
	assert intervals_offered(br, "r2") == INTERVALS

	# An interval chosen while the action reboots is kept.
	choose(br, action, "Device reboot")
	choose(br, time, "30 mins")
	choose(br, action, "Modem reboot")
	assert br.shown(time) == "30 mins"
	assert intervals_offered(br, "r2") == INTERVALS
	save(br)
	assert [rule_value(router, br, "r2", o) for o in ("action", "modem", "time")] == ["2", "1", "30"]


def test_fields_removed_by_dependencies(router, br):
	rules(router, br, ("r3", {"type": "ping", "action": "2", "modem": "2", "time": "15", "time_out": "5",
		"packet_size": "100", "retry": "2", "host": "127.0.0.1"}))
	open_edit(br, "r3")
	f = "cbid.ping_reboot.r3."
	assert visible(br, f + "modem") and br.shown(f + "modem") == "Cellular 2"
	choose(br, f + "action", "Device reboot")
	assert not visible(br, f + "modem")
	save(br)
	assert [rule_value(router, br, "r3", o) for o in ("action", "modem", "packet_size")] == ["1", None, "100"]

	open_edit(br, "r3")
	assert visible(br, f + "packet_size")
	choose(br, f + "type", "Wget")
	assert not visible(br, f + "packet_size")
	save(br)
	assert [rule_value(router, br, "r3", o) for o in ("type", "packet_size", "time_out")] == ["wget", None, "5"]


MARKUP = "<img src=x onerror=\"window.qelmInjected=1\">"


def test_list(router, br):
	rules(router, br,
		("r4", {"enable": "1", "type": "wget", "action": "2", "time": "15", "retry": "3", "host": "example.com",
			"host2": "10.0.0.2"}),
		("r5", {"enable": "0", "type": "ping", "action": "9", "time": "60", "time_out": "7", "retry": "1",
			"host": "127.0.0.1", "host1": "127.0.0.2"}),
		("r6", {"type": "<b>wget</b>", "time": MARKUP, "host": "<script>window.qelmInjected=2</script>",
			"host1": MARKUP}))
	br.open("/cgi-bin/luci" + WATCHDOG)
	assert listed(br) == ["r4", "r5", "r6"]
	assert row_texts(br, "ping_reboot", "r4") == {"type": "Wget", "action": "Modem reboot", "time": "15",
		"time_out": "-", "retry": "3", "host": "example.com, 10.0.0.2"}
	assert row_texts(br, "ping_reboot", "r5") == {"type": "Ping", "action": "None", "time": "60", "time_out": "7",
		"retry": "1", "host": "127.0.0.1, 127.0.0.2"}
	# values from the package are text, not markup
	assert row_texts(br, "ping_reboot", "r6") == {"type": "<b>wget</b>", "action": "None", "time": MARKUP,
		"time_out": "-", "retry": "-", "host": "<script>window.qelmInjected=2</script>, " + MARKUP}
	assert br.finds("#cbi-ping_reboot-r6 b, #cbi-ping_reboot-r6 img, #cbi-ping_reboot-r6 .cbi-dvalue script") == []
	assert br.js("return window.qelmInjected") is None

	# the switch of the list: unticked stores "0", ticked "1"
	assert [br.shown("cbid.ping_reboot.%s.enable" % s) for s in ("r4", "r5", "r6")] == [True, False, False]
	br.by_name("cbid.ping_reboot.r4.enable").click()
	br.by_name("cbid.ping_reboot.r5.enable").click()
	save(br)
	assert [rule_value(router, br, s, "enable") for s in ("r4", "r5", "r6")] == ["0", "1", "0"]


def confirmation(br):
	"""The page's confirmation dialog, once it is open."""
	def open_alert(d):
		try:
			return d.switch_to.alert
		except NoAlertPresentException:
			return None
	return br.wait(open_alert, what="the confirmation")


def test_delete_asks_first(router, br):
	rules(router, br, ("r7", {"host": "127.0.0.1"}), ("r8", {"host": "127.0.0.2"}))
	br.open("/cgi-bin/luci" + WATCHDOG)
	delete = "input[name='cbi.rts.ping_reboot.r7']"
	br.find(delete).click()
	alert = confirmation(br)
	assert alert.text == "Really delete this entry?"
	alert.dismiss()
	assert listed(br) == ["r7", "r8"]
	assert rule_value(router, br, "r7", "host") == "127.0.0.1"

	def delete_confirmed():
		br.find(delete).click()
		confirmation(br).accept()
	br.next_page(delete_confirmed, what="the list")
	assert listed(br) == ["r8"]
	assert staged(router, session_id(br), "ping_reboot.r7") is None


CHECK_LINE = re.compile(r"^\*/15 \* \* \* \* /usr/sbin/ping_reboot\.sh (cfg[0-9a-f]{6}) $")


def test_rule_applied_reaches_the_cron_table(router, br):
	rules(router, br)
	router.exec("/etc/init.d/ping_reboot restart")
	assert not [l for l in cron_lines(router) if "sbin/ping_reboot" in l]
	br.open("/cgi-bin/luci" + WATCHDOG)
	press(br, "input[name^='cbi.cts.ping_reboot.ping_reboot.']")
	[new] = listed(br)
	br.find("#cbi-ping_reboot-%s .cbi-button-edit" % new).click()
	f = "cbid.ping_reboot.%s." % new
	br.by_name(f + "enable").click()
	choose(br, f + "time", "15 mins")
	type_into(br, f + "host", "127.0.0.1")
	save_and_apply(br, WATCHDOG)

	def check_line():
		lines = [CHECK_LINE.match(l) for l in cron_lines(router) if "sbin/ping_reboot" in l]
		return lines if lines and all(lines) else None
	[line] = wait_until(check_line, timeout=30, what="the rule's cron line")
	# the line names the committed rule
	name = line.group(1)
	assert [router.exec(["uci", "-q", "get", "ping_reboot.%s.%s" % (name, o)]).stdout.strip()
		for o in ("enable", "host", "time", "action")] == ["1", "127.0.0.1", "15", "1"]
	wait_until(lambda: router.exec("pidof crond").returncode == 0, what="cron")
