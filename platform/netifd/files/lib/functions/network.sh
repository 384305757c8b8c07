# Queries of the network daemon's interface state, as start scripts and
# hooks use them. Each function takes the name of the variable to set and
# the logical interface (a section of the network package); it returns
# non-zero and sets the variable empty when the interface or the value is
# not known. The state comes from `ubus call network.interface.NAME status`.

. /usr/share/libubox/jshn.sh

# __network_set VAR VALUE: sets VAR to VALUE without reading VALUE as code.
__network_set() {
	case "$1" in
	''|[0-9]*|*[!A-Za-z0-9_]*)
		echo "network.sh: invalid variable name" >&2
		return 1
		;;
	esac
	eval "$1=\$2"
	[ -n "$2" ]
}

# __network_status IFACE: loads the interface's status into jshn.
__network_status() {
	local __network_st
	[ -n "$1" ] || return 1
	__network_st=$(ubus call "network.interface.$1" status 2>/dev/null) || return 1
	json_init
	json_load "$__network_st" 2>/dev/null
}

# __network_addrs IFACE KIND WITH_MASK: sets __network_list to the addresses
# of the list KIND (ipv4-address, ipv6-address) as address[/mask], separated
# by blanks, and __network_first to the first of them.
__network_addrs() {
	local __network_keys __network_k __network_addr __network_mask __network_item
	__network_list=""
	__network_first=""
	__network_status "$1" || return 1
	json_select "$2" 2>/dev/null || return 1
	json_get_keys __network_keys
	for __network_k in $__network_keys; do
		json_select "$__network_k" || continue
		__network_addr=""
		__network_mask=""
		json_get_var __network_addr address
		json_get_var __network_mask mask
		json_select ..
		[ -n "$__network_addr" ] || continue
		__network_item="$__network_addr"
		[ "$3" = 1 ] && [ -n "$__network_mask" ] && __network_item="$__network_addr/$__network_mask"
		[ -n "$__network_first" ] || __network_first="$__network_item"
		__network_list="${__network_list:+$__network_list }$__network_item"
	done
	return 0
}

# network_get_device VAR IFACE: the layer-3 device.
network_get_device() {
	local __network_dev=""
	if __network_status "$2"; then
		json_get_var __network_dev l3_device
	fi
	__network_set "$1" "$__network_dev"
}

# network_get_physdev VAR IFACE: the layer-2 device.
network_get_physdev() {
	local __network_dev=""
	if __network_status "$2"; then
		json_get_var __network_dev device
	fi
	__network_set "$1" "$__network_dev"
}

# network_is_up IFACE
network_is_up() {
	local __network_up=""
	__network_status "$1" || return 1
	json_get_var __network_up up
	[ "$__network_up" = 1 ]
}

# network_get_ipaddr VAR IFACE: the first IPv4 address.
network_get_ipaddr() {
	__network_addrs "$2" ipv4-address 0
	__network_set "$1" "$__network_first"
}

# network_get_ipaddrs VAR IFACE: every IPv4 address, separated by blanks.
network_get_ipaddrs() {
	__network_addrs "$2" ipv4-address 0
	__network_set "$1" "$__network_list"
}

# network_get_subnet VAR IFACE: the first IPv4 address with its prefix
# length (192.168.1.1/24).
network_get_subnet() {
	__network_addrs "$2" ipv4-address 1
	__network_set "$1" "$__network_first"
}

# network_get_subnets VAR IFACE: every IPv4 address with its prefix length,
# separated by blanks.
network_get_subnets() {
	__network_addrs "$2" ipv4-address 1
	__network_set "$1" "$__network_list"
}

# network_get_ipaddrs6 VAR IFACE, network_get_subnets6 VAR IFACE: the same
# for IPv6.
network_get_ipaddrs6() {
	__network_addrs "$2" ipv6-address 0
	__network_set "$1" "$__network_list"
}

network_get_subnets6() {
	__network_addrs "$2" ipv6-address 1
	__network_set "$1" "$__network_list"
}
