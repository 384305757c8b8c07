# The board description /etc/board.json, as the board cases in /etc/board.d
# fill it and /bin/config_generate reads it.
#
#   board_config_update              load the description (or start one, with
#                                    the model from /tmp/sysinfo)
#   ucidef_set_interface NAME [KEY VALUE]...
#                                    set keys of interface NAME (ifname,
#                                    protocol, macaddr, ...); an interface
#                                    without protocol gets "static" (lan),
#                                    "dhcp" (wan) or "none"
#   ucidef_set_interface_lan IFNAME [PROTOCOL]
#   ucidef_set_interface_wan IFNAME [PROTOCOL]
#   ucidef_set_interfaces_lan_wan LAN_IFNAME WAN_IFNAME
#   ucidef_set_interface_macaddr NAME MAC
#   ucidef_add_switch NAME [PORT:ROLE | PORT@DEVICE]...
#                                    a switch; ports with a role form one VLAN
#                                    per role (numbered from 1 in the order the
#                                    roles first appear) with the CPU port
#                                    PORT@DEVICE tagged, and interface ROLE on
#                                    DEVICE.VLAN
#   ucidef_add_switch_attr NAME KEY VALUE
#                                    a switch attribute ("enable", "reset":
#                                    true or false)
#   board_config_flush               write the description back
#
# Layout: {"model": {"id", "name"}, "network": {NAME: {"ifname", "protocol",
# "macaddr"}}, "switch": {NAME: {"enable", "reset", "ports": [{"num",
# "role"} | {"num", "device", "need_tag"}], "roles": [{"role", "ports",
# "device"}]}}}.

. /lib/functions.sh
. /usr/share/libubox/jshn.sh

BOARD_CFG="${BOARD_CFG:-/etc/board.json}"

# json_select_object KEY / json_select_array KEY: enter the member, made
# when missing; leave it with json_select "..".
json_select_object() {
	json_select "$1" 2>/dev/null || json_add_object "$1"
}

json_select_array() {
	json_select "$1" 2>/dev/null || json_add_array "$1"
}

_ucidef_name_ok() {
	case "$1" in
	'' | *[!A-Za-z0-9_]*)
		echo "uci-defaults: bad name '$1'" >&2
		return 1
		;;
	esac
	return 0
}

board_config_update() {
	local id name
	json_init
	if [ -s "$BOARD_CFG" ]; then
		json_load_file "$BOARD_CFG" || return 1
	fi
	if ! json_is_a model object; then
		[ -s /tmp/sysinfo/board_name ] && id=$(cat /tmp/sysinfo/board_name)
		[ -s /tmp/sysinfo/model ] && name=$(cat /tmp/sysinfo/model)
		json_select_object model
		[ -n "$id" ] && json_add_string id "$id"
		[ -n "$name" ] && json_add_string name "$name"
		json_select ..
	fi
	return 0
}

board_config_flush() {
	local tmp
	tmp=$(mktemp "$BOARD_CFG.XXXXXX") || return 1
	if json_dump -i >"$tmp" && chmod 0644 "$tmp" && mv -f "$tmp" "$BOARD_CFG"; then
		return 0
	fi
	rm -f "$tmp"
	echo "uci-defaults: cannot write $BOARD_CFG" >&2
	return 1
}

ucidef_set_interface() {
	local name="$1" protocol
	_ucidef_name_ok "$name" || return 1
	shift
	json_select_object network
	json_select_object "$name"
	while [ $# -ge 2 ]; do
		json_add_string "$1" "$2"
		shift 2
	done
	if ! json_get_var protocol protocol; then
		case "$name" in
		lan) protocol=static ;;
		wan) protocol=dhcp ;;
		*) protocol=none ;;
		esac
		json_add_string protocol "$protocol"
	fi
	json_select ..
	json_select ..
}

ucidef_set_interface_lan() {
	ucidef_set_interface lan ifname "$1" protocol "${2:-static}"
}

ucidef_set_interface_wan() {
	ucidef_set_interface wan ifname "$1" protocol "${2:-dhcp}"
}

ucidef_set_interfaces_lan_wan() {
	ucidef_set_interface_lan "$1"
	ucidef_set_interface_wan "$2"
}

ucidef_set_interface_macaddr() {
	ucidef_set_interface "$1" macaddr "$2"
}

ucidef_add_switch_attr() {
	local switch="$1" key="$2" value="$3"
	_ucidef_name_ok "$switch" && _ucidef_name_ok "$key" || return 1
	json_select_object switch
	json_select_object "$switch"
	case "$value" in
	true | false) json_add_boolean "$key" "$value" ;;
	*[!0-9]* | '') json_add_string "$key" "$value" ;;
	*) json_add_int "$key" "$value" ;;
	esac
	json_select ..
	json_select ..
}

ucidef_add_switch() {
	local switch="$1" port num role device cpu_num= cpu_dev= roles= r vlan ports
	_ucidef_name_ok "$switch" || return 1
	shift
	# The CPU port first: every role's VLAN carries it.
	for port in "$@"; do
		case "$port" in
		[0-9]*@?*)
			cpu_num=${port%%@*}
			cpu_dev=${port#*@}
			;;
		esac
	done
	json_select_object switch
	json_select_object "$switch"
	json_add_boolean enable 1
	json_add_boolean reset 1
	json_select_array ports
	for port in "$@"; do
		case "$port" in
		[0-9]*:?*)
			num=${port%%:*}
			role=${port#*:}
			case "$num" in *[!0-9]*) echo "uci-defaults: bad port '$port'" >&2; continue ;; esac
			_ucidef_name_ok "$role" || continue
			json_add_object
			json_add_int num "$num"
			json_add_string role "$role"
			json_close_object
			list_contains roles "$role" || append roles "$role"
			eval "_ucidef_ports_$role=\"\${_ucidef_ports_$role:+\${_ucidef_ports_$role} }\$num\""
			;;
		[0-9]*@?*)
			num=${port%%@*}
			case "$num" in *[!0-9]*) echo "uci-defaults: bad port '$port'" >&2; continue ;; esac
			json_add_object
			json_add_int num "$num"
			json_add_string device "${port#*@}"
			json_add_boolean need_tag 0
			json_add_boolean want_untag 0
			json_close_object
			;;
		*)
			echo "uci-defaults: bad port '$port'" >&2
			;;
		esac
	done
	json_select ..
	json_select_array roles
	vlan=1
	for r in $roles; do
		eval "ports=\$_ucidef_ports_$r"
		unset "_ucidef_ports_$r"
		[ -n "$cpu_num" ] && ports="$ports ${cpu_num}t"
		json_add_object
		json_add_string role "$r"
		json_add_string ports "$ports"
		[ -n "$cpu_dev" ] && json_add_string device "$cpu_dev.$vlan"
		json_close_object
		vlan=$((vlan + 1))
	done
	json_select ..
	json_select ..
	json_select ..
	# Each role's interface on the CPU port's VLAN device.
	vlan=1
	for r in $roles; do
		[ -n "$cpu_dev" ] && ucidef_set_interface "$r" ifname "$cpu_dev.$vlan"
		vlan=$((vlan + 1))
	done
}
