#!/bin/sh
# Protocol `wwan`: runs the sub-protocol of the USB modem found on the
# router, chosen by the modem's vendor and product id. Each id file
# /lib/network/wwan/VVVV:PPPP is a JSON object with "desc" and either the tty
# indexes "control" and "data" of a serial modem (dialled by protocol
# `cellular` on the data tty) or the driver "type" ("qmi": protocol `qmi` on
# the modem's QMI control device).

if [ -z "$INCLUDE_ONLY" ]; then
	wwan_main=1
	. /lib/functions.sh
	. /lib/netifd/netifd-proto.sh
	init_proto "$@"
fi

# The sub-protocols' handlers are loaded for their functions only.
INCLUDE_ONLY=1

proto_cellular_setup() {
	echo "wwan[$$] cellular proto is missing"
	return 1
}

proto_cellular_teardown() {
	proto_kill_command "$1"
}

proto_qmi_setup() {
	echo "wwan[$$] qmi proto is missing"
	return 1
}

proto_qmi_teardown() {
	proto_kill_command "$1"
}

if [ -f /lib/netifd/proto/cellular.sh ]; then
	. /lib/netifd/proto/ppp.sh
	. /lib/netifd/proto/cellular.sh
fi
[ -f /lib/netifd/proto/qmi.sh ] && . /lib/netifd/proto/qmi.sh

proto_wwan_init_config() {
	available=1
	no_device=1
	proto_config_add_string apn
	proto_config_add_string auth
	proto_config_add_string username
	proto_config_add_string password
	proto_config_add_string pincode
	proto_config_add_string delay
	proto_config_add_string modes
}

# wwan_id_get FILE KEY: the value of KEY in the id file (in a subshell, so
# that the interface's options stay loaded).
wwan_id_get() {
	(
		json_load_file "$1" 2>/dev/null || exit 1
		json_get_var v "$2" || exit 1
		printf '%s\n' "$v"
	)
}

# wwan_tty INDEX DEVDIR: the name of the modem's INDEX-th tty (from 0), its
# ttys counted in the order of its USB interfaces.
wwan_tty() {
	local want="$1" i=0 t
	case "$want" in
	''|*[!0-9]*) return 1 ;;
	esac
	for t in "$2"/*:*/ttyUSB* "$2"/*:*/tty/tty*; do
		[ -e "$t" ] || continue
		if [ "$i" -eq "$want" ]; then
			echo "${t##*/}"
			return 0
		fi
		i=$((i + 1))
	done
	return 1
}

# wwan_prepare: finds the first USB device that has an id file and sets
# ctl_device, dat_device and driver ("comgt" or "qmi").
wwan_prepare() {
	local d vid pid file type control data t
	ctl_device=
	dat_device=
	driver=
	for d in /sys/bus/usb/devices/*; do
		[ -r "$d/idVendor" ] && [ -r "$d/idProduct" ] || continue
		read -r vid <"$d/idVendor" || continue
		read -r pid <"$d/idProduct" || continue
		case "$vid$pid" in
		''|*[!0-9a-f]*) continue ;;
		esac
		file="/lib/network/wwan/$vid:$pid"
		[ -f "$file" ] || continue
		d=$(readlink -f "$d")
		control=$(wwan_id_get "$file" control)
		data=$(wwan_id_get "$file" data)
		type=$(wwan_id_get "$file" type)
		if [ -n "$control" ] && [ -n "$data" ]; then
			t=$(wwan_tty "$control" "$d") || continue
			ctl_device="/dev/$t"
			t=$(wwan_tty "$data" "$d") || continue
			dat_device="/dev/$t"
			driver=comgt
			return 0
		fi
		case "$type" in
		qmi)
			for t in "$d"/*:*/usbmisc/cdc-wdm*; do
				[ -e "$t" ] || continue
				ctl_device="/dev/${t##*/}"
				driver=qmi
				return 0
			done
			;;
		esac
	done
	return 1
}

proto_wwan_setup() {
	local interface="$1"

	if ! wwan_prepare; then
		echo "wwan[$$] no usable device was found"
		proto_notify_error "$interface" NO_DEVICE
		proto_block_restart "$interface"
		return 1
	fi
	echo "wwan[$$] using $driver on ${dat_device:-$ctl_device}"
	case "$driver" in
	comgt) proto_cellular_setup "$@" ;;
	qmi) proto_qmi_setup "$@" ;;
	esac
}

proto_wwan_teardown() {
	local interface="$1"

	wwan_prepare
	case "$driver" in
	comgt) proto_cellular_teardown "$@" ;;
	qmi) proto_qmi_teardown "$@" ;;
	*) proto_kill_command "$interface" ;;
	esac
}

[ -z "$wwan_main" ] || add_protocol wwan
