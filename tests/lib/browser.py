"""Browser tests: Debian's headless Chromium, driven through Selenium, inside
the network namespace of a running sandbox (so it reaches the router's web
server on 127.0.0.1 and nothing outside).

    br = Browser(sb)              starts chromedriver and Chromium in sb's
                                  network namespace (one per test file)
    br.open("/cgi-bin/luci/")     loads http://127.0.0.1 + path
    br.login("root", "secret")    logs in through the login page
    view_ready(br, "admin/x")     opens a view page, waits until it rendered
    br.wait(fn, timeout=20, what="...")   polls fn(driver) until it returns a
                                  true value (TimeoutError naming `what`)
    br.wait_js("return ...")      the same with a script's result
    br.next_page(action)          runs action (a click that loads a page) and
                                  waits until the next page has loaded
    br.find(css) / br.finds(css)  elements (find waits until one exists)
    br.by_name(name); br.shown(name)   a form field; what it shows (tick, chosen
                                  label(s), text)
    br.text(css)                  its text, once present
    br.js(script, *args)          driver.execute_script
    br.js_async(script, *args)    execute_async_script (the last argument is
                                  the callback)
    br.staged("network")          the changes its session staged in a package
    br.console()                  the browser's console lines since the last
                                  call
    br.quit()
    with br.on_failure(request):  in an autouse fixture: when the test failed,
        yield                     saves screenshot.png, page.html and
                                  console.log under BUILD/browser/<test>/
    start_logged_in(sb, password, user="root", **size)   a Browser, logged in
    br = logged_in(password, user="root", router="router", **size)
                                  the module fixture of such a Browser on the
                                  module's sandbox fixture named router

The test process itself enters the sandbox's network namespace while a
Browser lives (setns(2) in the main thread; the previous namespace is
restored by quit()), since Selenium talks to chromedriver over loopback.
"""

import contextlib
import ctypes
import json
import os
import pathlib
import re
import shutil
import tempfile
import time

import pytest
from selenium import webdriver
from selenium.common.exceptions import JavascriptException, NoSuchElementException, StaleElementReferenceException, WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

import sandbox

CLONE_NEWNET = 0x40000000
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
ARTIFACTS = sandbox.BUILD / "browser"

_libc = ctypes.CDLL(None, use_errno=True)


def _setns(fd):
	if _libc.setns(fd, CLONE_NEWNET) != 0:
		e = ctypes.get_errno()
		raise OSError(e, "setns: " + os.strerror(e))


class Browser:
	def __init__(self, sb, base="http://127.0.0.1", width=1280, height=1000):
		self.sb, self.base = sb, base.rstrip("/")
		self._home = os.open("/proc/self/ns/net", os.O_RDONLY)
		fd = os.open("/proc/%d/ns/net" % sb.pid, os.O_RDONLY)
		try:
			_setns(fd)
		finally:
			os.close(fd)
		self._profile = tempfile.mkdtemp(prefix="qelm-chromium.")
		try:
			self.driver = self._start(width, height)
		except BaseException:
			self._leave()
			raise

	def _start(self, width, height):
		opts = webdriver.ChromeOptions()
		opts.binary_location = CHROMIUM
		for a in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
				"--disable-background-networking", "--disable-component-update", "--disable-sync",
				"--disable-dev-shm-usage", "--no-proxy-server", "--password-store=basic",
				"--user-data-dir=" + self._profile, "--window-size=%d,%d" % (width, height)):
			opts.add_argument(a)
		if os.geteuid() == 0:
			opts.add_argument("--no-sandbox")
		opts.set_capability("goog:loggingPrefs", {"browser": "ALL"})
		for k in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
			os.environ.pop(k, None)
		os.environ["no_proxy"] = os.environ["NO_PROXY"] = "127.0.0.1,localhost"
		self._log = tempfile.NamedTemporaryFile(prefix="chromedriver.", suffix=".log", delete=False)
		service = Service(executable_path=CHROMEDRIVER, log_path=self._log.name)
		drv = webdriver.Chrome(service=service, options=opts)
		drv.set_script_timeout(60)
		drv.set_page_load_timeout(60)
		return drv

	def _leave(self):
		if self._home is not None:
			_setns(self._home)
			os.close(self._home)
			self._home = None
		shutil.rmtree(self._profile, ignore_errors=True)

	def quit(self):
		try:
			self.driver.quit()
		finally:
			self._leave()

	def __enter__(self):
		return self

	def __exit__(self, *exc):
		self.quit()

	# -------------------------------------------------------------- pages

	def url(self, path):
		return path if re.match(r"^[a-z]+://", path) else self.base + path

	def open(self, path):
		self.driver.get(self.url(path))
		return self

	def login(self, username="root", password="", path="/cgi-bin/luci/"):
		"""Logs in through the login page at path; waits for the next page."""
		self.open(path)
		self.find("input[name=luci_username]")
		self.js("""
			var f = document.querySelector('input[name=luci_username]').form;
			f.querySelector('input[name=luci_username]').value = arguments[0];
			f.querySelector('input[name=luci_password]').value = arguments[1];
			f.submit();""", username, password)
		self.wait(lambda d: not d.find_elements(By.CSS_SELECTOR, "input[name=luci_password]")
			and d.execute_script("return document.readyState") == "complete", what="login")
		return self

	def wait(self, fn, timeout=20, step=0.1, what="condition"):
		deadline = time.monotonic() + timeout
		last = None
		while True:
			try:
				v = fn(self.driver)
				if v:
					return v
			except (NoSuchElementException, StaleElementReferenceException, JavascriptException) as e:
				last = e
			if time.monotonic() > deadline:
				raise TimeoutError("timed out waiting for %s%s" % (what, " (%s)" % last.msg if last else ""))
			time.sleep(step)

	def next_page(self, action, timeout=20, what="the next page"):
		"""Runs action, which loads another page (a click on a submit
		button, Enter in a field), and waits until that page has loaded."""
		self.js("window.qelmOldPage = true")
		action()
		self.wait(lambda d: d.execute_script("return !window.qelmOldPage && document.readyState == 'complete'"),
			timeout, what=what)

	def wait_js(self, script, *args, timeout=20, what=None):
		return self.wait(lambda d: d.execute_script(script, *args), timeout, what=what or script)

	def js(self, script, *args):
		return self.driver.execute_script(script, *args)

	def js_async(self, script, *args):
		return self.driver.execute_async_script(script, *args)

	def find(self, css, timeout=20):
		return self.wait(lambda d: d.find_element(By.CSS_SELECTOR, css), timeout, what=css)

	def finds(self, css):
		return self.driver.find_elements(By.CSS_SELECTOR, css)

	def by_id(self, id, timeout=20):
		return self.wait(lambda d: d.find_element(By.ID, id), timeout, what="#" + id)

	def by_name(self, name, timeout=20):
		"""The form field called name (once present)."""
		return self.find("[name='%s']" % name, timeout)

	def shown(self, name):
		"""What the form field called name shows: a check box's state, a
		list's chosen label (a list of them for a list of several choices),
		a text field's text."""
		el = self.by_name(name)
		if el.tag_name == "select":
			sel = Select(el)
			if sel.is_multiple:
				return [o.text for o in sel.all_selected_options]
			return sel.first_selected_option.text
		if el.get_attribute("type") == "checkbox":
			return el.is_selected()
		return el.get_attribute("value")

	def text(self, css, timeout=20):
		return self.find(css, timeout).text

	def select(self, element):
		return Select(element)

	def staged(self, package):
		"""The changes that the browser's session staged in package, as the
		router's `uci` `changes` lists them: [[op, section, option, value]]."""
		sid = self.js("return L.env.sessionid")
		r = self.sb.exec(["ubus", "call", "uci", "changes", json.dumps({"config": package, "ubus_rpc_session": sid})],
			check=True)
		return json.loads(r.stdout)["changes"]

	def console(self):
		try:
			return ["%s %s" % (e.get("level"), e.get("message")) for e in self.driver.get_log("browser")]
		except WebDriverException:
			return []

	# ----------------------------------------------------------- failures

	def save(self, name):
		"""Saves screenshot, page source and console under ARTIFACTS/name."""
		d = ARTIFACTS / re.sub(r"[^A-Za-z0-9_.-]+", "_", name)
		d.mkdir(parents=True, exist_ok=True)
		with contextlib.suppress(WebDriverException):
			self.driver.save_screenshot(str(d / "screenshot.png"))
		with contextlib.suppress(WebDriverException):
			(d / "page.html").write_text(self.driver.page_source)
		(d / "console.log").write_text("\n".join(self.console()) + "\n")
		return d

	@contextlib.contextmanager
	def on_failure(self, request):
		before = request.session.testsfailed
		yield
		if request.session.testsfailed > before:
			print("browser state saved in", self.save(request.node.nodeid))


def view_ready(br, path):
	"""Opens the view page at path (below /cgi-bin/luci/) and waits until
	the view has rendered."""
	br.open("/cgi-bin/luci/" + path)
	br.wait_js("var v = document.getElementById('view'); return !!(v && !v.querySelector('.spinning')"
		" && v.firstElementChild)", what="the view of " + path)


# ------------------------------------------------------------- fixtures

def start_logged_in(sb, password, user="root", **size):
	"""A Browser on sb, logged in through the login page (quit again when
	the login fails)."""
	b = Browser(sb, **size)
	try:
		b.login(user, password)
	except BaseException:
		b.quit()
		raise
	return b


def logged_in(password, user="root", router="router", **size):
	"""A module fixture `br`: Chromium logged in on the module's sandbox
	fixture (named router), for the whole test file
	(br = browser.logged_in(PASSWORD))."""
	@pytest.fixture(scope="module")
	def br(request):
		b = start_logged_in(request.getfixturevalue(router), password, user, **size)
		yield b
		b.quit()
	return br


@pytest.fixture(autouse=True)
def artifacts(request, br):
	"""The browser's state, saved when a test fails; in use in every test of
	a file that imports it (from browser import artifacts)."""
	with br.on_failure(request):
		yield
