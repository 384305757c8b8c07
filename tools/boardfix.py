#!/usr/bin/python3
"""The board fixture of the sandbox (tools/sandbox --board DTB): what the
kernel would make of a compiled device tree, laid into the tree before the
command starts. As a command, `tools/boardfix.py leds DTB DIR` writes the
LED class tree alone into the layer directory DIR (for a tree that runs
elsewhere, as under emulation).

  /sys/firmware/devicetree/base   the device tree, a directory per node and a
                                  file per property (/proc/device-tree links
                                  to it)
  LED class devices               per child of the root's "gpio-leds" node:
                                  /sys/devices/platform/<node>/leds/<label>/
                                  with trigger, brightness, delay_on,
                                  delay_off, rx, tx and device_name, linked
                                  from /sys/class/leds/<label>
  /tmp/sysinfo/board_name, model  the first compatible string and the model
  /proc/mtd, /dev/mtdN, /dev/mtdblockN
                                  the flash partitions in registration order
                                  (the enabled flash chips in node order, each
                                  partition before its nested ones); the
                                  device files are regular files: those given
                                  with --dev (mtdN or mtdblockN, both names
                                  then reach the same file), else erased
                                  (0xFF) ones, or sparse ones reading zeros
                                  for partitions over 1 MiB
  eth0                            a TAP device in the sandbox's network
                                  namespace, with the address the Ethernet
                                  node's MAC source gives (partition, offset,
                                  increment of one byte) when the factory
                                  bytes and the result are valid unicast
                                  addresses, else the kernel's random one;
                                  /sys/class/net/eth0/address says which

/proc stays the kernel's, but procfs cannot hold extra files: /proc becomes
a small FUSE file system, served by a thread of the sandbox's init, whose
entries are `mtd`, `device-tree` and, for every entry of the real procfs
mounted at /dev/.proc, a symbolic link into it (/proc/self ->
/dev/.proc/self, /proc/1 -> /dev/.proc/1, ...), except `sys`, a directory
over which the real /dev/.proc/sys is bound, so that the kernel settings
keep their paths (/proc/sys/kernel/hostname is canonical, as access lists
name it). Paths below /proc thus resolve in the real procfs, magic links
(/proc/self/fd/0) included; the listing of /proc is the real one at each
read.
"""

import errno
import os
import stat
import struct
import subprocess
import sys
import threading
import time

FDT_MAGIC = 0xD00DFEED
LED_FILES = {"trigger": "[none] timer netdev", "brightness": "0", "delay_on": "0", "delay_off": "0",
	"rx": "0", "tx": "0", "device_name": ""}
MTD_ERASE_SIZE = 0x1000      # the SPI NOR chips' 4 KiB sectors
ERASED_LIMIT = 1 << 20
REAL_PROC = "dev/.proc"


class BoardError(Exception):
	pass


# ---------------------------------------------------------------- the blob

class Node:
	def __init__(self, name, parent):
		self.name, self.parent = name, parent
		self.props = {}
		self.children = []

	def path(self):
		if self.parent is None:
			return "/"
		p = self.parent.path()
		return (p if p != "/" else "") + "/" + self.name

	def child(self, name):
		for c in self.children:
			if c.name == name:
				return c
		return None

	def string(self, prop, default=None):
		v = self.props.get(prop)
		return default if v is None else v.split(b"\0")[0].decode()

	def strings(self, prop):
		v = self.props.get(prop)
		return [] if v is None else [s.decode() for s in v.rstrip(b"\0").split(b"\0")]

	def cells(self, prop):
		v = self.props.get(prop, b"")
		return list(struct.unpack(">%dI" % (len(v) // 4), v[:len(v) // 4 * 4]))

	def enabled(self):
		n = self
		while n is not None:
			if n.string("status", "okay") not in ("okay", "ok"):
				return False
			n = n.parent
		return True

	def walk(self):
		yield self
		for c in self.children:
			yield from c.walk()


def parse_fdt(data):
	"""The root Node of a flattened device tree."""
	if len(data) < 40:
		raise BoardError("not a device tree blob (too short)")
	magic, total, off_struct, off_strings, _, version, _, _, size_strings, size_struct = \
		struct.unpack(">10I", data[:40])
	if magic != FDT_MAGIC or total > len(data) or version < 17:
		raise BoardError("not a device tree blob of version 17")
	strings = data[off_strings:off_strings + size_strings]
	pos, end = off_struct, off_struct + size_struct
	root = node = None
	while pos < end:
		token = struct.unpack(">I", data[pos:pos + 4])[0]
		pos += 4
		if token == 1:      # begin node
			stop = data.index(b"\0", pos)
			name = data[pos:stop].decode()
			pos = (stop + 4) & ~3
			new = Node(name, node)
			if node is None:
				root = new
			else:
				node.children.append(new)
			node = new
		elif token == 2:    # end node
			node = node.parent
		elif token == 3:    # property
			length, nameoff = struct.unpack(">II", data[pos:pos + 8])
			pos += 8
			pname = strings[nameoff:strings.index(b"\0", nameoff)].decode()
			node.props[pname] = data[pos:pos + length]
			pos = (pos + length + 3) & ~3
		elif token == 4:    # nop
			continue
		elif token == 9:    # end
			break
		else:
			raise BoardError("bad device tree token %d" % token)
	if root is None:
		raise BoardError("empty device tree")
	return root


def unicast(mac):
	return not mac[0] & 1 and any(mac)


class Partition:
	def __init__(self, index, node, size):
		self.index, self.node, self.size = index, node, size
		self.name = node.string("label", node.name.split("@")[0])


class Board:
	def __init__(self, dtb):
		with open(dtb, "rb") as f:
			self.root = parse_fdt(f.read())
		compatible = self.root.strings("compatible")
		if not compatible:
			raise BoardError("%s: the root node has no compatible string" % dtb)
		self.name = compatible[0]
		self.model = self.root.string("model", "")
		self.partitions = self._partitions()
		self.mtd_files = {}
		self.fuse = None

	# -- what the kernel finds

	def _partitions(self):
		parts = []

		def add(container):
			acells = (container.cells("#address-cells") or [1])[0]
			scells = (container.cells("#size-cells") or [1])[0]
			for p in container.children:
				if not p.name.startswith("partition") or not p.enabled():
					continue
				reg = p.cells("reg")
				size = 0
				for c in reg[acells:acells + scells]:
					size = size << 32 | c
				parts.append(Partition(len(parts), p, size))
				if "fixed-partitions" in p.strings("compatible"):
					add(p)

		for n in self.root.walk():
			c = n.child("partitions")
			if c is not None and n.enabled() and "fixed-partitions" in c.strings("compatible"):
				add(c)
		return parts

	def proc_mtd(self):
		lines = ["dev:    size   erasesize  name\n"]
		for p in self.partitions:
			lines.append('mtd%d: %08x %08x "%s"\n' % (p.index, p.size, MTD_ERASE_SIZE, p.name))
		return "".join(lines).encode()

	def leds(self):
		"""(platform device name, [labels]) of the root's LED node."""
		for n in self.root.children:
			if "gpio-leds" in n.strings("compatible") and n.enabled():
				base, _, unit = n.name.partition("@")
				dev = "%s.%s" % (unit, base) if unit else base
				return dev, [c.string("label", c.name) for c in n.children if c.enabled()]
		return None, []

	def _by_phandle(self, ph):
		for n in self.root.walk():
			if n.cells("phandle")[:1] == [ph] or n.cells("linux,phandle")[:1] == [ph]:
				return n
		return None

	def mac_source(self):
		"""(partition index, offset, increment, byte) of eth0's address."""
		for n in self.root.walk():
			if "mtd-mac-address" in n.props and n.enabled():
				ph, offset = n.cells("mtd-mac-address")[:2]
				target = self._by_phandle(ph)
				part = next((p for p in self.partitions if p.node is target), None)
				if part is None:
					return None
				inc = struct.unpack(">i", n.props.get("mtd-mac-address-increment", b"\0\0\0\0")[:4])[0]
				byte = (n.cells("mtd-mac-address-increment-byte") or [5])[0]
				return part.index, offset, inc, byte
		return None

	def mac_address(self):
		"""eth0's address from the factory data, or None when it is not a
		valid unicast address (or there is none)."""
		src = self.mac_source()
		if src is None or src[0] not in self.mtd_files:
			return None
		index, offset, inc, byte = src
		try:
			with open(self.mtd_files[index], "rb") as f:
				f.seek(offset)
				mac = bytearray(f.read(6))
		except OSError:
			return None
		if len(mac) != 6 or not 0 <= byte < 6:
			return None
		# Unset factory data (all zero, or erased: all 0xFF, a multicast
		# address) is not made valid by the increment.
		if not unicast(mac):
			return None
		mac[byte] = (mac[byte] + inc) % 256
		if not unicast(mac):
			return None
		return ":".join("%02x" % b for b in mac)

	# -- laying it into the tree

	def lay_files(self, root):
		"""The device tree, the LED class tree and /tmp/sysinfo."""
		self.lay_devicetree(root)
		self.lay_leds(root)
		self.lay_sysinfo(root)

	def lay_devicetree(self, root):
		def write_node(node, d):
			os.makedirs(d, exist_ok=True)
			for name, value in node.props.items():
				with open(os.path.join(d, name), "wb") as f:
					f.write(value)
			for c in node.children:
				write_node(c, os.path.join(d, c.name))

		write_node(self.root, os.path.join(root, "sys/firmware/devicetree/base"))

	def lay_leds(self, root):
		dev, labels = self.leds()
		if not dev:
			return
		cls = os.path.join(root, "sys/class/leds")
		os.makedirs(cls, exist_ok=True)
		for label in labels:
			d = os.path.join(root, "sys/devices/platform", dev, "leds", label)
			os.makedirs(d, exist_ok=True)
			for name, text in LED_FILES.items():
				with open(os.path.join(d, name), "w") as f:
					f.write(text + "\n")
			link = os.path.join(cls, label)
			if os.path.lexists(link):
				os.unlink(link)
			os.symlink("../../devices/platform/%s/leds/%s" % (dev, label), link)

	def lay_sysinfo(self, root):
		sysinfo = os.path.join(root, "tmp/sysinfo")
		os.makedirs(sysinfo, exist_ok=True)
		for name, text in (("board_name", self.name), ("model", self.model)):
			with open(os.path.join(sysinfo, name), "w") as f:
				f.write(text + "\n")

	def make_mtd_devs(self, root, state, devs, bind):
		"""/dev/mtdN and /dev/mtdblockN of every partition; devs: the
		--dev bindings {name: host path} already in place."""
		d = os.path.join(state, "mtd")
		os.makedirs(d, exist_ok=True)
		for p in self.partitions:
			names = ("mtd%d" % p.index, "mtdblock%d" % p.index)
			given = [devs[n] for n in names if n in devs]
			if given:
				path = given[0]
			else:
				path = os.path.join(d, names[0])
				with open(path, "wb") as f:
					if p.size <= ERASED_LIMIT:
						f.write(b"\xff" * p.size)
					else:
						f.truncate(p.size)
			self.mtd_files[p.index] = path
			for n in names:
				if n not in devs:
					target = os.path.join(root, "dev", n)
					open(target, "w").close()
					bind(path, target)

	def make_eth0(self, root):
		"""The TAP device eth0 with the factory address, and its address
		file under /sys/class/net."""
		mac = self.mac_address()
		cmds = [["ip", "tuntap", "add", "dev", "eth0", "mode", "tap"]]
		if mac:
			cmds.append(["ip", "link", "set", "dev", "eth0", "address", mac])
		for c in cmds:
			r = subprocess.run(c, capture_output=True, text=True)
			if r.returncode != 0:
				raise BoardError("%s: %s" % (" ".join(c), r.stderr.strip()))
		r = subprocess.run(["ip", "-o", "link", "show", "dev", "eth0"], capture_output=True, text=True)
		words = r.stdout.split()
		actual = words[words.index("link/ether") + 1] if "link/ether" in words else ""
		d = os.path.join(root, "sys/class/net/eth0")
		os.makedirs(d, exist_ok=True)
		with open(os.path.join(d, "address"), "w") as f:
			f.write(actual + "\n")

	def mount_proc(self, root, mount):
		"""The real procfs at /dev/.proc and the FUSE /proc over it."""
		real = os.path.join(root, REAL_PROC)
		os.makedirs(real, exist_ok=True)
		mount("proc", real, "proc", 2 | 4 | 8)      # nosuid, nodev, noexec
		self.fuse = ProcFS(os.path.join(root, "proc"), real, {
			"mtd": ("file", self.proc_mtd()),
			"device-tree": ("link", b"/sys/firmware/devicetree/base"),
			# bound over from the real procfs once served (see serve), so that
			# the kernel settings keep their own paths (/proc/sys/kernel/...)
			"sys": ("dir", b""),
		}, "/" + REAL_PROC, mount)
		self.proc_binds = [(os.path.join(real, "sys"), os.path.join(root, "proc", "sys"))]
		self.mount = mount

	def serve(self):
		"""Starts serving the FUSE /proc, then binds the real directories over
		its directory entries (a mount on the FUSE /proc needs it served)."""
		if self.fuse is None:
			return
		self.fuse.start()
		for src, dst in self.proc_binds:
			self.mount(src, dst, None, 4096 | 16384)   # MS_BIND | MS_REC


# ---------------------------------------------------------------- /proc

FUSE_LOOKUP, FUSE_FORGET, FUSE_GETATTR, FUSE_READLINK = 1, 2, 3, 5
FUSE_OPEN, FUSE_READ, FUSE_STATFS, FUSE_RELEASE, FUSE_FLUSH = 14, 15, 17, 18, 25
FUSE_INIT, FUSE_OPENDIR, FUSE_READDIR, FUSE_RELEASEDIR = 26, 27, 28, 29
FUSE_INTERRUPT, FUSE_DESTROY, FUSE_BATCH_FORGET = 36, 38, 42
NO_REPLY = {FUSE_FORGET, FUSE_INTERRUPT, FUSE_BATCH_FORGET}
IN_HEADER = struct.Struct("<IIQQIIIHH")
OUT_HEADER = struct.Struct("<IiQ")
ATTR = struct.Struct("<QQQQQQIIIIIIIIII")
VALID = 3600
ROOT_ID = 1


class ProcFS:
	"""A FUSE file system of one directory: fixed entries (files and links)
	and, for every entry of the real procfs, a link into it."""

	def __init__(self, target, real, extras, link_base, mount):
		self.real, self.extras, self.link_base = real, extras, link_base
		self.ids = {}           # name -> node id
		self.names = {}         # node id -> name
		self.dirs = {}          # open directory handle -> listing
		self.next_fh = 1
		self.t0 = int(time.time())
		self.fd = os.open("/dev/fuse", os.O_RDWR | os.O_CLOEXEC)
		mount("qelm-proc", target, "fuse", 2 | 4 | 8,
			"fd=%d,rootmode=40555,user_id=0,group_id=0,allow_other,default_permissions" % self.fd)

	def start(self):
		threading.Thread(target=self._loop, name="procfs", daemon=True).start()

	# -- entries

	def _entry(self, name):
		"""(kind, payload) of name, or None."""
		if name in self.extras:
			return self.extras[name]
		if "/" in name or name in (".", ".."):
			return None
		if os.path.lexists(os.path.join(self.real, name)):
			return ("link", (self.link_base + "/" + name).encode())
		return None

	def _id(self, name):
		if name not in self.ids:
			nid = len(self.ids) + 2
			self.ids[name], self.names[nid] = nid, name
		return self.ids[name]

	def _attr(self, nid, entry=None):
		if nid == ROOT_ID or entry[0] == "dir":
			mode, size, nlink = stat.S_IFDIR | 0o555, 0, 2
		else:
			kind, payload = entry
			mode = (stat.S_IFREG | 0o444) if kind == "file" else (stat.S_IFLNK | 0o777)
			size, nlink = len(payload), 1
		t = self.t0
		return ATTR.pack(nid, size, (size + 511) // 512, t, t, t, 0, 0, 0, mode, nlink, 0, 0, 0, 4096, 0)

	def _listing(self):
		names = [(n, {"file": 8, "dir": 4}.get(k, 10)) for n, (k, _) in self.extras.items()]
		try:
			real = os.listdir(self.real)
		except OSError:
			real = []
		names += [(n, 10) for n in real if n not in self.extras]
		return [(".", 4), ("..", 4)] + names

	# -- requests

	def _handle(self, op, nid, body):
		"""(error, payload) of one request."""
		if op == FUSE_INIT:
			major, minor, readahead = struct.unpack("<III", body[:12])
			if major != 7:
				return -errno.EPROTO, b""
			return 0, struct.pack("<IIIIHHIIHH32x", 7, min(minor, 31), readahead, 0, 16, 12, 65536, 1, 16, 0)
		if op == FUSE_LOOKUP:
			name = body.split(b"\0")[0].decode(errors="surrogateescape")
			entry = self._entry(name) if nid == ROOT_ID else None
			if entry is None:
				return -errno.ENOENT, b""
			n = self._id(name)
			return 0, struct.pack("<QQQQII", n, 0, VALID, VALID, 0, 0) + self._attr(n, entry)
		if op == FUSE_GETATTR:
			entry = None
			if nid != ROOT_ID:
				entry = self._entry(self.names.get(nid, ""))
				if entry is None:
					return -errno.ENOENT, b""
			return 0, struct.pack("<QII", VALID, 0, 0) + self._attr(nid, entry)
		if op == FUSE_READLINK:
			entry = self._entry(self.names.get(nid, ""))
			if entry is None or entry[0] != "link":
				return -errno.EINVAL, b""
			return 0, entry[1]
		if op == FUSE_OPEN:
			entry = self._entry(self.names.get(nid, ""))
			if entry is None or entry[0] != "file":
				return -errno.EISDIR if nid == ROOT_ID else -errno.ENOENT, b""
			return 0, struct.pack("<QII", 0, 0, 0)
		if op == FUSE_READ:
			fh, offset, size = struct.unpack("<QQI", body[:20])
			if nid == ROOT_ID:
				return -errno.EISDIR, b""
			entry = self._entry(self.names.get(nid, ""))
			if entry is None or entry[0] != "file":
				return -errno.ENOENT, b""
			return 0, entry[1][offset:offset + size]
		if op == FUSE_OPENDIR:
			if nid != ROOT_ID:
				entry = self._entry(self.names.get(nid, ""))
				return (-errno.ENOENT if entry is None else -errno.ENOTDIR if entry[0] != "dir" else 0,
					struct.pack("<QII", 0, 0, 0))
			fh = self.next_fh
			self.next_fh += 1
			self.dirs[fh] = self._listing()
			return 0, struct.pack("<QII", fh, 0, 0)
		if op == FUSE_READDIR:
			fh, offset, size = struct.unpack("<QQI", body[:20])
			listing = self.dirs.get(fh, [])
			out = b""
			for i in range(offset, len(listing)):
				name, dtype = listing[i]
				bname = name.encode(errors="surrogateescape")
				rec = struct.pack("<QQII", self.ids.get(name, 0xFFFFFF + i), i + 1, len(bname), dtype) + bname
				rec += b"\0" * ((8 - len(rec) % 8) % 8)
				if len(out) + len(rec) > size:
					break
				out += rec
			return 0, out
		if op == FUSE_RELEASEDIR:
			self.dirs.pop(struct.unpack("<Q", body[:8])[0], None)
			return 0, b""
		if op in (FUSE_RELEASE, FUSE_FLUSH):
			return 0, b""
		if op == FUSE_STATFS:
			return 0, struct.pack("<QQQQQIIII24x", 0, 0, 0, 0, 0, 4096, 255, 4096, 0)
		return -errno.ENOSYS, b""

	def _loop(self):
		while True:
			try:
				req = os.read(self.fd, 1 << 17)
			except OSError as e:
				if e.errno in (errno.EINTR, errno.EAGAIN, errno.ENOENT):
					continue
				return      # unmounted (ENODEV) or torn down
			if len(req) < IN_HEADER.size:
				continue
			length, op, unique, nid = IN_HEADER.unpack(req[:IN_HEADER.size])[:4]
			if op in NO_REPLY:
				continue
			try:
				err, payload = self._handle(op, nid, req[IN_HEADER.size:length])
			except Exception:       # a malformed request never takes /proc down
				err, payload = -errno.EIO, b""
			if err:
				payload = b""
			try:
				os.write(self.fd, OUT_HEADER.pack(OUT_HEADER.size + len(payload), err, unique) + payload)
			except OSError:
				pass
			if op == FUSE_DESTROY:
				return


def main(argv):
	if len(argv) != 4 or argv[1] != "leds":
		print("usage: boardfix.py leds DTB DIR", file=sys.stderr)
		return 2
	try:
		Board(argv[2]).lay_leds(argv[3])
	except (BoardError, OSError) as e:
		print("boardfix: %s" % e, file=sys.stderr)
		return 1
	return 0


if __name__ == "__main__":
	sys.exit(main(sys.argv))
