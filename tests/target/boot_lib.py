"""The boot check's pieces: the RAM file system archive of the target's root
tree with fixture layers laid in, and the emulated Malta board that boots it.

    tree = board_tree(rootfs, work, layers=[...], files={...})
        a copy of the root tree with the layers laid in: a layer's dev/ and
        sys/ go to /etc/sandbox/dev and /etc/sandbox/sys, where the init
        finds them after its mounts (see /sbin/init); files: {path: text}
    stream = image_archive(tree)
        the image's archive of the tree, as the image recipe makes it
        (board/image/mkimage archive): cpio "newc", compressed as one LZMA
        stream of the "alone" format (properties 0x6D, dictionary 1 MiB,
        unknown size, end marker), followed by its size as a 32-bit word
    cpio = initrd_for_emulator(stream)
        the archive in the form the emulated board's kernel takes (below)
    with Board(kernel, initrd, log_path) as b: ... b.console.run("cmd")

The emulated board's kernel (Debian's 4kc-malta) recognises an LZMA archive
only by the first two bytes 5D 00 (properties lc 3, lp 0, pb 2), so it
refuses the image's stream (properties 0x6D) as "invalid magic" and finds no
/init; after a stream that it does recognise, the size word makes it report
"Initramfs unpacking failed: invalid magic at start of compressed archive"
once the archive is unpacked. It takes an
uncompressed cpio archive: initrd_for_emulator checks the stream's header
and size word and hands over the archive that the stream holds. (Compressed
anew with the properties it knows, the archive takes the emulated kernel
about 13 s to unpack; uncompressed, well under 1 s.)
"""

import lzma
import os
import re
import shutil
import struct
import subprocess
import threading
import time

LZMA_PROPS = 0x6D  # lc 1, lp 2, pb 2
LZMA_DICT = 1 << 20
INIT = "#!/bin/sh\nexport INITRAMFS=1\nexec /sbin/init\n"


# ---------------------------------------------------------------- the tree

def board_tree(rootfs, work, layers=(), files=None):
	"""A copy of rootfs under work/tree with the layers and files laid in."""
	tree = os.path.join(work, "tree")
	shutil.rmtree(tree, ignore_errors=True)
	subprocess.run(["cp", "-a", str(rootfs), tree], check=True)
	for l in layers:
		for name in sorted(os.listdir(l)):
			src = os.path.join(l, name)
			dst = os.path.join(tree, "etc", "sandbox", name) if name in ("dev", "sys") \
				else os.path.join(tree, name)
			os.makedirs(os.path.dirname(dst), exist_ok=True)
			subprocess.run(["cp", "-a", "--remove-destination", "-T", src, dst], check=True)
	for path, text in (files or {}).items():
		dst = os.path.join(tree, path.lstrip("/"))
		os.makedirs(os.path.dirname(dst), exist_ok=True)
		with open(dst, "w") as f:
			f.write(text)
	return tree


# ---------------------------------------------------------------- the archive

MKIMAGE = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))),
	"board", "image", "mkimage")


def image_archive(tree):
	"""The image's archive of the tree (see the module's docstring), made by
	the image recipe's archive step (programs stripped, /dev/console added);
	/init is the image's two-command script."""
	init = os.path.join(tree, "init")
	if not os.path.exists(init):
		with open(init, "w") as f:
			f.write(INIT)
		os.chmod(init, 0o755)
	out = tree + ".archive"
	subprocess.run([MKIMAGE, "archive", "--root", tree, "--out", out], check=True)
	with open(os.path.join(out, "initramfs.cpio.lzma"), "rb") as f:
		stream = f.read()
	shutil.rmtree(out, ignore_errors=True)
	return stream + struct.pack("<I", len(stream))


def initrd_for_emulator(archive):
	"""The cpio archive inside the image's archive, after checking the LZMA
	header (properties, dictionary, unknown size) and the size word."""
	stream, (size,) = archive[:-4], struct.unpack("<I", archive[-4:])
	if size != len(stream):
		raise ValueError("size word %d, stream of %d bytes" % (size, len(stream)))
	props, dict_size, usize = struct.unpack("<BIQ", stream[:13])
	if (props, dict_size, usize) != (LZMA_PROPS, LZMA_DICT, (1 << 64) - 1):
		raise ValueError("LZMA header %02X %d %d" % (props, dict_size, usize))
	d = lzma.LZMADecompressor(format=lzma.FORMAT_ALONE)
	cpio = d.decompress(stream)
	if not d.eof or d.unused_data:
		raise ValueError("the stream does not end where the size word says")
	if not cpio.startswith(b"070701") or b"TRAILER!!!" not in cpio[-1024:]:
		raise ValueError("the stream does not hold a cpio newc archive")
	return cpio


# ---------------------------------------------------------------- the board

class Console:
	"""The board's first UART: what it printed (text, CR dropped) and a shell
	on it once activated."""

	def __init__(self, proc, log_path):
		self.proc = proc
		self.text = ""
		self._cond = threading.Condition()
		self._log = open(log_path, "w")
		self._n = 0
		self._reader = threading.Thread(target=self._read, daemon=True)
		self._reader.start()

	def _read(self):
		while True:
			b = os.read(self.proc.stdout.fileno(), 65536)
			if not b:
				break
			s = b.decode("utf-8", "replace").replace("\r", "")
			self._log.write(s)
			self._log.flush()
			with self._cond:
				self.text += s
				self._cond.notify_all()
		with self._cond:
			self._cond.notify_all()

	def wait_for(self, pattern, timeout, start=0):
		"""The first match of pattern (a regular expression) in the whole
		lines after offset start; TimeoutError when none came in time or the
		board stopped."""
		rx = re.compile(pattern, re.M)
		deadline = time.monotonic() + timeout
		with self._cond:
			while True:
				# A line still being printed is not matched ($ at its end).
				m = rx.search(self.text, start, self.text.rfind("\n") + 1)
				if m:
					return m
				left = deadline - time.monotonic()
				if left <= 0 or (self.proc.poll() is not None and not self._reader.is_alive()):
					raise TimeoutError("no %r on the console" % pattern)
				self._cond.wait(min(left, 1))

	def send(self, text):
		self.proc.stdin.write(text.encode())
		self.proc.stdin.flush()

	def run(self, cmd, timeout=60):
		"""(status, output) of the shell command cmd run on the console."""
		self._n += 1
		n = self._n
		start = len(self.text)
		# The markers that the shell prints differ from the echo of the line
		# typed: $((n)) is expanded only in the output.
		# One line, so that nothing typed is echoed while cmd runs. An empty
		# echo goes before the end marker, so that output without a final
		# newline is kept whole; that newline is dropped again below.
		self.send("echo @@B$((%d)); %s; _s=$?; echo; echo @@E$((%d)):$_s\n" % (n, cmd, n))
		b = self.wait_for(r"^@@B%d$" % n, timeout, start)
		e = self.wait_for(r"^@@E%d:(\d+)$" % n, timeout, b.end())
		out = self.text[b.end() + 1:e.start()]
		return int(e.group(1)), out[:-1] if out.endswith("\n") else out

	def close(self):
		self._reader.join(5)
		self._log.close()


class Board:
	"""The emulated Malta board: the kernel with the initrd, 256 MiB of RAM;
	UART 1 (ttyS0) is the console on this program's pipes, UART 2 (ttyS1)
	writes into the file uart2 (a field device that never answers)."""

	def __init__(self, kernel, initrd, log_path, uart2, append="console=ttyS0,115200 rdinit=/init"):
		self.argv = ["qemu-system-mipsel", "-M", "malta", "-m", "256", "-kernel", str(kernel),
			"-initrd", str(initrd), "-append", append, "-display", "none", "-vga", "none",
			"-nic", "none", "-monitor", "none", "-serial", "stdio", "-serial", "file:" + str(uart2),
			"-no-reboot"]
		self.log_path = log_path
		self.proc = None
		self.console = None

	def start(self):
		self.started = time.monotonic()
		self.proc = subprocess.Popen(self.argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
			stderr=subprocess.STDOUT)
		self.console = Console(self.proc, self.log_path)
		return self

	def wait(self, timeout):
		"""The emulator's exit status once it has ended."""
		return self.proc.wait(timeout)

	def stop(self):
		if self.proc.poll() is None:
			self.proc.kill()
			self.proc.wait()
		self.console.close()

	def __enter__(self):
		return self.start()

	def __exit__(self, *exc):
		self.stop()
