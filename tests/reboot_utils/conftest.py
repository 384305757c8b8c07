import pytest

import watchdog_lib


@pytest.fixture(scope="module")
def router(tmp_path_factory):
	"""One booted router per test file, with the recording reboot command and
	the recording modem service installed (not started)."""
	r = watchdog_lib.start_router(tmp_path_factory.mktemp("router"))
	yield r
	r.sb.stop()
