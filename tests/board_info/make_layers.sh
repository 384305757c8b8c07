#!/bin/sh
# Regenerates the modem sysfs fixture layers in tests/layers (run from there:
# sh ../inventory/make_layers.sh).
set -eu
R=sys/devices/platform/1e1c0000.xhci/usb1

roothub() { # layer
	d="$1/$R"
	mkdir -p "$d/1-0:1.0"
	printf '1d6b\n' >"$d/idVendor"
	printf '0002\n' >"$d/idProduct"
	printf 'xHCI Host Controller\n' >"$d/product"
	printf '09\n' >"$d/1-0:1.0/bInterfaceClass"
}

device() { # layer port vendor product product-name
	d="$1/$R/1-$2"
	mkdir -p "$d"
	printf '%s\n' "$3" >"$d/idVendor"
	printf '%s\n' "$4" >"$d/idProduct"
	printf 'Quectel\n' >"$d/manufacturer"
	printf '%s\n' "$5" >"$d/product"
	printf 'DEVTYPE=usb_device\nPRODUCT=%s/%s/318\n' "$(echo "$3" | sed 's/^0*//')" "$(echo "$4" | sed 's/^0*//')" >"$d/uevent"
}

iface() { # layer port number
	d="$1/$R/1-$2/1-$2:1.$3"
	mkdir -p "$d"
	printf '%02x\n' "$3" >"$d/bInterfaceNumber"
	printf 'DEVTYPE=usb_interface\n' >"$d/uevent"
}

tty() { # layer port interface n
	iface "$1" "$2" "$3"
	d="$1/$R/1-$2/1-$2:1.$3/ttyUSB$4"
	mkdir -p "$d"
	printf 'MAJOR=188\nMINOR=%s\nDEVNAME=ttyUSB%s\n' "$4" "$4" >"$d/uevent"
}

net() { # layer port interface name index
	iface "$1" "$2" "$3"
	d="$1/$R/1-$2/1-$2:1.$3/net/$4"
	mkdir -p "$d"
	printf 'INTERFACE=%s\nIFINDEX=%s\n' "$4" "$5" >"$d/uevent"
}

cdcwdm() { # layer port interface n
	iface "$1" "$2" "$3"
	d="$1/$R/1-$2/1-$2:1.$3/usbmisc/cdc-wdm$4"
	mkdir -p "$d"
	printf 'MAJOR=180\nMINOR=%s\nDEVNAME=cdc-wdm%s\n' "$((176 + $4))" "$4" >"$d/uevent"
}

ec2x() { # layer port first-tty wwan/cdc-number
	device "$1" "$2" 2c7c 0125 EC25
	for i in 0 1 2 3; do tty "$1" "$2" "$i" "$(($3 + i))"; done
	net "$1" "$2" 4 "wwan$4" "$((3 + $4))"
	cdcwdm "$1" "$2" 4 "$4"
}

ec200t() { # layer port first-tty usb-number
	device "$1" "$2" 2c7c 6026 EC200T
	net "$1" "$2" 0 "usb$4" "$((5 + $4))"
	iface "$1" "$2" 1
	for i in 2 3 4; do tty "$1" "$2" "$i" "$(($3 + i - 2))"; done
}

rm -rf modem-none modem-ec2x-lte1 modem-ec200t-lte2 modem-both modem-unknown
roothub modem-none

roothub modem-ec2x-lte1
ec2x modem-ec2x-lte1 2 0 0

roothub modem-ec200t-lte2
ec200t modem-ec200t-lte2 1 0 0

roothub modem-both
ec200t modem-both 1 0 0
ec2x modem-both 2 3 0

# A Quectel EP06 (2c7c:0306): interfaces laid out as an EC2x's, but not a
# kind the inventory knows.
roothub modem-unknown
device modem-unknown 2 2c7c 0306 EP06-E
for i in 0 1 2 3; do tty modem-unknown 2 "$i" "$i"; done
net modem-unknown 2 4 wwan0 3
cdcwdm modem-unknown 2 4 0
