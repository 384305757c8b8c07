"""The firmware image that `make image` built from the staged root tree, taken
apart layer by layer with Debian's tools (readelf, objcopy, xz, cpio,
fdtget): the ELF file, the loader blob, the outer LZMA stream, the raw kernel
image with the device tree at its end, the initial RAM file system; and the
recipe's archive step on a tree of its own."""

import json
import lzma
import os
import re
import struct
import subprocess

import pytest

import sandbox

IMAGES = sandbox.BUILD / "board" / "image"
BASE = "qelm-21.01.1-ramips-mt7621-talvec_vt-47"
ELF = IMAGES / (BASE + "-initramfs-kernel.elf")
UPGRADE = IMAGES / (BASE + "-sysupgrade.bin")
MKIMAGE = sandbox.TOP / "board" / "image" / "mkimage"
CROSS = "mipsel-linux-gnu-"
ARCHIVE_HEADER = bytes([0x6D]) + struct.pack("<I", 1 << 20) + b"\xff" * 8


def sh(*argv, **kw):
	r = subprocess.run([str(a) for a in argv], capture_output=True, **kw)
	assert r.returncode == 0, r.stderr
	return r.stdout


def readelf(*opts):
	return sh("readelf", "-W", *opts, ELF).decode()


@pytest.fixture(scope="module")
def layers(tmp_path_factory):
	"""The image's layers, from the outside in."""
	assert ELF.exists(), "no image in %s: run make image" % IMAGES
	assert ELF.stat().st_mtime >= sandbox.ROOTFS.stat().st_mtime, \
		"the image is older than the staged tree %s: run make image" % sandbox.ROOTFS
	d = tmp_path_factory.mktemp("layers")
	sh(CROSS + "objcopy", "-O", "binary", "-j", ".text", ELF, d / "text.bin")
	sh(CROSS + "objcopy", "-O", "binary", "-j", ".text", sandbox.BOARDS / "loader-standin.o", d / "code.bin")
	blob = (d / "text.bin").read_bytes()
	code = (d / "code.bin").read_bytes()
	stream = blob[len(code):]
	kernel = sh("xz", "--format=lzma", "-dc", input=stream)
	return {"blob": blob, "code": code, "stream": stream, "kernel": kernel,
		"dtb": (sandbox.BOARDS / "vt-47.dtb").read_bytes(), "dir": d}


def test_elf_header_and_single_segment(layers):
	h = readelf("-h")
	for field, value in (("Class", "ELF32"), ("Data", "2's complement, little endian"),
			("Version", "1 (current)"), ("Type", "EXEC (Executable file)"), ("Machine", "MIPS R3000"),
			("Entry point address", "0x80001000"), ("Flags", "0x0"), ("Number of program headers", "1"),
			("Number of section headers", "5")):
		assert re.search(r"^\s*%s:\s+%s\s*$" % (re.escape(field), re.escape(value)), h, re.M), field
	size = len(layers["blob"])
	loads = [l.split() for l in readelf("-l").splitlines() if l.strip().startswith(("LOAD", "NOTE", "GNU", "MIPS"))]
	assert loads == [["LOAD", "0x001000", "0x80001000", "0x80001000", "0x%06x" % size, "0x%06x" % size,
		"R", "E", "0x1000"]]


def test_elf_sections_and_symbols(layers):
	sections = []
	for l in readelf("-S").splitlines():
		m = re.match(r"\s*\[\s*\d+\] (.{17}) (\S+)\s+([0-9a-f]{8}) ([0-9a-f]{6}) ([0-9a-f]{6})", l)
		if m:
			sections.append((m.group(1).strip(),) + m.groups()[1:])
	assert [s[0] for s in sections] == ["", ".text", ".symtab", ".strtab", ".shstrtab"]
	assert [s[1] for s in sections] == ["NULL", "PROGBITS", "SYMTAB", "STRTAB", "STRTAB"]
	assert sections[1][2:] == ("80001000", "001000", "%06x" % len(layers["blob"]))
	# the tables follow the blob at the end of the file
	assert all(int(s[3], 16) >= 0x1000 + len(layers["blob"]) for s in sections[2:])

	symbols = {}
	for l in readelf("-s").splitlines():
		f = l.split()
		if len(f) == 8 and f[0].rstrip(":").isdigit() and f[3] != "SECTION" and f[7:]:
			symbols[f[7]] = (int(f[1], 16), f[4], f[6])
	size = len(layers["blob"])
	assert symbols == {
		"startup": (0x80001000, "GLOBAL", "1"),
		"_binary_loader_bin_start": (0x80001000, "GLOBAL", "1"),
		"_binary_loader_bin_end": (0x80001000 + size, "GLOBAL", "1"),
		"_binary_loader_bin_size": (size, "GLOBAL", "ABS"),
	}
	assert symbols["_binary_loader_bin_end"][0] - symbols["_binary_loader_bin_start"][0] == \
		symbols["_binary_loader_bin_size"][0]
	assert (IMAGES / "loader.bin").read_bytes() == layers["blob"]


def test_loader_blob_is_the_code_directly_followed_by_the_kernel_stream(layers):
	assert layers["blob"].startswith(layers["code"]) and len(layers["code"]) % 4 == 0
	head = layers["stream"][:13]
	assert head[0] == 0x6D
	assert struct.unpack("<I", head[1:5])[0] == 0x200000
	# the known uncompressed size, which the recipe writes itself
	assert struct.unpack("<Q", head[5:13])[0] == len(layers["kernel"])


def test_raw_kernel_ends_with_the_device_tree(layers):
	kernel, dtb = layers["kernel"], layers["dtb"]
	assert kernel == (IMAGES / "kernel.bin").read_bytes()
	assert struct.unpack(">I", kernel[len(kernel) - len(dtb):][:4])[0] == 0xD00DFEED
	assert kernel.endswith(dtb)
	tail = layers["dir"] / "tail.dtb"
	tail.write_bytes(kernel[len(kernel) - len(dtb):])
	assert sh("fdtget", "-t", "s", tail, "/", "compatible").decode().split()[0] == "talvec,vt-47"
	assert sh("fdtget", "-t", "s", tail, "/chosen", "bootargs").decode().strip() == "console=ttyS1,115200"


@pytest.fixture(scope="module")
def archive(layers):
	"""(offset in the raw kernel, stream length, decompressed cpio archive)."""
	kernel = layers["kernel"]
	start = kernel.index(ARCHIVE_HEADER)
	dec = lzma.LZMADecompressor(lzma.FORMAT_ALONE)
	cpio = dec.decompress(kernel[start:])
	# An unknown size: the stream can only have ended at its end marker.
	assert dec.eof
	return start, len(kernel) - start - len(dec.unused_data), cpio


def test_archive_stream_and_its_size_word(layers, archive):
	start, length, cpio = archive
	kernel = layers["kernel"]
	# linked behind the kernel's code, which is entered at its first byte
	assert start == len(sh(CROSS + "objcopy", "-O", "binary", "-j", ".text",
		sandbox.BOARDS / "kernel-standin.o", "/dev/stdout"))
	word = start + length + (-length % 4)
	assert struct.unpack("<I", kernel[word:word + 4])[0] == length
	assert kernel[start:start + length] == (IMAGES / "initramfs.cpio.lzma").read_bytes()
	assert cpio == (IMAGES / "initramfs.cpio").read_bytes()
	# xz reads it too
	assert sh("xz", "--format=lzma", "-dc", input=kernel[start:start + length]) == cpio


def cpio_list(data, *opts):
	return sh("cpio", "-it", "--quiet", *opts, input=data).decode().splitlines()


def tree_names(root):
	out = set()
	for d, dirs, files in os.walk(root):
		for n in dirs + files:
			out.add(os.path.relpath(os.path.join(d, n), root))
	return out


def test_archive_holds_the_staged_tree_owned_by_root(archive, tmp_path):
	_, _, cpio = archive
	names = cpio_list(cpio)
	assert len(names) == len(set(names))
	assert set(names) == tree_names(sandbox.ROOTFS) | {"dev/console"}
	long = cpio_list(cpio, "-v", "--numeric-uid-gid")
	assert all(l.split()[2:4] == ["0", "0"] for l in long)
	console = [l for l in long if l.endswith(" dev/console")]
	assert len(console) == 1 and console[0].startswith("crw-------") and "5,   1" in console[0]

	init = sh("cpio", "-i", "--quiet", "--to-stdout", "init", input=cpio).decode()
	assert init == "#!/bin/sh\nexport INITRAMFS=1\nexec /sbin/init\n"
	assert [l for l in long if l.endswith(" init")][0].startswith("-rwxr-xr-x")


def test_archive_programs_are_stripped(archive, tmp_path):
	_, _, cpio = archive
	for path in ("usr/bin/cellulard", "sbin/procd", "bin/busybox"):
		prog = tmp_path / path.replace("/", "_")
		prog.write_bytes(sh("cpio", "-i", "--quiet", "--to-stdout", path, input=cpio))
		sections = sh("readelf", "-S", "-W", prog).decode()
		assert ".symtab" not in sections and ".debug_info" not in sections, path
	# the staged tree keeps its debugging information
	assert ".debug_info" in sh("readelf", "-S", "-W", sandbox.ROOTFS / "usr/bin/cellulard").decode()


def test_upgrade_image_is_the_elf_file_with_its_metadata(layers):
	data = UPGRADE.read_bytes()
	elf = ELF.read_bytes()
	assert data.startswith(elf) and data.endswith(b"QELMMETA")
	length = int(data[-16:-8], 16)
	meta = data[len(elf):len(elf) + length]
	assert len(elf) + length + 16 == len(data)
	assert json.loads(meta)["supported_devices"] == ["talvec,vt-47"]


def test_archive_step_on_a_tree_of_its_own(tmp_path):
	root = tmp_path / "root"
	(root / "sbin").mkdir(parents=True)
	(root / "init").write_text("#!/bin/sh\nexec /sbin/init\n")
	os.chmod(root / "init", 0o755)
	prog = sandbox.ROOTFS / "usr/bin/board_info"
	(root / "sbin" / "prog").write_bytes(prog.read_bytes())
	os.chmod(root / "sbin" / "prog", 0o4750)
	os.symlink("prog", root / "sbin" / "init")
	(root / "empty").mkdir()
	out = tmp_path / "out"
	r = subprocess.run([str(MKIMAGE), "archive", "--root", str(root), "--out", str(out)], capture_output=True,
		text=True)
	assert r.returncode == 0, r.stderr
	stream = (out / "initramfs.cpio.lzma").read_bytes()
	assert stream[:13] == ARCHIVE_HEADER
	cpio = sh("xz", "--format=lzma", "-dc", input=stream)
	assert cpio == (out / "initramfs.cpio").read_bytes()
	long = {l.split()[-1] if "->" not in l else l.split()[-3]: l for l in cpio_list(cpio, "-v", "--numeric-uid-gid")}
	assert sorted(long) == ["dev", "dev/console", "empty", "init", "sbin", "sbin/init", "sbin/prog"]
	assert long["sbin/prog"].startswith("-rwsr-x---")
	assert long["sbin/init"].startswith("lrwxrwxrwx") and long["sbin/init"].endswith("-> prog")
	assert long["empty"].startswith("drwx")
	# entries dated by the build stamp, 2021-01-25 05:19 UTC
	assert "Jan 25  2021" in long["init"]
	stripped = tmp_path / "prog"
	stripped.write_bytes(sh("cpio", "-i", "--quiet", "--to-stdout", "sbin/prog", input=cpio))
	assert len(stripped.read_bytes()) < len(prog.read_bytes())
	assert ".symtab" not in sh("readelf", "-S", "-W", stripped).decode()

	# a tree without /init is refused
	os.unlink(root / "init")
	r = subprocess.run([str(MKIMAGE), "archive", "--root", str(root), "--out", str(out)], capture_output=True,
		text=True)
	assert r.returncode == 1 and "has no /init" in r.stderr
