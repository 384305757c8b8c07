# Service manager helpers for start scripts, sourced by /etc/rc.common.
#
# A start script describes its service between procd_open_service and
# procd_close_service (rc.common does both around start_service and
# service_triggers): instances with their parameters, and triggers. Nothing is
# sent before procd_close_service, which hands the whole description to the
# service manager (`ubus call service set`). Until then everything is kept in
# shell variables of this file, so a script may use jshn for its own purposes
# while it builds its instances.
#
# Lists are kept as items each ended by the control character 0x1f, which no
# value may contain. Values reach the JSON text only through jshn.

. /usr/share/libubox/jshn.sh

_PROCD_US=$(printf '\037')
_procd_service=
_procd_script=
_procd_ninst=0
_procd_inst=
_procd_ntrig=0

_procd_err() {
	echo "$*" >&2
}

# _procd_setv VAR VALUE: VAR is always a name made by this file.
_procd_setv() {
	eval "$1=\$2"
}

# _procd_getv VAR: the value of VAR in _procd_v.
_procd_getv() {
	eval "_procd_v=\${$1-}"
}

# _procd_list ITEM...: the items as a list in _procd_v.
_procd_list() {
	_procd_v=
	for _procd_item in "$@"; do
		case "$_procd_item" in
		*"$_PROCD_US"*)
			_procd_err "procd: a value holds the control character 0x1f"
			return 1
			;;
		esac
		_procd_v="$_procd_v$_procd_item$_PROCD_US"
	done
	return 0
}

# _procd_add_list_strings LIST: json_add_string "" ITEM for each item.
_procd_add_list_strings() {
	local list="$1" item
	while [ -n "$list" ]; do
		item=${list%%"$_PROCD_US"*}
		list=${list#*"$_PROCD_US"}
		json_add_string "" "$item"
	done
}

_procd_is_uint() {
	case "$1" in
	''|*[!0-9]*) return 1 ;;
	esac
	return 0
}

_procd_is_name() {
	case "$1" in
	''|*[!A-Za-z0-9_.-]*) return 1 ;;
	esac
	return 0
}

# procd_open_service NAME [SCRIPT]
procd_open_service() {
	if ! _procd_is_name "$1"; then
		_procd_err "procd_open_service: invalid service name '$1'"
		return 1
	fi
	_procd_service="$1"
	_procd_script="${2:-/etc/init.d/$1}"
	_procd_ninst=0
	_procd_inst=
	_procd_ntrig=0
}

_procd_need_service() {
	[ -n "$_procd_service" ] && return 0
	_procd_err "$1: no service is open"
	return 1
}

_procd_need_instance() {
	[ -n "$_procd_inst" ] && return 0
	_procd_err "$1: no instance is open"
	return 1
}

# procd_open_instance [NAME]: NAME defaults to instance1, instance2, ...
procd_open_instance() {
	local iname i=1
	_procd_need_service procd_open_instance || return 1
	[ -n "$_procd_inst" ] && procd_close_instance
	iname="${1:-instance$((_procd_ninst + 1))}"
	if ! _procd_is_name "$iname"; then
		_procd_err "procd_open_instance: invalid instance name '$iname'"
		return 1
	fi
	while [ "$i" -le "$_procd_ninst" ]; do
		_procd_getv "_procd_i_${i}_name"
		if [ "$_procd_v" = "$iname" ]; then
			_procd_err "procd_open_instance: instance '$iname' is opened twice"
			return 1
		fi
		i=$((i + 1))
	done
	_procd_ninst=$((_procd_ninst + 1))
	_procd_inst=$_procd_ninst
	_procd_setv "_procd_i_${_procd_inst}_name" "$iname"
	for i in command env file netdev respawn stdout stderr pidfile user term_timeout; do
		_procd_setv "_procd_i_${_procd_inst}_$i" ""
	done
	_procd_setv "_procd_i_${_procd_inst}_ok" 1
}

# _procd_param MODE TYPE VALUE...: MODE is set or append.
_procd_param() {
	local mode="$1" type="$2" var
	shift 2
	var="_procd_i_${_procd_inst}_$type"
	case "$type" in
	command|file|netdev)
		_procd_list "$@" || return 1
		;;
	env)
		for _procd_item in "$@"; do
			case "${_procd_item%%=*}" in
			''|[0-9]*|*[!A-Za-z0-9_]*)
				_procd_err "procd_${mode}_param env: invalid variable '$_procd_item'"
				return 1
				;;
			esac
			case "$_procd_item" in
			*=*) ;;
			*)
				_procd_err "procd_${mode}_param env: '$_procd_item' is not NAME=VALUE"
				return 1
				;;
			esac
		done
		_procd_list "$@" || return 1
		;;
	respawn)
		# threshold, timeout, retry; each missing one takes its default
		set -- "${1:-3600}" "${2:-5}" "${3:-5}"
		for _procd_item in "$@"; do
			if ! _procd_is_uint "$_procd_item"; then
				_procd_err "procd_${mode}_param respawn: '$_procd_item' is not a number of seconds or retries"
				return 1
			fi
		done
		mode=set
		_procd_v="$1 $2 $3"
		;;
	stdout|stderr)
		case "${1:-1}" in
		1|on|true|yes|enabled) _procd_v=1 ;;
		0|off|false|no|disabled) _procd_v=0 ;;
		*)
			_procd_err "procd_${mode}_param $type: '$1' is not a boolean"
			return 1
			;;
		esac
		mode=set
		;;
	term_timeout)
		if ! _procd_is_uint "$1"; then
			_procd_err "procd_${mode}_param term_timeout: '$1' is not a number of seconds"
			return 1
		fi
		mode=set
		_procd_v="$1"
		;;
	pidfile|user)
		if [ -z "$1" ]; then
			_procd_err "procd_${mode}_param $type: no value"
			return 1
		fi
		mode=set
		_procd_v="$1"
		;;
	*)
		_procd_err "procd_${mode}_param: unknown parameter '$type'"
		return 1
		;;
	esac
	if [ "$mode" = append ]; then
		local new="$_procd_v"
		_procd_getv "$var"
		_procd_v="$_procd_v$new"
	fi
	_procd_setv "$var" "$_procd_v"
}

# procd_set_param TYPE VALUE...: command, env, file, netdev, respawn,
# stdout, stderr, pidfile, user, term_timeout.
procd_set_param() {
	_procd_need_instance procd_set_param || return 1
	if [ $# -lt 1 ]; then
		_procd_err "procd_set_param: no parameter named"
		return 1
	fi
	_procd_param set "$@" || {
		_procd_setv "_procd_i_${_procd_inst}_ok" 0
		return 1
	}
}

# procd_append_param TYPE VALUE...: adds to a list parameter.
procd_append_param() {
	_procd_need_instance procd_append_param || return 1
	if [ $# -lt 1 ]; then
		_procd_err "procd_append_param: no parameter named"
		return 1
	fi
	_procd_param append "$@" || {
		_procd_setv "_procd_i_${_procd_inst}_ok" 0
		return 1
	}
}

procd_close_instance() {
	_procd_need_instance procd_close_instance || return 1
	local i="$_procd_inst"
	_procd_inst=
	_procd_getv "_procd_i_${i}_ok"
	if [ "$_procd_v" != 1 ]; then
		_procd_getv "_procd_i_${i}_name"
		_procd_err "procd_close_instance: instance '$_procd_v' of '$_procd_service' dropped after a parameter error"
		return 1
	fi
	_procd_getv "_procd_i_${i}_command"
	if [ -z "$_procd_v" ]; then
		_procd_setv "_procd_i_${i}_ok" 0
		_procd_getv "_procd_i_${i}_name"
		_procd_err "procd_close_instance: instance '$_procd_v' of '$_procd_service' has no command"
		return 1
	fi
	return 0
}

# _procd_trigger TYPE MATCH_KEY MATCH_VALUE DELAY COMMAND...
_procd_trigger() {
	local type="$1" key="$2" value="$3" delay="$4" t
	shift 4
	_procd_need_service procd_add_trigger || return 1
	if [ -z "$type" ] || [ $# -eq 0 ]; then
		_procd_err "procd: a trigger needs an event and a command"
		return 1
	fi
	if ! _procd_is_uint "$delay"; then
		_procd_err "procd: trigger delay '$delay' is not a number of milliseconds"
		return 1
	fi
	_procd_list "$@" || return 1
	_procd_ntrig=$((_procd_ntrig + 1))
	t=$_procd_ntrig
	_procd_setv "_procd_t_${t}_command" "$_procd_v"
	_procd_setv "_procd_t_${t}_type" "$type"
	_procd_setv "_procd_t_${t}_key" "$key"
	_procd_setv "_procd_t_${t}_value" "$value"
	_procd_setv "_procd_t_${t}_delay" "$delay"
}

# Triggers need no bracket here; these two are kept for the scripts that
# group their triggers with them.
procd_open_trigger() {
	_procd_need_service procd_open_trigger
}

procd_close_trigger() {
	_procd_need_service procd_close_trigger
}

# procd_add_raw_trigger EVENT DELAY COMMAND...: COMMAND runs on every event
# whose type matches EVENT (a pattern such as "interface.*").
procd_add_raw_trigger() {
	local type="$1" delay="$2"
	shift 2
	_procd_trigger "$type" "" "" "$delay" "$@"
}

# procd_add_config_trigger EVENT PACKAGE COMMAND...
procd_add_config_trigger() {
	local type="$1" package="$2"
	shift 2
	if [ -z "$package" ]; then
		_procd_err "procd_add_config_trigger: no package"
		return 1
	fi
	_procd_trigger "$type" package "$package" 0 "$@"
}

# procd_add_interface_trigger EVENT INTERFACE COMMAND...: EVENT is
# "interface.*" (any event of the interface) or "interface.*.up" (it came up),
# "interface.*.down" (it went down).
procd_add_interface_trigger() {
	local type="$1" iface="$2"
	shift 2
	if [ -z "$iface" ]; then
		_procd_err "procd_add_interface_trigger: no interface"
		return 1
	fi
	_procd_trigger "$type" interface "$iface" 0 "$@"
}

# procd_add_reload_trigger PACKAGE...: a configuration change of each package
# runs this script's reload.
procd_add_reload_trigger() {
	local package
	_procd_need_service procd_add_reload_trigger || return 1
	for package in "$@"; do
		procd_add_config_trigger config.change "$package" "/etc/init.d/$_procd_service" reload || return 1
	done
}

# procd_add_reload_interface_trigger INTERFACE...: any event of each interface
# runs this script's reload.
procd_add_reload_interface_trigger() {
	local iface
	_procd_need_service procd_add_reload_interface_trigger || return 1
	for iface in "$@"; do
		procd_add_interface_trigger "interface.*" "$iface" "/etc/init.d/$_procd_service" reload || return 1
	done
}

_procd_dump_instance() {
	local i="$1" p
	_procd_getv "_procd_i_${i}_ok"
	[ "$_procd_v" = 1 ] || return 0
	_procd_getv "_procd_i_${i}_name"
	json_add_object "$_procd_v"
	for p in command file netdev; do
		_procd_getv "_procd_i_${i}_$p"
		[ -n "$_procd_v" ] || continue
		json_add_array "$p"
		_procd_add_list_strings "$_procd_v"
		json_close_array
	done
	_procd_getv "_procd_i_${i}_env"
	if [ -n "$_procd_v" ]; then
		local list="$_procd_v" item
		json_add_object env
		while [ -n "$list" ]; do
			item=${list%%"$_PROCD_US"*}
			list=${list#*"$_PROCD_US"}
			json_add_string "${item%%=*}" "${item#*=}"
		done
		json_close_object
	fi
	_procd_getv "_procd_i_${i}_respawn"
	if [ -n "$_procd_v" ]; then
		json_add_array respawn
		for p in $_procd_v; do
			json_add_int "" "$p"
		done
		json_close_array
	fi
	for p in stdout stderr; do
		_procd_getv "_procd_i_${i}_$p"
		[ -n "$_procd_v" ] && json_add_boolean "$p" "$_procd_v"
	done
	for p in pidfile user; do
		_procd_getv "_procd_i_${i}_$p"
		[ -n "$_procd_v" ] && json_add_string "$p" "$_procd_v"
	done
	_procd_getv "_procd_i_${i}_term_timeout"
	[ -n "$_procd_v" ] && json_add_int term_timeout "$_procd_v"
	json_close_object
}

_procd_dump_trigger() {
	local t="$1" key
	json_add_object ""
	_procd_getv "_procd_t_${t}_type"
	json_add_string type "$_procd_v"
	_procd_getv "_procd_t_${t}_key"
	key="$_procd_v"
	if [ -n "$key" ]; then
		_procd_getv "_procd_t_${t}_value"
		json_add_object match
		json_add_string "$key" "$_procd_v"
		json_close_object
	fi
	_procd_getv "_procd_t_${t}_command"
	json_add_array command
	_procd_add_list_strings "$_procd_v"
	json_close_array
	_procd_getv "_procd_t_${t}_delay"
	[ "$_procd_v" != 0 ] && json_add_int delay "$_procd_v"
	json_close_object
}

# procd_close_service: sends the service's instances and triggers. Instances
# that it no longer lists are stopped; changed ones restart.
procd_close_service() {
	local i msg rc
	_procd_need_service procd_close_service || return 1
	[ -n "$_procd_inst" ] && procd_close_instance
	json_init
	json_add_string name "$_procd_service"
	json_add_string script "$_procd_script"
	json_add_object instances
	i=1
	while [ "$i" -le "$_procd_ninst" ]; do
		_procd_dump_instance "$i"
		i=$((i + 1))
	done
	json_close_object
	json_add_array triggers
	i=1
	while [ "$i" -le "$_procd_ntrig" ]; do
		_procd_dump_trigger "$i"
		i=$((i + 1))
	done
	json_close_array
	msg=$(json_dump)
	json_cleanup
	_procd_service=
	# On a refusal the service manager's reply says why.
	msg=$(ubus call service set "$msg") || {
		rc=$?
		[ -n "$msg" ] && printf '%s\n' "$msg" >&2
		return "$rc"
	}
}

# _procd_query NAME [INSTANCE]: asks the service manager about the service
# (or that instance of it). Sets _procd_found to 1 when it is listed and
# _procd_up to 1 when an instance of it (or that instance) runs.
_procd_query() {
	local out keys k running
	_procd_found=0
	_procd_up=0
	json_init
	json_add_string name "$1"
	out=$(ubus call service list "$(json_dump)" 2>/dev/null)
	json_cleanup
	[ -n "$out" ] || return 0
	json_load "$out" 2>/dev/null || return 0
	if json_select "$1" >/dev/null 2>&1; then
		if json_select instances >/dev/null 2>&1; then
			if [ -n "$2" ]; then
				if json_select "$2" >/dev/null 2>&1; then
					_procd_found=1
					running=
					json_get_var running running
					[ "$running" = 1 ] && _procd_up=1
				fi
			else
				_procd_found=1
				json_get_keys keys
				for k in $keys; do
					json_select "$k" >/dev/null 2>&1 || continue
					running=
					json_get_var running running
					[ "$running" = 1 ] && _procd_up=1
					json_select ..
				done
			fi
		elif [ -z "$2" ]; then
			_procd_found=1
		fi
	fi
	json_cleanup
	return 0
}

# procd_kill NAME [INSTANCE]: stops the service's instances (SIGTERM, then
# SIGKILL after their grace time) and forgets the service, or only that
# instance. Returns once they have ended.
procd_kill() {
	local tries=0 rc
	if ! _procd_is_name "$1"; then
		_procd_err "procd_kill: invalid service name '$1'"
		return 1
	fi
	json_init
	json_add_string name "$1"
	[ -n "$2" ] && json_add_string instance "$2"
	ubus call service delete "$(json_dump)" >/dev/null
	rc=$?
	json_cleanup
	case "$rc" in
	0) ;;
	4) return 0 ;; # not known to the service manager: nothing runs
	*)
		_procd_err "procd_kill: the service manager did not stop $1 (status $rc)"
		return 1
		;;
	esac
	# The service manager ends the instances on its own; wait for that, a
	# little longer than the longest grace time it grants.
	while :; do
		_procd_query "$1" "$2"
		[ "$_procd_found" = 1 ] || return 0
		tries=$((tries + 1))
		if [ "$tries" -gt 150 ]; then
			_procd_err "procd_kill: $1 has not ended"
			return 1
		fi
		sleep 0.1
	done
}

# procd_running NAME [INSTANCE]: true while an instance of the service (or
# that instance) runs.
procd_running() {
	_procd_is_name "$1" || return 1
	_procd_query "$1" "$2"
	[ "$_procd_up" = 1 ]
}
