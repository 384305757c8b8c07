"""The modem resolution of the watchdog's check and of
/usr/sbin/reboot_modem.sh: /etc/board.json first, then the modem service
`gsmd` (the recording stand-in), and the restart call itself."""

import pytest

import sandbox
from watchdog_lib import package, rule

ABSENT = object()   # no modem service on the bus
NO_DATA = None      # get_modems replies nothing

GSMD = {"modems": [{"id": "9"}, {"id": "8"}]}

CASES = [
	# (/etc/board.json or None, get_modems reply, modem found or None, get_modems called)
	pytest.param((sandbox.LAYERS / "board-modems" / "etc" / "board.json").read_text(), GSMD, "1", False,
		id="board-modems-layer"),
	pytest.param('{"modems": [{"id": "2", "builtin": true}, {"id": "1", "builtin": true, "primary": true}]}',
		GSMD, "1", False, id="primary"),
	pytest.param('{"modems": [{"id": "a", "primary": true}, {"id": "b", "primary": true}]}',
		GSMD, "a", False, id="first-primary"),
	pytest.param('{"modems": [{"id": "a", "primary": true}, {"id": "b", "builtin": true}]}',
		GSMD, "a", False, id="primary-stops-the-walk"),
	pytest.param('{"modems": [{"id": "2", "builtin": true}, {"id": "3", "builtin": true}, {"id": "4"}]}',
		GSMD, "3", False, id="last-builtin"),
	pytest.param('{"modems": [{"id": "2", "builtin": "yes"}]}', GSMD, "2", False, id="builtin-as-text"),
	pytest.param('{"modems": [{"id": 7, "primary": true}]}', GSMD, "7", False, id="numeric-id"),
	pytest.param('{"modems": ["x", 5, {"id": "6", "primary": true}]}', GSMD, "6", False, id="entries-not-objects"),
	pytest.param('{"modems": {"m1": {"id": "x1", "builtin": true}}}', GSMD, "x1", False, id="container-object"),
	pytest.param('{"modems": [{"builtin": true, "primary": true}, {"id": "", "primary": true}, {"id": "5"}]}',
		GSMD, "9", True, id="entries-without-id"),
	pytest.param('{"modems": [{"id": {"a": 1}, "primary": true}]}', GSMD, "9", True, id="id-not-text"),
	pytest.param('{"modems": [{"id": "2", "builtin": false, "primary": false}]}',
		GSMD, "9", True, id="flags-false"),
	pytest.param('{"model": {"id": "talvec,vt-47"}}', GSMD, "9", True, id="no-container"),
	pytest.param('{"modems": "LTE1"}', GSMD, "9", True, id="container-text"),
	pytest.param('{"modems": [', GSMD, "9", True, id="broken-json"),
	pytest.param(None, GSMD, "9", True, id="no-board-json"),
	pytest.param(None, {"modems": [{"id": 3}]}, "3", True, id="gsmd-numeric-id"),
	pytest.param(None, {"modems": []}, None, True, id="gsmd-no-modems"),
	pytest.param(None, {"modems": [{"name": "x"}, {"id": "8"}]}, None, True, id="gsmd-first-without-id"),
	pytest.param(None, {"other": 1}, None, True, id="gsmd-no-container"),
	pytest.param(None, NO_DATA, None, True, id="gsmd-no-data"),
	pytest.param(None, ABSENT, None, False, id="no-gsmd"),
]


@pytest.fixture
def r(router):
	router.stop_gsmd()
	router.clear_records("/etc/board.json")
	return router


def setup_modems(r, board, reply):
	if board is not None:
		r.write("/etc/board.json", board)
	if reply is not ABSENT:
		r.start_gsmd(reply)


@pytest.mark.parametrize("board,reply,found,asked", CASES)
def test_check_finds_and_stores_the_modem(r, board, reply, found, asked):
	setup_modems(r, board, reply)
	r.set_package("ping_reboot", package("ping_reboot", [("w", rule(modem=None, action="3"))]))
	rc, count, log = r.run_check("w")
	assert (rc, count, log) == (0, "0", ["Ping URL successful."])
	assert r.get("ping_reboot.w.modem") == found
	assert r.gsmd_calls() == ([("get_modems", {})] if asked else [])


@pytest.mark.parametrize("board,reply,found,asked", CASES)
def test_reboot_modem_without_an_id_finds_the_modem(r, board, reply, found, asked):
	setup_modems(r, board, reply)
	config = r.sh("md5sum /etc/config/*").stdout
	res = r.sh(["/usr/sbin/reboot_modem.sh"], check=False)
	assert r.sh("md5sum /etc/config/*").stdout == config   # stores nothing
	if reply is ABSENT:
		assert res.returncode != 0
		return
	assert res.returncode == 0, res.stderr
	assert r.gsmd_calls() == ([("get_modems", {})] if asked else []) + [("reinit_modems", {"id": found or ""})]


def test_the_action_restarts_the_modem_it_found(r):
	setup_modems(r, None, {"modems": [{"id": "LTE2"}]})
	r.set_package("ping_reboot", package("ping_reboot", [("w", rule(modem=None, action="2", retry="1",
		host="192.0.2.1"))]))
	rc, count, log = r.run_check("w")
	assert (rc, count) == (0, "0")
	assert log == ["Can't ping URL.", "Restarting modem after 1 unsuccessful tries"]
	assert r.gsmd_calls() == [("get_modems", {}), ("reinit_modems", {"id": "LTE2"})]


def test_the_action_without_a_modem_service_fails_quietly(r):
	r.set_package("ping_reboot", package("ping_reboot", [("w", rule(modem=None, action="2", retry="1",
		host="192.0.2.1"))]))
	rc, count, log = r.run_check("w")
	assert (rc, count) == (0, "0")
	assert log == ["Can't ping URL.", "Restarting modem after 1 unsuccessful tries"]
	assert r.get("ping_reboot.w.modem") is None


@pytest.mark.parametrize("arg", ["1", "LTE2", "$(touch /tmp/pwned)", "a\"b\\c", "-h"])
def test_reboot_modem_with_an_id_calls_at_once(r, arg):
	setup_modems(r, '{"modems": [{"id": "7", "primary": true}]}', GSMD)
	res = r.sh(["/usr/sbin/reboot_modem.sh", arg], check=False)
	assert res.returncode == 0, res.stderr
	assert r.gsmd_calls() == [("reinit_modems", {"id": arg})]
	assert not r.sb.exists("/tmp/pwned")


def test_reboot_modem_with_an_empty_id_finds_the_modem(r):
	setup_modems(r, '{"modems": [{"id": "7", "primary": true}]}', GSMD)
	assert r.sh(["/usr/sbin/reboot_modem.sh", ""]).returncode == 0
	assert r.gsmd_calls() == [("reinit_modems", {"id": "7"})]


def test_reboot_modem_takes_one_id_at_most(r):
	setup_modems(r, None, GSMD)
	res = r.sh(["/usr/sbin/reboot_modem.sh", "1", "2"], check=False)
	assert res.returncode == 2 and "Usage:" in res.stderr
	assert r.gsmd_calls() == []


def test_reboot_modem_logs_nothing(r):
	setup_modems(r, None, GSMD)
	mark = r.log_mark()
	r.sh(["/usr/sbin/reboot_modem.sh", "1"])
	r.stop_gsmd()
	assert r.sh(["/usr/sbin/reboot_modem.sh", "1"], check=False).returncode != 0
	assert [l for l in r.log_lines(mark) if "reboot_modem" in l or " user." in l] == []
