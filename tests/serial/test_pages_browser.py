"""The serial gateways' pages in Chromium: the widgets as the shipped
packages show them, the checks in the page, a proxy added and removed with
the page's buttons, and "Save & Apply" from the page (which confirms the
apply itself) starting and stopping the real gateway and ser2net."""

import pytest

import browser
from browser import artifacts  # noqa: F401 (used by every test)
from pages_lib import MODBUS, PASSWORD, boot, committed, modbus_device  # noqa: F401
from sandbox import wait_until
from ser2net_lib import listening, server_pids


@pytest.fixture(scope="module")
def router(tmp_path_factory, modbus_device):  # noqa: F811
	"""The RTU device's terminal is /dev/ttyS0, for the gateway and the proxy alike."""
	sb = boot(tmp_path_factory.mktemp("pages-browser"), layers=["lan-address"], devs={"ttyS0": modbus_device})
	yield sb
	sb.stop()


br = browser.logged_in(PASSWORD)


def by_name(br, name):
	return br.find("[name='%s']" % name)


def shown(br, name):
	"""What a field shows: a check box's state, a list's chosen label, a
	text field's text."""
	el = by_name(br, name)
	if el.tag_name == "select":
		return br.select(el).first_selected_option.text
	if el.get_attribute("type") == "checkbox":
		return el.is_selected()
	return el.get_attribute("value")


def section_of(br, config, option, index=0):
	"""The section name of the index-th field of option on the page."""
	return br.finds("[name^='cbid.%s.'][name$='.%s']" % (config, option))[index].get_attribute("name").split(".")[2]


def type_into(br, name, text):
	el = by_name(br, name)
	el.clear()
	el.send_keys(text)
	el.send_keys("\t")
	return el


def press(br, name):
	"""Clicks a submit button and waits for the page it loads."""
	br.js("window.qelmOldPage = true")
	by_name(br, name).click()
	br.wait(lambda d: br.js("return !window.qelmOldPage && document.readyState == 'complete'"),
		what="the next page")


def save_and_apply(br):
	press(br, "cbi.apply")
	br.wait(lambda d: "Configuration changes applied." in br.text("#cbi-apply-status"), timeout=60,
		what="the confirmed apply")


def gateway_running(sb):
	return sb.exec("pidof modbus-rtu-to-tcp").returncode == 0


def test_modbus_page(router, br):
	br.open("/cgi-bin/luci" + MODBUS)
	sec = section_of(br, "modbus-rtu-to-tcp", "ttyport")
	f = "cbid.modbus-rtu-to-tcp.%s." % sec
	enabled = "cbid.modbus-rtu-to-tcp.global.enabled"
	assert shown(br, enabled) is False
	assert [shown(br, f + o) for o in ("ttyport", "ttyspeed", "ttymode", "trxcntl", "serveraddr", "serverport",
		"maxconn", "maxtry")] == ["Serial Port 1", "115200", "8-N-1", "ADDC", "0.0.0.0", "1502", "32", "3"]
	assert br.text("label[for='%s']" % (f + "maxconn")) == "Max Connection"

	# Checked while typing; a refused value keeps the form from being sent.
	for option, bad, good in (("maxconn", "33", "32"), ("maxtry", "0", "3"), ("serverport", "65536", "1502")):
		el = type_into(br, f + option, bad)
		br.wait(lambda d: "cbi-input-invalid" in el.get_attribute("class"), what=option + " marked")
		by_name(br, "cbi.save").click()
		br.wait(lambda d: br.finds(".cbi-js-invalid"), what="the page's refusal")
		assert br.js("return document.contains(arguments[0])", el)         # still the same page
		type_into(br, f + option, good)
		br.wait(lambda d: "cbi-input-invalid" not in el.get_attribute("class"), what=option + " accepted")

	by_name(br, enabled).click()
	save_and_apply(br)
	assert committed(router, "modbus-rtu-to-tcp.global.enabled") == "1"
	assert committed(router, "modbus-rtu-to-tcp.@modbus_rtu_to_tcp[0].ttyport") == "/dev/ttyS0"
	wait_until(lambda: gateway_running(router), timeout=30, what="the gateway")
	assert shown(br, enabled) is True

	by_name(br, enabled).click()
	save_and_apply(br)
	wait_until(lambda: not gateway_running(router), timeout=30, what="the gateway to stop")


PROXY_SHOWN = ["502", "telnet", "10", "Serial 1", "115200", "8", "None", "1"]
PROXY_FIELDS = ("port", "protocol", "timeout", "device", "baudrate", "databits", "parity", "stopbits")


def test_ser2net_page(router, br):
	br.open("/cgi-bin/luci/admin/services/ser2net")
	assert shown(br, "cbid.ser2net.global.enabled") is False
	ctl = section_of(br, "ser2net", "host")
	assert shown(br, "cbid.ser2net.%s.enabled" % ctl) is False
	proxy = section_of(br, "ser2net", "protocol")
	p = "cbid.ser2net.%s." % proxy
	assert shown(br, p + "enabled") is True
	assert [shown(br, p + o) for o in PROXY_FIELDS] == ["2502", "telnet", "0", "Serial 1", "9600", "8", "None", "1"]

	# A proxy added with the page's button shows its defaults.
	press(br, "cbi.cts.ser2net.proxy.%s" % proxy)
	assert len(br.finds("select[name$='.protocol']")) == 2
	new = section_of(br, "ser2net", "protocol", 1)
	n = "cbid.ser2net.%s." % new
	assert shown(br, n + "enabled") is True
	assert [shown(br, n + o) for o in PROXY_FIELDS] == PROXY_SHOWN

	# Its timeout may not be 31; its Delete button still works.
	el = type_into(br, n + "timeout", "31")
	br.wait(lambda d: "cbi-input-invalid" in el.get_attribute("class"), what="timeout marked")
	type_into(br, n + "timeout", "0")
	br.wait(lambda d: "cbi-input-invalid" not in el.get_attribute("class"), what="timeout 0 accepted")
	type_into(br, n + "timeout", "31")
	press(br, "cbi.rts.ser2net.%s" % new)
	assert len(br.finds("select[name$='.protocol']")) == 1

	by_name(br, "cbid.ser2net.global.enabled").click()
	save_and_apply(br)
	assert committed(router, "ser2net.global.enabled") == "1"
	assert "=proxy" in router.exec("uci show ser2net").stdout
	assert committed(router, "ser2net.@proxy[1]") is None
	wait_until(lambda: listening(router, 2502), timeout=30, what="the proxy's port")
	assert len(server_pids(router)) == 1

	by_name(br, "cbid.ser2net.global.enabled").click()
	save_and_apply(br)
	wait_until(lambda: server_pids(router) == [], timeout=30, what="the server to stop")
