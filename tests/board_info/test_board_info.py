"""board_info: the factory block at /dev/mtd2 read into /var/qelm_board_info.json and onto the console."""

import base64

import pytest

import sandbox
from factory_block import BLOCK_SIZE, VERSION_OFFSET, factory_block

OUT = "/var/qelm_board_info.json"


def json_c_string(b):
	"""A byte string as json-c prints it: quote, backslash and slash escaped,
	control characters as JSON escapes, other bytes as they are."""
	short = {0x22: b'\\"', 0x5c: b"\\\\", 0x2f: b"\\/", 0x08: b"\\b", 0x0c: b"\\f",
		0x0a: b"\\n", 0x0d: b"\\r", 0x09: b"\\t"}
	out = bytearray(b'"')
	for c in b:
		if c in short:
			out += short[c]
		elif c < 0x20:
			out += b"\\u%04x" % c
		else:
			out.append(c)
	return bytes(out + b'"')


def board_file(mac, lan, wan, serial, version):
	members = [(b"mac_internal", mac), (b"serial_number", serial), (b"mac_wan", wan),
		(b"board_version", version), (b"mac_lan", lan)]
	return b"{ " + b", ".join(json_c_string(k) + b": " + json_c_string(v) for k, v in members) + b" }"


def run_board_info(tmp_path, mtd2=None, prepare="", layers=()):
	"""Runs /usr/bin/board_info in a sandbox whose /dev/mtd2 is the given
	bytes (a path: bound as it is; None: no device). Returns (status, stdout,
	stderr, file bytes or None)."""
	devs = {}
	if isinstance(mtd2, bytes):
		block = tmp_path / "mtd2"
		block.write_bytes(mtd2)
		devs["mtd2"] = block
	elif mtd2 is not None:
		devs["mtd2"] = mtd2
	script = prepare + """
		board_info >/tmp/out 2>/tmp/err
		echo "status=$?"
		echo "out=$(base64 -w0 /tmp/out)"
		echo "err=$(base64 -w0 /tmp/err)"
		if [ -f %s ] && [ ! -L %s ]; then echo "file=$(base64 -w0 %s)"; fi
	""" % (OUT, OUT, OUT)
	r = sandbox.run(script, layers=layers, devs=devs, timeout=30)
	assert r.returncode == 0, r.stderr
	got = dict(line.split("=", 1) for line in r.stdout.splitlines() if "=" in line)
	file = base64.b64decode(got["file"]) if "file" in got else None
	return int(got["status"]), base64.b64decode(got["out"]), base64.b64decode(got["err"]).decode(), file


def layer_block(name):
	return (sandbox.LAYERS / name / "dev" / "mtd2").read_bytes()


UNTERMINATED_SERIAL = b"HFB08DT4QK7" + b"X" * 45 + b"r2" + b"\xff" * (BLOCK_SIZE - VERSION_OFFSET - 2)
UNTERMINATED_VERSION = b"r2" + b"\xff" * (BLOCK_SIZE - VERSION_OFFSET - 2)

BLOCKS = [
	# layer, mac_internal, mac_lan, mac_wan, serial_number, board_version
	("factory-vt47", b"488F5A102019", b"488F5A10201A", b"488F5A10201B", b"HFB08DT4QK7", b"r2"),
	("factory-mac-ff", b"488F5A1020FF", b"488F5A102000", b"488F5A102001", b"HFB08DT4QK8", b"r2"),
	("factory-mac-fe", b"488F5A1020FE", b"488F5A1020FF", b"488F5A102100", b"HFB08DT4QK9", b"r2"),
	("factory-escapes", b"488F5A102019", b"488F5A10201A", b"488F5A10201B", b'HF/08"DT\\4', b'r2/"b"'),
	("factory-unterminated", b"488F5A102019", b"488F5A10201A", b"488F5A10201B",
		UNTERMINATED_SERIAL, UNTERMINATED_VERSION),
]


@pytest.mark.parametrize("name,mac,lan,wan,serial,version", BLOCKS, ids=[b[0] for b in BLOCKS])
def test_values_on_the_console_and_in_the_file(tmp_path, name, mac, lan, wan, serial, version):
	status, out, err, file = run_board_info(tmp_path, layer_block(name))
	assert (status, err) == (0, "")
	assert out == b"\n".join([mac, lan, wan, serial, version])
	assert file == board_file(mac, lan, wan, serial, version)


def test_a_text_field_may_hold_control_characters(tmp_path):
	block = factory_block("000000000000", b"A\x01B\nC", b"")
	status, out, err, file = run_board_info(tmp_path, block)
	assert status == 0
	assert out == b"000000000000\n000000000001\n000000000002\nA\x01B\nC\n"
	assert b'"serial_number": "A\\u0001B\\nC"' in file and b'"board_version": ""' in file
	assert b"\n" not in file


@pytest.mark.parametrize("case", ["missing", "short", "empty", "directory"])
def test_unreadable_factory_block_writes_nothing(tmp_path, case):
	mtd2 = {"missing": None, "short": factory_block("488F5A102019", "HF", "r2")[:1000], "empty": b""}.get(case)
	if case == "directory":
		mtd2 = tmp_path / "mtd2.d"
		mtd2.mkdir()
	status, out, err, file = run_board_info(tmp_path, mtd2)
	assert status != 0
	assert "/dev/mtd2" in err
	assert (out, file) == (b"", None)


def test_output_that_cannot_be_written_is_a_failure(tmp_path):
	status, out, err, file = run_board_info(tmp_path, layer_block("factory-vt47"), prepare="mkdir %s" % OUT)
	assert status != 0
	assert OUT in err
	assert out.startswith(b"488F5A102019\n")


def test_a_planted_link_is_replaced_not_followed(tmp_path):
	prepare = "cp /etc/passwd /tmp/passwd.orig; ln -s /etc/passwd %s;" % OUT
	check = "; cmp /etc/passwd /tmp/passwd.orig && echo passwd=intact"
	block = tmp_path / "mtd2"
	block.write_bytes(layer_block("factory-vt47"))
	r = sandbox.run(prepare + "board_info >/dev/null; echo status=$?; [ -L %s ] || echo regular=yes" % OUT + check,
		devs={"mtd2": block}, timeout=30)
	assert r.stdout.split() == ["status=0", "regular=yes", "passwd=intact"], r.stderr
