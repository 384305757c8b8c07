"""The Auto Reboot pages' router: a VT-47 with the web stack, the recording
reboot command (cron may run a schedule's reboot while a test runs) and a
root login; the packages of the watchdog and the reboot schedule laid in by
each test.

    sb = boot(tmp_path)                        booted, web server up
    set_packages(sb, sid, ping_reboot=TEXT, periodic_reboot=TEXT)
        writes the packages given (committed) and drops what the session
        sid staged for them
    staged(sb, sid, key)                        the session's value of key
    cron_lines(sb)                              lines of /etc/crontabs/root
"""

import sandbox
import web
import webform

PASSWORD = "auto-reboot-pages"
WATCHDOG = "/admin/services/auto-reboot/ping-reboot"
SCHEDULE = "/admin/services/auto-reboot/periodic-reboot"
CRONTAB = "/etc/crontabs/root"

# Long enough for a confirmation from a loaded machine; every apply that the
# tests make is confirmed by the page.
ROLLBACK = 60

# The reboot schedule's days, as the page offers them.
DAYS = [("mon", "Monday"), ("tue", "Tuesday"), ("wed", "Wednesday"), ("thu", "Thursday"),
	("fri", "Friday"), ("sat", "Saturday"), ("sun", "Sunday")]


def boot(tmp_path):
	top = sandbox.layer(tmp_path, {"/etc/shadow": "root:%s:0:0:99999:7:::\n" % web.password_hash(PASSWORD)},
		{"/etc/shadow": 0o600}, name="autoreboot")
	# the page confirms an apply at once
	return web.boot(["recording-reboot", top], board="vt-47", apply_rollback=ROLLBACK)


def package(kind, sections):
	"""UCI file text: sections is a list of (name, {option: value})."""
	out = []
	for name, options in sections:
		out.append("\nconfig %s '%s'\n" % (kind, name))
		for k, v in options.items():
			out.append("\toption %s '%s'\n" % (k, v.replace("'", "'\\''")))
	return "".join(out)


def set_packages(sb, sid, **packages):
	for name, text in packages.items():
		r = sb.exec("cat >/etc/config/%s" % name, input=text)
		assert r.returncode == 0, r.stderr
		if sid:
			res = web.call(sb, sid, "uci", "revert", {"config": name})
			assert res[0] in (0, 5), res      # 5: nothing staged


def staged(sb, sid, key):
	"""The value the session sid sees for key (config.section.option): its
	staged changes over the committed file; None when unset."""
	return webform.Session(sb, sid).staged(key)


def cron_lines(sb):
	r = sb.exec(["cat", CRONTAB])
	return r.stdout.splitlines() if r.returncode == 0 else []


# -- in the browser (tests/lib/browser.py)

def visible(br, name):
	"""Whether the row of field name is shown (its dependencies hold)."""
	return br.by_name(name).find_element("xpath", "ancestor::div[contains(@class,'cbi-value')][1]").is_displayed()


def choose(br, name, label):
	br.select(br.by_name(name)).select_by_visible_text(label)


def type_into(br, name, text):
	el = br.by_name(name)
	el.clear()
	el.send_keys(text)
	return el


def press(br, css):
	"""Clicks a submit button and waits for the page it loads."""
	br.next_page(lambda: br.find(css).click())


def save(br):
	press(br, "[name='cbi.save']")


def save_and_apply(br, back_to):
	"""Presses "Save & Apply" and waits until the page has confirmed the
	apply and gone back to the list at back_to (a path below /cgi-bin/luci)."""
	press(br, "[name='cbi.apply']")
	br.wait(lambda d: br.js("return location.pathname") == "/cgi-bin/luci" + back_to
		and br.js("return document.readyState") == "complete", timeout=90,
		what="the confirmed apply and the way back to the list")


def session_id(br):
	return br.driver.get_cookie("sysauth")["value"]


def row_texts(br, config, section):
	"""The shown values of a list row, by option (the text of each cell,
	whether it is scrolled into view or not)."""
	out = {}
	for el in br.finds("#cbi-%s-%s .cbi-dvalue" % (config, section)):
		out[el.get_attribute("id").rsplit(".", 1)[1]] = el.get_attribute("textContent")
	return out


def title(br):
	"""The title of the page's form section (its legend, which a theme may
	show elsewhere)."""
	return br.find("legend").get_attribute("textContent")


def listed(br, config):
	"""The sections of the list, in their order."""
	prefix = "cbi-%s-" % config
	return [r.get_attribute("id")[len(prefix):] for r in br.finds(".cbi-section-table-row")]


def open_edit(br, page, config, section):
	"""Opens the edit page of section (page: WATCHDOG or SCHEDULE)."""
	br.open("/cgi-bin/luci%s/%s" % (page, section))
	br.find("[name^='cbid.%s.%s.']" % (config, section))
