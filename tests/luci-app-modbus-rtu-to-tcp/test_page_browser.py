"""The "Modbus RTU To TCP" page in Chromium: the widgets as the shipped
package shows them, the checks in the page, and "Save & Apply" from the page
(which confirms the apply itself) starting and stopping the real gateway."""

import browser
from browser import artifacts  # noqa: F401 (used by every test)
from sandbox import wait_until
from serial_pages import (MODBUS, PASSWORD, committed, modbus_device, router,  # noqa: F401
	save_and_apply, section_of, type_into)


br = browser.logged_in(PASSWORD)


def gateway_running(sb):
	return sb.exec("pidof modbus-rtu-to-tcp").returncode == 0


def test_modbus_page(router, br):
	br.open("/cgi-bin/luci" + MODBUS)
	sec = section_of(br, "modbus-rtu-to-tcp", "ttyport")
	f = "cbid.modbus-rtu-to-tcp.%s." % sec
	enabled = "cbid.modbus-rtu-to-tcp.global.enabled"
	assert br.shown(enabled) is False
	assert [br.shown(f + o) for o in ("ttyport", "ttyspeed", "ttymode", "trxcntl", "serveraddr", "serverport",
		"maxconn", "maxtry")] == ["Serial Port 1", "115200", "8-N-1", "ADDC", "0.0.0.0", "1502", "32", "3"]
	assert br.text("label[for='%s']" % (f + "maxconn")) == "Max Connection"

	# Checked while typing; a refused value keeps the form from being sent.
	for option, bad, good in (("maxconn", "33", "32"), ("maxtry", "0", "3"), ("serverport", "65536", "1502")):
		el = type_into(br, f + option, bad)
		br.wait(lambda d: "cbi-input-invalid" in el.get_attribute("class"), what=option + " marked")
		br.by_name("cbi.save").click()
		br.wait(lambda d: br.finds(".cbi-js-invalid"), what="the page's refusal")
		assert br.js("return document.contains(arguments[0])", el)         # still the same page
		type_into(br, f + option, good)
		br.wait(lambda d: "cbi-input-invalid" not in el.get_attribute("class"), what=option + " accepted")

	br.by_name(enabled).click()
	save_and_apply(br)
	assert committed(router, "modbus-rtu-to-tcp.global.enabled") == "1"
	assert committed(router, "modbus-rtu-to-tcp.@modbus_rtu_to_tcp[0].ttyport") == "/dev/ttyS0"
	wait_until(lambda: gateway_running(router), timeout=30, what="the gateway")
	assert br.shown(enabled) is True

	br.by_name(enabled).click()
	save_and_apply(br)
	wait_until(lambda: not gateway_running(router), timeout=30, what="the gateway to stop")
