#!/usr/bin/python3
"""Runs a benchmark's quick run for ctest: check_figures.py [--expect REGEX]... -- CMD [ARGS...]

Passes CMD's output through and fails (status 1) when CMD fails or its
standard output lacks a line matching any REGEX (a figure it must print).
Only that it ran to its end and printed its figures is checked: no timing.
"""

import re
import subprocess
import sys


def main(argv):
	if "--" not in argv:
		print(__doc__.split("\n\n")[0], file=sys.stderr)
		return 2
	cut = argv.index("--")
	opts, cmd = argv[:cut], argv[cut + 1:]
	if len(opts) % 2 or any(o != "--expect" for o in opts[::2]) or not cmd:
		print(__doc__.split("\n\n")[0], file=sys.stderr)
		return 2
	r = subprocess.run(cmd, stdout=subprocess.PIPE, text=True)
	sys.stdout.write(r.stdout)
	if r.returncode != 0:
		print("check_figures: %s ended with status %d" % (cmd[0], r.returncode))
		return 1
	lines = r.stdout.splitlines()
	missing = [e for e in opts[1::2] if not any(re.search(e, l) for l in lines)]
	for e in missing:
		print("check_figures: no line matching %r" % e)
	return 1 if missing else 0


if __name__ == "__main__":
	sys.exit(main(sys.argv[1:]))
