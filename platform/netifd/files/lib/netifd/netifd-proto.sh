# Frame of the network daemon's protocol handlers (/lib/netifd/proto/*.sh).
#
# The daemon runs a handler as
#   <script> '' dump                               its declarations
#   <script> PROTO setup IFACE CONFIG_JSON [DEVICE]
#   <script> PROTO teardown IFACE CONFIG_JSON [DEVICE]
# each in a process of its own. A handler script sources this file, calls
# init_proto "$@", defines proto_NAME_init_config, proto_NAME_setup and
# proto_NAME_teardown, and ends with add_protocol NAME. During set-up and
# tear-down the interface's options (only those the protocol declared) are
# loaded into jshn, so json_get_vars reads them.
#
# The messages to the daemon (proto_* below) are calls of the method
# notify_proto of the bus object network.interface.IFACE. Their JSON text is
# made by the jshn command directly, so they leave the jshn document of the
# handler as it is.

. /usr/share/libubox/jshn.sh

# Declarations of proto_NAME_init_config, as "name type" lines.
_proto_decl=
_proto_nl='
'

init_proto() {
	proto="$1"
	cmd="$2"
	interface=
	data=
	ifname=
	case "$cmd" in
	setup|teardown)
		interface="$3"
		data="$4"
		ifname="${5-}"
		;;
	esac
}

_proto_name_ok() {
	case "$1" in
	''|[0-9]*|*[!A-Za-z0-9_]*) return 1 ;;
	esac
	return 0
}

# proto_config_add_generic NAME TYPE: TYPE is string, int or boolean.
proto_config_add_generic() {
	if ! _proto_name_ok "$1"; then
		echo "netifd-proto: invalid option name '$1'" >&2
		return 1
	fi
	_proto_decl="$_proto_decl$1 $2$_proto_nl"
}

proto_config_add_string() {
	proto_config_add_generic "$1" string
}

proto_config_add_int() {
	proto_config_add_generic "$1" int
}

proto_config_add_boolean() {
	proto_config_add_generic "$1" boolean
}

# _proto_dump NAME: one line of JSON for the daemon: the protocol's name, its
# options in the order declared and its flags.
_proto_dump() {
	local name="$1" line
	set -- object string name "$name" array config -
	while IFS= read -r line; do
		[ -n "$line" ] || continue
		set -- "$@" array - - string - "${line%% *}" string - "${line#* }" end
	done <<EOF
$_proto_decl
EOF
	set -- "$@" end boolean no-device "${no_device:-0}" boolean available "${available:-0}"
	jshn -w "$@" | tr -d '\n'
	echo
}

# add_protocol NAME: in a dump, prints the protocol's declaration; in a
# set-up or tear-down of that protocol, runs proto_NAME_setup or
# proto_NAME_teardown with the interface and the device, and ends the script
# with its status.
add_protocol() {
	local name="$1" rc
	case "$cmd" in
	dump)
		_proto_decl=
		no_device=0
		available=0
		"proto_${name}_init_config"
		_proto_dump "$name"
		;;
	setup|teardown)
		[ "$proto" = "$name" ] || return 0
		json_init
		if ! json_load "$data"; then
			echo "netifd-proto: the interface's options are not valid JSON" >&2
			exit 1
		fi
		"proto_${name}_${cmd}" "$interface" "$ifname"
		rc=$?
		exit "$rc"
		;;
	esac
}

# _proto_notify IFACE JSHN_ARGS...: sends the message to the daemon.
_proto_notify() {
	local iface="$1" msg
	shift
	if ! _proto_name_ok "$iface"; then
		echo "netifd-proto: invalid interface name '$iface'" >&2
		return 1
	fi
	msg=$(jshn -w object "$@") || return 1
	ubus call "network.interface.$iface" notify_proto "$msg"
}

# _proto_notify_strings IFACE ACTION KEY [VALUE...]: sends the action with
# the values as the array of strings KEY.
_proto_notify_strings() {
	local iface="$1" action="$2" key="$3" n
	shift 3
	n=$#
	for _proto_arg in "$@"; do
		set -- "$@" string - "$_proto_arg"
	done
	shift "$n"
	unset _proto_arg
	_proto_notify "$iface" int action "$action" array "$key" - "$@" end
}

# proto_run_command IFACE COMMAND [ARGS...]: the daemon runs the command (no
# shell) and, when it ends, tears the interface down and sets it up again.
proto_run_command() {
	local iface="$1"
	shift
	_proto_notify_strings "$iface" 1 command "$@"
}

# proto_kill_command IFACE [SIGNAL]: the daemon signals the command (SIGTERM
# by default).
proto_kill_command() {
	local sig="${2:-15}"
	case "$sig" in
	''|*[!0-9]*)
		echo "netifd-proto: invalid signal '$sig'" >&2
		return 1
		;;
	esac
	_proto_notify "$1" int action 2 int signal "$sig"
}

# proto_notify_error IFACE CODE...: error codes shown with the interface.
proto_notify_error() {
	local iface="$1"
	shift
	_proto_notify_strings "$iface" 3 error "$@"
}

# proto_block_restart IFACE: the daemon does not set the interface up again
# by itself until it is brought up (ifup, network restart).
proto_block_restart() {
	_proto_notify "$1" int action 4
}

# proto_set_available IFACE 0|1
proto_set_available() {
	local state=0
	case "$2" in
	1|true|yes|on) state=1 ;;
	esac
	_proto_notify "$1" int action 5 boolean available "$state"
}

# Interface state updates: proto_init_update IFNAME UP [EXTERNAL], then the
# proto_add_* calls, then proto_send_update IFACE.
proto_init_update() {
	_proto_ifname="$1"
	_proto_up=0
	case "$2" in
	1|true) _proto_up=1 ;;
	esac
	_proto_addrs=
	_proto_routes=
	_proto_dns=
}

# proto_add_ipv4_address ADDRESS MASK [BROADCAST] [PEER]
proto_add_ipv4_address() {
	_proto_addrs="$_proto_addrs$1 ${2:-32} ${3:--} ${4:--}$_proto_nl"
}

# proto_add_ipv4_route TARGET MASK [GATEWAY]
proto_add_ipv4_route() {
	_proto_routes="$_proto_routes$1 ${2:-0} ${3:--}$_proto_nl"
}

# proto_add_dns_server ADDRESS
proto_add_dns_server() {
	[ -n "$1" ] || return 0
	_proto_dns="$_proto_dns$1$_proto_nl"
}

proto_send_update() {
	local iface="$1" a m b p
	set -- int action 0 string ifname "${_proto_ifname-}" boolean link-up "${_proto_up:-0}" array ipaddr -
	while read -r a m b p; do
		[ -n "$a" ] || continue
		set -- "$@" object - - string ipaddr "$a" string mask "$m"
		[ "$b" = - ] || set -- "$@" string broadcast "$b"
		[ "$p" = - ] || set -- "$@" string ptp "$p"
		set -- "$@" end
	done <<EOF
${_proto_addrs-}
EOF
	set -- "$@" end array routes -
	while read -r a m b; do
		[ -n "$a" ] || continue
		set -- "$@" object - - string target "$a" string netmask "$m"
		[ "$b" = - ] || set -- "$@" string gateway "$b"
		set -- "$@" end
	done <<EOF
${_proto_routes-}
EOF
	set -- "$@" end array dns -
	while read -r a; do
		[ -n "$a" ] || continue
		set -- "$@" string - "$a"
	done <<EOF
${_proto_dns-}
EOF
	set -- "$@" end
	_proto_notify "$iface" "$@"
}
