"""The System box of the status overview in Chromium, on the VT-47 board
fixture: the board information file as board_info wrote it from the factory
data, missing and broken; the `system` replies; values set as text."""

import json
import re

import pytest

import browser
import webext_lib
from browser import artifacts, view_ready  # noqa: F401 (artifacts: used by every test)

BOARD_FILE = "/var/qelm_board_info.json"
LABELS = ["Hostname", "Model", "Serial Number", "Hardware MAC", "Architecture", "Firmware Version",
	"Kernel Version", "Local Time", "Uptime", "Load Average"]


@pytest.fixture(scope="module")
def sb(tmp_path_factory):
	s = webext_lib.boot(tmp_path_factory.mktemp("status"), board="vt-47")
	yield s
	s.stop()


br = browser.logged_in(webext_lib.ROOT_PASSWORD, router="sb")


def rows(br):
	"""[label, value] of the System box's rows (values as their text nodes hold them)."""
	return br.js("var s = document.getElementById('status-include-10_system'); if (!s) return null;"
		" return Array.prototype.map.call(s.querySelectorAll('tr'), function(r) {"
		" return Array.prototype.map.call(r.cells, function(c) { return c.textContent; }); });")


def box(br):
	return dict(br.wait(lambda d: rows(br), what="the System box"))


def test_board_rows_from_the_factory_data(br, sb):
	board_file = sb.read(BOARD_FILE)
	assert '"serial_number": "HFB08DT4QK7"' in board_file
	view_ready(br, "admin/status/overview")
	got = br.wait(lambda d: rows(br), what="the System box")
	assert [r[0] for r in got] == LABELS, "one row each, Model once"
	values = dict(got)
	assert values["Serial Number"] == "HFB08DT4QK7"
	assert values["Hardware MAC"] == "Internal: 488F5A102019, LAN: 488F5A10201A, WAN: 488F5A10201B"
	# the box is first, its label cells a third of the width
	assert br.js("return document.querySelector('.status-includes > .cbi-section').id") == "status-include-10_system"
	assert br.js("return document.querySelector('#status-include-10_system h3').textContent") == "System"
	assert br.js("return document.querySelector('#status-include-10_system td').getAttribute('width')") == "33%"


def test_system_replies(br, sb):
	board = json.loads(sb.exec("ubus call system board", check=True).stdout)
	view_ready(br, "admin/status/overview")
	values = box(br)
	assert values["Hostname"] == board["hostname"] == "Qelm"
	assert values["Model"] == board["model"]
	assert values["Architecture"] == board["system"]
	assert values["Kernel Version"] == board["kernel"]
	assert values["Firmware Version"] == "Qelm 21.01.1 20210125_0519 "
	assert re.fullmatch(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", values["Local Time"])
	assert re.fullmatch(r"(\d+d )?(\d+h )?(\d+m )?\d+s", values["Uptime"])
	assert re.fullmatch(r"\d+\.\d\d, \d+\.\d\d, \d+\.\d\d", values["Load Average"])


def test_missing_then_broken_board_file(br, sb):
	saved = sb.read(BOARD_FILE)
	try:
		view_ready(br, "admin/status/overview")
		br.wait(lambda d: box(br)["Serial Number"] == "HFB08DT4QK7", what="the serial number")
		# deleted while the page is open: "?" at the next refresh
		sb.exec("rm " + BOARD_FILE, check=True)
		br.wait(lambda d: box(br)["Serial Number"] == "?", timeout=30, what="the refresh")
		assert box(br)["Hardware MAC"] == "Internal: ?, LAN: ?, WAN: ?"
		assert box(br)["Hostname"] == "Qelm", "the other rows stay"
		# not JSON: the same
		sb.exec("printf '%s' '{ \"serial_number\": \"HFB08' >" + BOARD_FILE, check=True)
		view_ready(br, "admin/status/overview")
		values = box(br)
		assert (values["Serial Number"], values["Hardware MAC"]) == ("?", "Internal: ?, LAN: ?, WAN: ?")
		sb.exec("printf '%s' '[\"HFB08DT4QK7\"]' >" + BOARD_FILE, check=True)
		view_ready(br, "admin/status/overview")
		assert box(br)["Serial Number"] == "?"
	finally:
		sb.exec("printf '%s' '" + saved.replace("'", "'\\''") + "' >" + BOARD_FILE, check=True)


def test_values_are_text(br, sb):
	saved = sb.read(BOARD_FILE)
	try:
		sb.exec("""printf '%s' '{ "serial_number": "<img src=x onerror=window.pwned=1>", "mac_internal": "<b>A</b>",""" +
			""" "mac_lan": "%s", "mac_wan": null }' >""" + BOARD_FILE, check=True)
		view_ready(br, "admin/status/overview")
		values = box(br)
		assert values["Serial Number"] == "<img src=x onerror=window.pwned=1>"
		assert values["Hardware MAC"] == "Internal: <b>A</b>, LAN: %s, WAN: ?"
		assert not br.finds("#status-include-10_system img, #status-include-10_system b")
		assert br.js("return window.pwned") is None
	finally:
		sb.exec("printf '%s' '" + saved.replace("'", "'\\''") + "' >" + BOARD_FILE, check=True)


RENDER = """
var done = arguments[arguments.length - 1], data = arguments[0];
L.require('view.status.include.10_system').then(function(inc) {
	var t = inc.render(data);
	done(Array.prototype.map.call(t.rows, function(r) { return [r.cells[0].textContent, r.cells[1].textContent]; }));
}, function(e) { done(String(e)); });
"""


@pytest.mark.parametrize("board,info,lines,expect", [
	# the load figures over 65535.0, the local time read without a zone shift
	({"hostname": "h", "model": "m", "system": "s", "kernel": "k", "release": {"description": "d"}},
		{"localtime": 86400 * 365 + 3661, "uptime": 90061, "load": [65535, 131070, 32767]},
		['{ "serial_number": "S", "mac_internal": "I", "mac_lan": "L", "mac_wan": "W" }'],
		{"Hostname": "h", "Model": "m", "Serial Number": "S", "Hardware MAC": "Internal: I, LAN: L, WAN: W",
		 "Architecture": "s", "Firmware Version": "d", "Kernel Version": "k", "Local Time": "1971-01-01 01:01:01",
		 "Uptime": "1d 1h 1m 1s", "Load Average": "1.00, 2.00, 0.50"}),
	# failed calls and no file: "?" everywhere, the firmware version empty
	({}, {}, [],
		{"Hostname": "?", "Model": "?", "Serial Number": "?", "Hardware MAC": "Internal: ?, LAN: ?, WAN: ?",
		 "Architecture": "?", "Firmware Version": "", "Kernel Version": "?", "Local Time": "?", "Uptime": "?",
		 "Load Average": "?"}),
	# a release that is no object; a file of several lines
	({"release": "Qelm"}, {"load": [1, 2]}, ['{ "mac_lan": "L",', '"serial_number": "S" }'],
		{"Firmware Version": "", "Load Average": "?", "Serial Number": "S", "Hardware MAC": "Internal: ?, LAN: L, WAN: ?"}),
])
def test_rendering(br, board, info, lines, expect):
	view_ready(br, "admin/status/overview")
	got = dict(br.js_async(RENDER, [board, info, lines]))
	assert {k: got[k] for k in expect} == expect
