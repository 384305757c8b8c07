import pytest

import browser
from autoreboot_lib import PASSWORD, boot


@pytest.fixture(scope="module")
def router(tmp_path_factory):
	"""One booted router per test file."""
	sb = boot(tmp_path_factory.mktemp("autoreboot"))
	yield sb
	sb.stop()


# Chromium, logged in, for the test file.
br = browser.logged_in(PASSWORD)
