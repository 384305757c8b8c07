#!/bin/sh
# Protocol `qmi`: the data link of a cellular modem over QMI, with the uqmi
# client on the modem's control device (/dev/cdc-wdm0, /dev/cdc-wdm1) and
# the modem's QMI network device (wwan0, ...). Before the SIM PIN is handled,
# the profile step compares the modem's PDP profile 1 and its roaming mode
# with the interface's options and writes them where they differ
# (/etc/gcom/setquectelprofile.gcom, on an AT port of the same modem).
#
# Loaded by the wwan dispatcher (INCLUDE_ONLY set), it only defines its
# functions; the dispatcher's $ctl_device then replaces `device`.

if [ -z "$INCLUDE_ONLY" ]; then
	. /lib/functions.sh
	. /lib/netifd/netifd-proto.sh
	init_proto "$@"
fi

proto_qmi_init_config() {
	available=1
	no_device=1
	proto_config_add_string device
	proto_config_add_string apn
	proto_config_add_string auth
	proto_config_add_string username
	proto_config_add_string password
	proto_config_add_string pincode
	proto_config_add_int delay
	proto_config_add_string modes
	proto_config_add_string pdptype
	proto_config_add_string roaming
	proto_config_add_int profile
	proto_config_add_boolean autoconnect
	proto_config_add_int plmn
	proto_config_add_int timeout
	proto_config_add_int mtu
}

# qmi_usb_interface NAME: the sysfs directory of the USB interface that
# carries control device NAME (cdc-wdm0).
qmi_usb_interface() {
	local dir
	dir=$(readlink -f "/sys/class/usbmisc/$1") || return 1
	dir="${dir%/usbmisc/*}"
	[ -d "$dir" ] || return 1
	echo "$dir"
}

# qmi_profile_tty IFDIR: the modem's port on its USB interface 2 (the port
# that protocol `cellular` would dial on; nothing uses it under `qmi`, while
# the AT port belongs to the cellular status daemon).
qmi_profile_tty() {
	local usb="${1%/*}" t
	for t in "$usb/${usb##*/}:1.2"/ttyUSB*; do
		[ -e "$t" ] || continue
		echo "/dev/${t##*/}"
		return 0
	done
	return 1
}

# qmi_lock TTY: takes the tty's UUCP lock (/var/lock/LCK..NAME, as pppd
# does) for this process; waits for a holder that is alive, at most 75 s.
qmi_lock() {
	local lock="/var/lock/LCK..${1##*/}" tmp="/var/lock/.qmi.$$" pid tries=0
	mkdir -p /var/lock
	printf '%10d\n' "$$" >"$tmp" || return 1
	while ! ln "$tmp" "$lock" 2>/dev/null; do
		pid=
		read -r pid <"$lock" 2>/dev/null
		case "$pid" in
		''|*[!0-9]*) pid= ;;
		esac
		tries=$((tries + 1))
		if [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null && [ "$tries" -le 3 ]; then
			rm -f "$lock"
			continue
		fi
		if [ "$tries" -gt 75 ]; then
			rm -f "$tmp"
			return 1
		fi
		sleep 1
	done
	rm -f "$tmp"
	return 0
}

qmi_unlock() {
	local lock="/var/lock/LCK..${1##*/}" pid=
	read -r pid <"$lock" 2>/dev/null
	[ "$pid" = "$$" ] && rm -f "$lock"
}

# The profile step: the values go into AT commands inside double quotes.
qmi_profile_values_ok() {
	local v
	for v in "$apn" "$username" "$password"; do
		case "$v" in
		*'"'*|*[[:cntrl:]]*) return 1 ;;
		esac
	done
	case "$roaming" in
	''|1|2|255) ;;
	*) return 1 ;;
	esac
	return 0
}

qmi_profile_setup() {
	local ifdir="$1" tty
	echo "Waiting for Profile Setup "
	if ! qmi_profile_values_ok; then
		echo "apn, username or password holds a double quote or a control character, or roaming is not 1, 2 or 255: profile set-up skipped"
		return 0
	fi
	if ! tty=$(qmi_profile_tty "$ifdir"); then
		echo "No AT port of the modem found: profile set-up skipped"
		return 0
	fi
	if ! qmi_lock "$tty"; then
		echo "$tty is in use: profile set-up skipped"
		return 0
	fi
	(
		unset IPV4V6 AUTH_TYPE
		case "$pdptype" in
		ipv4) IPV4V6=1 ;;
		ipv6) IPV4V6=2 ;;
		ipv4v6) IPV4V6=3 ;;
		esac
		case "$auth" in
		none) AUTH_TYPE=0 ;;
		pap) AUTH_TYPE=1 ;;
		chap) AUTH_TYPE=2 ;;
		both) AUTH_TYPE=3 ;;
		esac
		[ -n "$IPV4V6" ] && export IPV4V6
		[ -n "$AUTH_TYPE" ] && export AUTH_TYPE
		APN="$apn"
		USERNAME="$username"
		PASSWORD="$password"
		ROAMING="$roaming"
		export APN USERNAME PASSWORD ROAMING
		comgt -s -d "$tty" /etc/gcom/setquectelprofile.gcom
	)
	qmi_unlock "$tty"
	return 0
}

# qmi_get VAR KEY JSON: a member of one of uqmi's JSON answers, read in a
# subshell so that the interface's options stay loaded.
qmi_get() {
	local __v
	__v=$(json_load "$3" 2>/dev/null && json_get_var v "$2" && printf '%s' "$v")
	eval "$1=\$__v"
}

proto_qmi_setup() {
	local interface="$1"
	local device apn auth username password pincode delay modes pdptype roaming profile
	local autoconnect plmn timeout mtu
	local devname ifdir ifname n tries status state cid handle family mcc mnc state_file

	json_get_vars device apn auth username password pincode delay modes pdptype roaming profile \
		autoconnect plmn timeout mtu
	[ -n "$timeout" ] || timeout=10
	[ -n "$ctl_device" ] && device="$ctl_device"

	if [ -z "$device" ]; then
		echo "No control device specified"
		proto_notify_error "$interface" NO_DEVICE
		proto_set_available "$interface" 0
		return 1
	fi
	[ -n "$delay" ] && sleep "$delay"
	if [ ! -c "$device" ]; then
		echo "The specified control device does not exist"
		proto_notify_error "$interface" NO_DEVICE
		proto_set_available "$interface" 0
		return 1
	fi

	devname="${device##*/}"
	ifdir=$(qmi_usb_interface "$devname") || {
		devname=$(readlink -f "$device")
		ifdir=$(qmi_usb_interface "${devname##*/}")
	}
	ifname=
	if [ -n "$ifdir" ]; then
		for n in "$ifdir"/net/*; do
			[ -e "$n" ] || continue
			ifname="${n##*/}"
			break
		done
	fi
	if [ -z "$ifname" ]; then
		echo "The interface could not be found."
		proto_notify_error "$interface" NO_IFACE
		proto_set_available "$interface" 0
		return 1
	fi

	if [ -n "$mtu" ]; then
		echo "Setting MTU to $mtu"
		ip link set dev "$ifname" mtu "$mtu" 2>/dev/null || echo "Failed to set MTU of $ifname"
	fi

	echo "Waiting for SIM initialization"
	tries=0
	while uqmi -s -d "$device" --get-pin-status 2>&1 | grep -q "UIM uninitialized"; do
		tries=$((tries + 1))
		if [ "$tries" -ge "$timeout" ]; then
			echo "SIM not initialized"
			proto_notify_error "$interface" SIM_NOT_INITIALIZED
			proto_block_restart "$interface"
			return 1
		fi
		sleep 1
	done

	qmi_profile_setup "$ifdir"

	if [ -n "$pincode" ]; then
		if ! uqmi -s -d "$device" --verify-pin1 "$pincode" >/dev/null 2>&1; then
			echo "Unable to verify PIN"
			proto_notify_error "$interface" PIN_FAILED
			proto_block_restart "$interface"
			return 1
		fi
	else
		qmi_get state pin1_status "$(uqmi -s -d "$device" --get-pin-status 2>/dev/null)"
		case "$state" in
		not_verified)
			echo "SIM requires a PIN"
			proto_notify_error "$interface" PIN_REQUIRED
			proto_block_restart "$interface"
			return 1
			;;
		blocked)
			echo "SIM locked, its PUK is needed"
			proto_notify_error "$interface" PUK_NEEDED
			proto_block_restart "$interface"
			return 1
			;;
		esac
	fi

	if [ -n "$plmn" ]; then
		if [ "$plmn" = 0 ]; then
			mcc=0
			mnc=0
		else
			mcc="${plmn%"${plmn#???}"}"
			mnc="${plmn#???}"
		fi
		if ! uqmi -s -d "$device" --set-plmn --mcc "$mcc" --mnc "$mnc" >/dev/null 2>&1; then
			echo "Unable to set PLMN"
			proto_notify_error "$interface" PLMN_FAILED
			proto_block_restart "$interface"
			return 1
		fi
	fi

	uqmi -s -d "$device" --wda-set-data-format 802.3 >/dev/null 2>&1

	echo "Waiting for network registration"
	tries=0
	while :; do
		qmi_get state registration "$(uqmi -s -d "$device" --get-serving-system 2>/dev/null)"
		[ "$state" = registered ] && break
		tries=$((tries + 1))
		if [ "$tries" -ge "$timeout" ]; then
			echo "Network registration failed"
			proto_notify_error "$interface" NETWORK_REGISTRATION_FAILED
			return 1
		fi
		sleep 1
	done

	[ -n "$modes" ] && uqmi -s -d "$device" --set-network-modes "$modes" >/dev/null 2>&1

	echo "Starting network $interface"
	cid=$(uqmi -s -d "$device" --get-client-id wds 2>/dev/null)
	case "$cid" in
	''|*[!0-9]*)
		echo "Unable to obtain client ID"
		proto_notify_error "$interface" NO_CID
		return 1
		;;
	esac
	pdptype=$(printf '%s' "$pdptype" | tr 'A-Z' 'a-z')
	case "$pdptype" in
	ipv6) family=ipv6 ;;
	ipv4v6) family=unspecified ;;
	*) family=ipv4 ;;
	esac
	set -- --set-client-id "wds,$cid" --start-network
	[ -n "$apn" ] && set -- "$@" --apn "$apn"
	[ -n "$auth" ] && set -- "$@" --auth-type "$auth"
	[ -n "$username" ] && set -- "$@" --username "$username"
	[ -n "$password" ] && set -- "$@" --password "$password"
	[ -n "$profile" ] && set -- "$@" --profile "$profile"
	set -- "$@" --ip-family "$family"
	[ "$autoconnect" = 1 ] && set -- "$@" --autoconnect
	handle=$(uqmi -s -d "$device" "$@" 2>/dev/null)
	case "$handle" in
	''|*[!0-9]*)
		echo "Unable to connect"
		uqmi -s -d "$device" --set-client-id "wds,$cid" --release-client-id wds >/dev/null 2>&1
		proto_notify_error "$interface" CALL_FAILED
		return 1
		;;
	esac

	state_file="/var/run/qmi-$interface"
	mkdir -p /var/run
	printf '%s\n%s\n%s\n' "$device" "$cid" "$handle" >"$state_file"

	proto_init_update "$ifname" 1
	proto_send_update "$interface"
	return 0
}

proto_qmi_teardown() {
	local interface="$1" device= cid= handle= state_file="/var/run/qmi-$1"

	if [ -f "$state_file" ]; then
		{
			read -r device
			read -r cid
			read -r handle
		} <"$state_file"
		echo "Stopping network $interface"
		uqmi -s -d "$device" --set-client-id "wds,$cid" --stop-network "$handle" >/dev/null 2>&1
		uqmi -s -d "$device" --set-client-id "wds,$cid" --release-client-id wds >/dev/null 2>&1
		rm -f "$state_file"
	fi
	proto_init_update "*" 0
	proto_send_update "$interface"
}

[ -n "$INCLUDE_ONLY" ] || add_protocol qmi
