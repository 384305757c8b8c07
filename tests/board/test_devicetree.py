"""The boards' device trees as the build compiled them, read back with
Debian's fdtget: every node and property that the rest of the system relies
on, in the VT-47's blob, and what the VT-26's must hold."""

import subprocess

import pytest

import sandbox

VT47 = sandbox.BOARDS / "vt-47.dtb"
VT26 = sandbox.BOARDS / "vt-26.dtb"
DTS = sandbox.TOP / "board" / "dts"
PB = "/palmbus@1E000000"


def fdtget(dtb, node, prop=None, kind=None, opts=()):
	argv = ["fdtget"] + list(opts) + (["-t", kind] if kind else []) + [str(dtb), node] + ([prop] if prop else [])
	r = subprocess.run(argv, capture_output=True, text=True)
	assert r.returncode == 0, "%s %s: %s" % (node, prop, r.stderr)
	return r.stdout.strip()


def ints(dtb, node, prop):
	return [int(v) for v in fdtget(dtb, node, prop, "u").split()]


def children(dtb, node):
	return fdtget(dtb, node, opts=["-l"]).split()


def has(dtb, node, prop):
	return prop in fdtget(dtb, node, opts=["-p"]).split()


def phandle(dtb, node):
	return ints(dtb, node, "phandle")[0]


def test_sources_compile_without_warnings_into_version_17_blobs(tmp_path):
	for board, dtb in (("vt-47", VT47), ("vt-26", VT26)):
		out = tmp_path / (board + ".dtb")
		r = subprocess.run(["dtc", "-I", "dts", "-O", "dtb", "-i", str(DTS), "-o", str(out),
			str(DTS / (board + ".dts"))], capture_output=True, text=True)
		assert r.returncode == 0 and r.stderr == "", r.stderr
		assert out.read_bytes() == dtb.read_bytes()
		head = dtb.read_bytes()[:24]
		assert head[:4] == b"\xd0\x0d\xfe\xed"
		assert int.from_bytes(head[20:24], "big") == 17


# node, property, fdtget type, value as fdtget prints it
VT47_VALUES = [
	("/", "model", "s", "Talvec VT-47 Series"),
	("/", "compatible", "s", "talvec,vt-47 mediatek,mt7621-soc"),
	("/", "#address-cells", "u", "1"),
	("/", "#size-cells", "u", "1"),
	("/chosen", "bootargs", "s", "console=ttyS1,115200"),
	("/memory@0", "device_type", "s", "memory"),
	("/memory@0", "reg", "x", "0 10000000"),
	("/cpus/cpu@0", "compatible", "s", "mips,mips1004Kc"),
	("/cpus/cpu@1", "compatible", "s", "mips,mips1004Kc"),
	("/sysclock", "compatible", "s", "fixed-clock"),
	("/sysclock", "clock-frequency", "u", "50000000"),
	("/pll", "compatible", "s", "mediatek,mt7621-pll syscon"),
	("/pll", "clock-output-names", "s", "cpu bus"),
	("/aliases", "serial0", "s", PB + "/uartlite3@e00"),
	("/aliases", "led-boot", "s", "/leds/usr"),
	("/aliases", "led-failsafe", "s", "/leds/usr"),
	("/aliases", "led-running", "s", "/leds/usr"),
	("/aliases", "led-upgrade", "s", "/leds/usr"),
	(PB, "compatible", "s", "palmbus"),
	(PB, "reg", "x", "1e000000 100000"),
	# the serial ports: 50 MHz, registers 4 bytes apart, 32-bit access,
	# GIC shared interrupts (kind 0) 26 to 28, level high (4)
	(PB + "/uartlite@c00", "reg", "x", "c00 100"),
	(PB + "/uartlite@c00", "clock-frequency", "u", "50000000"),
	(PB + "/uartlite@c00", "reg-shift", "u", "2"),
	(PB + "/uartlite@c00", "reg-io-width", "u", "4"),
	(PB + "/uartlite@c00", "interrupts", "u", "0 26 4"),
	(PB + "/uartlite2@d00", "interrupts", "u", "0 27 4"),
	(PB + "/uartlite3@e00", "interrupts", "u", "0 28 4"),
	(PB + "/uartlite3@e00", "reg-shift", "u", "2"),
	(PB + "/uartlite3@e00", "reg-io-width", "u", "4"),
	(PB + "/uartlite3@e00", "clock-frequency", "u", "50000000"),
	(PB + "/gpio@600/bank@0", "#gpio-cells", "u", "2"),
	("/xhci@1E1C0000", "reg", "x", "1e1c0000 1000 1e1d0700 100"),
	("/xhci@1E1C0000", "reg-names", "s", "mac ippc"),
	("/xhci@1E1C0000", "clock-names", "s", "sys_ck"),
	("/xhci@1E1C0000", "interrupts", "u", "0 22 4"),
	("/xhci@1E1C0000/port@1", "#trigger-source-cells", "u", "0"),
	("/xhci@1E1C0000/port@2", "#trigger-source-cells", "u", "0"),
	("/interrupt-controller@1fbc0000/timer", "compatible", "s", "mti,gic-timer"),
	("/ethernet@1e100000/mdio-bus/ethernet-phy@1f", "phy-mode", "s", "rgmii"),
	("/ethernet@1e100000/hnat@0", "compatible", "s", "mediatek,mt7623-hnat"),
	("/ethernet@1e100000/hnat@0", "mtketh-wan", "s", "eth0"),
	("/ethernet@1e100000/hnat@0", "mtketh-lan", "s", "eth0"),
	("/ethernet@1e100000/hnat@0", "mtketh-ppd", "s", "eth0"),
	("/pinctrl", "compatible", "s", "ralink,rt2880-pinmux"),
	("/pinctrl/pinctrl0/gpio", "ralink,group", "s", "uart2 wdt"),
	("/pinctrl/pinctrl0/gpio", "ralink,function", "s", "gpio"),
	("/pinctrl/pcie_pins/pcie", "ralink,function", "s", "pcie rst"),
	("/keys", "compatible", "s", "gpio-keys-polled"),
	("/keys", "poll-interval", "u", "20"),
	("/keys/res", "label", "s", "res"),
	("/keys/res", "linux,code", "x", "198"),
	("/leds", "compatible", "s", "gpio-leds"),
]


@pytest.mark.parametrize("node,prop,kind,value", VT47_VALUES, ids=["%s:%s" % c[:2] for c in VT47_VALUES])
def test_vt47_values(node, prop, kind, value):
	assert fdtget(VT47, node, prop, kind) == value


# node, compatible, status ("okay" when the node has none)
SOC_NODES = [
	(PB + "/sysc@0", "mtk,mt7621-sysc", "okay"),
	(PB + "/wdt@100", "mediatek,mt7621-wdt", "okay"),
	(PB + "/gpio@600", "mtk,mt7621-gpio", "okay"),
	(PB + "/i2c@900", "mediatek,mt7621-i2c", "okay"),
	(PB + "/i2s@a00", "mediatek,mt7621-i2s", "disabled"),
	(PB + "/systick@500", "ralink,mt7621-systick ralink,cevt-systick", "okay"),
	(PB + "/memc@5000", "mtk,mt7621-memc", "okay"),
	(PB + "/uartlite@c00", "ns16550a", "okay"),
	(PB + "/uartlite2@d00", "ns16550a", "disabled"),
	(PB + "/uartlite3@e00", "ns16550a", "okay"),
	(PB + "/spi@b00", "ralink,mt7621-spi", "okay"),
	(PB + "/gdma@2800", None, "disabled"),
	(PB + "/hsdma@7000", None, "disabled"),
	("/sdhci@1E130000", "ralink,mt7620-sdhci", "okay"),
	("/xhci@1E1C0000", "mediatek,mt8173-xhci", "okay"),
	("/interrupt-controller@1fbc0000", "mti,gic", "okay"),
	("/nand@1e003000", "mtk,mt7621-nand", "disabled"),
	("/ethernet@1e100000", "mediatek,mt7621-eth", "okay"),
	("/gsw@1e110000", "mediatek,mt7621-gsw", "okay"),
	("/pcie@1e140000", "mediatek,mt7621-pci", "okay"),
]


@pytest.mark.parametrize("node,compatible,status", SOC_NODES, ids=[c[0] for c in SOC_NODES])
def test_vt47_soc_nodes(node, compatible, status):
	if compatible is not None:
		assert fdtget(VT47, node, "compatible", "s") == compatible
	got = fdtget(VT47, node, "status", "s") if has(VT47, node, "status") else "okay"
	assert got == status


def test_vt47_references():
	pll = phandle(VT47, "/pll")
	sysclock = phandle(VT47, "/sysclock")
	assert children(VT47, PB + "/gpio@600") == ["bank@0", "bank@1", "bank@2"]
	assert ints(VT47, PB + "/spi@b00", "clocks") == [pll, 1]          # the "bus" output
	assert ints(VT47, PB + "/i2c@900", "clocks") == [sysclock]
	assert ints(VT47, "/xhci@1E1C0000", "clocks") == [sysclock]
	for node, group in ((PB + "/i2c@900", "i2c"), (PB + "/spi@b00", "spi"), (PB + "/uartlite2@d00", "uart2"),
			(PB + "/uartlite3@e00", "uart3"), ("/sdhci@1E130000", "sdhci"), ("/pcie@1e140000", "pcie")):
		state = ints(VT47, node, "pinctrl-0")[0]
		assert phandle(VT47, "/pinctrl/%s_pins" % group) == state
		assert fdtget(VT47, "/pinctrl/%s_pins/%s" % (group, group), "ralink,group", "s") == group
	assert has(VT47, PB + "/uartlite@c00", "no-loopback-test")
	assert not has(VT47, PB + "/uartlite3@e00", "no-loopback-test")
	states = children(VT47, "/pinctrl")
	for group in ("i2c", "spi", "uart1", "uart2", "uart3", "rgmii1", "rgmii2", "mdio", "pcie", "nand", "sdhci"):
		assert group + "_pins" in states
	assert ints(VT47, "/pinctrl", "pinctrl-0") == [phandle(VT47, "/pinctrl/pinctrl0")]
	assert children(VT47, "/pcie@1e140000") == ["pcie@0,0", "pcie@1,0", "pcie@2,0"]
	assert ints(VT47, "/ethernet@1e100000", "mediatek,switch") == [phandle(VT47, "/gsw@1e110000")]


def partitions(dtb, node):
	"""[(label, offset, size, read-only)] under node, nested ones after their
	container, in node order."""
	out = []
	for c in children(dtb, node):
		p = node + "/" + c
		if not c.startswith("partition"):
			continue
		off, size = ints(dtb, p, "reg")
		out.append((fdtget(dtb, p, "label", "s"), off, size, has(dtb, p, "read-only")))
		out += partitions(dtb, p)
	return out


FLASH = [
	("RouterBoot", 0x0, 0x40000, True),
	("bootloader1", 0x0, 0xF000, True),
	("hard_config", 0xF000, 0x1000, True),
	("bootloader2", 0x10000, 0xF000, True),
	("soft_config", 0x20000, 0x1000, False),
	("bios", 0x30000, 0x1000, True),
	("firmware", 0x40000, 0xFC0000, False),
]


@pytest.mark.parametrize("dtb", [VT47, VT26], ids=["vt-47", "vt-26"])
def test_flash_partitions_in_registration_order(dtb):
	spi = PB + "/spi@b00"
	assert children(dtb, spi) == ["flash@0", "flash@1"]
	found = []
	for cs, chip in enumerate(("flash@0", "flash@1")):
		node = spi + "/" + chip
		assert fdtget(dtb, node, "compatible", "s") == "jedec,spi-nor"
		assert ints(dtb, node, "reg") == [cs]
		assert ints(dtb, node, "spi-max-frequency")[0] <= 3125000
		found += partitions(dtb, node + "/partitions")
	assert found == FLASH
	assert fdtget(dtb, spi + "/flash@1/partitions/partition@40000", "compatible", "s") == "mikrotik,minor"
	assert fdtget(dtb, spi + "/flash@0/partitions/partition@0", "compatible", "s") == "fixed-partitions"


LEDS = [
	# node, label, on the expander (else SoC bank 0), line, active low
	("usr", "vt-47:green:usr", False, 0, False),
	("ur1", "vt-47:blue:ur1", True, 7, True),
	("ur2", "vt-47:blue:ur2", True, 6, True),
	("sig1", "vt-47:amber:sig1", True, 5, True),
	("net1", "vt-47:amber:net1", True, 4, True),
	("act1", "vt-47:amber:act1", True, 3, True),
	("sig2", "vt-47:amber:sig2", True, 2, True),
	("net2", "vt-47:amber:net2", True, 1, True),
	("act2", "vt-47:amber:act2", True, 0, True),
]


def test_vt47_leds_and_their_lines():
	expander = PB + "/i2c@900/pca9539@74"
	controllers = {True: phandle(VT47, expander), False: phandle(VT47, PB + "/gpio@600/bank@0")}
	assert children(VT47, "/leds") == [l[0] for l in LEDS]
	for node, label, on_expander, line, low in LEDS:
		p = "/leds/" + node
		assert fdtget(VT47, p, "label", "s") == label
		assert ints(VT47, p, "gpios") == [controllers[on_expander], line, 1 if low else 0]
		assert not has(VT47, p, "linux,default-trigger") and not has(VT47, p, "default-state")
	# the I2C devices: the RTC and the 16-line expander
	assert fdtget(VT47, PB + "/i2c@900/rtc@6f", "compatible", "s") == "intersil,isl1208"
	assert ints(VT47, PB + "/i2c@900/rtc@6f", "reg") == [0x6F]
	assert fdtget(VT47, expander, "compatible", "s") == "nxp,pca9539"
	assert ints(VT47, expander, "reg") == [0x74]
	assert has(VT47, expander, "gpio-controller") and ints(VT47, expander, "#gpio-cells") == [2]


def test_vt47_key_regulators_and_mac_source():
	gpio0 = phandle(VT47, PB + "/gpio@600/bank@0")
	assert ints(VT47, "/keys/res", "gpios") == [gpio0, 18, 1]
	# name, line, volts, also on at boot
	for node, name, line, volts, boot in (("pcie0_vcc_reg", "pcie0_vcc", 9, 3.3, True),
			("pcie1_vcc_reg", "pcie1_vcc", 10, 3.3, True), ("pcie2_vcc_reg", "pcie2_vcc", 11, 3.3, True),
			("usb_vcc_reg", "usb_vcc", 12, 5.0, False)):
		p = "/" + node
		assert fdtget(VT47, p, "compatible", "s") == "regulator-fixed"
		assert fdtget(VT47, p, "regulator-name", "s") == name
		assert ints(VT47, p, "gpio") == [gpio0, line, 0]
		assert ints(VT47, p, "regulator-min-microvolt") == ints(VT47, p, "regulator-max-microvolt") == \
			[int(volts * 1000000)]
		assert has(VT47, p, "enable-active-high") and has(VT47, p, "regulator-always-on")
		assert has(VT47, p, "regulator-boot-on") == boot
	hard_config = PB + "/spi@b00/flash@0/partitions/partition@0/partition@f000"
	assert ints(VT47, "/ethernet@1e100000", "mtd-mac-address") == [phandle(VT47, hard_config), 0x10]
	assert ints(VT47, "/ethernet@1e100000", "mtd-mac-address-increment") == [1]


def test_vt26_holds_what_the_system_requires():
	assert fdtget(VT26, "/", "compatible", "s").split()[0] == "talvec,vt-26"
	assert fdtget(VT26, "/leds", "compatible", "s") == "gpio-leds"
	labels = [fdtget(VT26, "/leds/" + c, "label", "s") for c in children(VT26, "/leds")]
	assert labels == ["vt-26:green:sig1", "vt-26:green:net1", "vt-26:green:act1"]
	# one Ethernet port, eth0, with its address from the factory data
	hard_config = PB + "/spi@b00/flash@0/partitions/partition@0/partition@f000"
	assert fdtget(VT26, hard_config, "label", "s") == "hard_config"
	assert ints(VT26, "/ethernet@1e100000", "mtd-mac-address") == [phandle(VT26, hard_config), 0x10]
	assert fdtget(VT26, "/chosen", "bootargs", "s") == "console=ttyS1,115200"
	assert fdtget(VT26, "/xhci@1E1C0000", "status", "s") == "okay"
