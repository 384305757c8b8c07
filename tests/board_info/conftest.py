import pytest

from routerlib import start_router


@pytest.fixture
def router(tmp_path):
	"""router(layers, network=, firewall=, bus=, files=, devs=, boot=): see
	routerlib.start_router; every sandbox started is stopped afterwards."""
	started = []
	yield lambda *a, **kw: start_router(tmp_path, started, *a, **kw)
	for sb in started:
		sb.stop()
