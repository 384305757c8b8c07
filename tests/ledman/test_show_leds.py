"""tools/show-leds, the simulator's view of the LEDs: one line per LED in the
kernel's form of the trigger file and in the fake trees' plain form, under
the host's shell and BusyBox ash."""

import subprocess

import pytest

import sandbox

SHOW = sandbox.TOP / "tools" / "show-leds"

LEDS = {
	"vt-47:amber:act1": {"trigger": "none timer [netdev]", "device_name": "wwan0", "rx": "1", "tx": "1"},
	"vt-47:amber:net1": {"trigger": "none [timer] netdev", "delay_on": "2000", "delay_off": "1000"},
	"vt-47:amber:sig1": {"trigger": "timer", "delay_on": "500", "delay_off": "500"},
	"vt-47:amber:sig2": {"trigger": "none", "brightness": "1"},
	"vt-47:green:usr": {"trigger": "[none] timer netdev", "brightness": "0"},
	"x y": {"brightness": "1"},
}
WANT = [
	"vt-47:amber:act1   netdev  device wwan0, rx 1, tx 1",
	"vt-47:amber:net1   timer   on 2000 ms, off 1000 ms",
	"vt-47:amber:sig1   timer   on 500 ms, off 500 ms",
	"vt-47:amber:sig2   none    brightness 1",
	"vt-47:green:usr    none    brightness 0",
	"x y                ?       brightness 1",
]


@pytest.mark.parametrize("shell", ["/bin/sh", "/bin/busybox"])
def test_lines(tmp_path, shell):
	for name, files in LEDS.items():
		d = tmp_path / name
		d.mkdir()
		for attr, value in files.items():
			(d / attr).write_text(value + "\n")
	(tmp_path / "not-a-led").write_text("")
	argv = [shell, "ash", str(SHOW), str(tmp_path)] if shell.endswith("busybox") else [shell, str(SHOW), str(tmp_path)]
	r = subprocess.run(argv, capture_output=True, text=True, timeout=10)
	assert (r.returncode, r.stderr) == (0, "")
	assert r.stdout.splitlines() == WANT


@pytest.mark.parametrize("args", [["/nonexistent"], ["--pid", "x"], ["--pid"], ["-q"], ["a", "b"]])
def test_errors(args):
	r = subprocess.run([str(SHOW)] + args, capture_output=True, text=True, timeout=10)
	assert r.returncode in (1, 2) and r.stdout == "" and r.stderr


def test_empty_directory(tmp_path):
	r = subprocess.run([str(SHOW), str(tmp_path)], capture_output=True, text=True, timeout=10)
	assert (r.returncode, r.stdout) == (1, "")
	assert r.stderr == "show-leds: no LEDs in %s\n" % tmp_path
