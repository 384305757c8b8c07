import pytest

import browser
from autoreboot_lib import PASSWORD, boot


@pytest.fixture(scope="module")
def router(tmp_path_factory):
	"""One booted router per test file."""
	sb = boot(tmp_path_factory.mktemp("autoreboot"))
	yield sb
	sb.stop()


@pytest.fixture(scope="module")
def br(router):
	"""Chromium, logged in, for the test file."""
	b = browser.Browser(router)
	b.login("root", PASSWORD)
	yield b
	b.quit()


@pytest.fixture
def artifacts(request, br):
	"""The browser's state, saved when the test fails."""
	with br.on_failure(request):
		yield
