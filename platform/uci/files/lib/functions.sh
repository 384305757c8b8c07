# Shell functions of the router's scripts: reading the configuration store
# into shell variables, and small helpers.
#
# config_load PACKAGE reads the package (with its staged changes) into
# variables: CONFIG_SECTIONS (section names in file order), CONFIG_<section>_TYPE,
# CONFIG_<section>_<option> (a list as its items joined by blanks) and, for a
# list, CONFIG_<section>_<option>_LENGTH and _ITEM1.._ITEMn. Section and
# option names hold only [A-Za-z0-9_], so they can name variables; values are
# never part of the text of an eval.

# True when $1 may be part of a variable name (a section or option name).
_cfg_name_ok() {
	case "$1" in
	'' | *[!A-Za-z0-9_]*) return 1 ;;
	esac
	return 0
}

# True when $1 is a shell variable name.
_cfg_var_ok() {
	case "$1" in
	'' | [0-9]* | *[!A-Za-z0-9_]*) return 1 ;;
	esac
	return 0
}

# _cfg_assign VAR VALUE
_cfg_assign() {
	_cfg_var_ok "$1" || return 1
	eval "$1=\$2"
}

# Hooks that a script may define before config_load: config_cb TYPE NAME at
# every section (and once without arguments after the last), option_cb NAME
# VALUE and list_cb NAME VALUE for every option and list item.
reset_cb() {
	config_cb() { return 0; }
	option_cb() { return 0; }
	list_cb() { return 0; }
}
reset_cb

# append VAR VALUE [SEPARATOR]: adds VALUE to the end of VAR's text,
# separated by SEPARATOR (a blank by default) when VAR is not empty.
append() {
	_cfg_var_ok "$1" || return 1
	__append_sep="${3:- }"
	eval "$1=\${$1:+\${$1}\${__append_sep}}\$2"
	unset __append_sep
}

# list_contains VAR WORD: true when WORD is one of the blank-separated
# words of VAR.
list_contains() {
	_cfg_var_ok "$1" || return 1
	eval "__lc_list=\${$1-}"
	case " $__lc_list " in
	*" $2 "*) unset __lc_list; return 0 ;;
	esac
	unset __lc_list
	return 1
}

# include DIR: reads every DIR/*.sh into the running shell.
include() {
	for __include_file in "$1"/*.sh; do
		[ -f "$__include_file" ] && . "$__include_file"
	done
	unset __include_file
}

# The board name that early boot wrote ("generic" when there is none).
board_name() {
	if [ -s /tmp/sysinfo/board_name ]; then
		cat /tmp/sysinfo/board_name
	else
		echo generic
	fi
}

# config_set SECTION OPTION VALUE: sets the loaded value (not the store).
config_set() {
	_cfg_name_ok "$1" && _cfg_name_ok "$2" || return 1
	eval "CONFIG_${1}_${2}=\$3"
	# Remember the option so that a later load of the section starts afresh.
	eval "case \" \${__cfg_opts_${1}-} \" in *\" ${2} \"*) ;; *) __cfg_opts_${1}=\"\${__cfg_opts_${1}-} ${2}\" ;; esac"
}

# config_unset SECTION OPTION
config_unset() {
	_cfg_name_ok "$1" && _cfg_name_ok "$2" || return 1
	unset "CONFIG_${1}_${2}"
}

# Forgets what an earlier load put into a section's variables.
_cfg_clear_section() {
	_cfg_name_ok "$1" || return 1
	eval "__cfg_clear=\${__cfg_opts_${1}-}"
	for __cfg_o in $__cfg_clear; do
		unset "CONFIG_${1}_${__cfg_o}"
	done
	unset "__cfg_opts_${1}" __cfg_clear __cfg_o
}

# _cfg_value SECTION OPTION: the loaded value into __cfg_v ("" when unset).
_cfg_value() {
	__cfg_v=
	_cfg_name_ok "$1" && _cfg_name_ok "$2" || return 1
	eval "__cfg_v=\${CONFIG_${1}_${2}-}"
}

# config_get VAR SECTION OPTION [DEFAULT]: VAR becomes the option's value, or
# DEFAULT when the option is unset or empty. config_get SECTION OPTION prints
# the value.
config_get() {
	if [ "$#" -le 2 ]; then
		_cfg_value "$1" "$2"
		printf '%s\n' "$__cfg_v"
		unset __cfg_v
		return 0
	fi
	_cfg_var_ok "$1" || return 1
	_cfg_value "$2" "$3"
	[ -n "$__cfg_v" ] || __cfg_v="${4-}"
	eval "$1=\$__cfg_v"
	unset __cfg_v
}

# config_get_bool VAR SECTION OPTION [DEFAULT]: 1 for "1", "on", "true", "yes"
# and "enabled", 0 for "0", "off", "false", "no" and "disabled", else DEFAULT.
config_get_bool() {
	_cfg_var_ok "$1" || return 1
	_cfg_value "$2" "$3"
	[ -n "$__cfg_v" ] || __cfg_v="${4-}"
	case "$__cfg_v" in
	1 | on | true | yes | enabled) __cfg_v=1 ;;
	0 | off | false | no | disabled) __cfg_v=0 ;;
	*) __cfg_v="${4-}" ;;
	esac
	eval "$1=\$__cfg_v"
	unset __cfg_v
}

# config_foreach FUNCTION [TYPE [ARGS...]]: runs FUNCTION SECTION ARGS... for
# every loaded section (of TYPE, when not empty), in file order.
config_foreach() {
	local __cf_function="$1" __cf_type __cf_section __cf_t
	[ "$#" -ge 1 ] && shift
	__cf_type="${1-}"
	[ "$#" -ge 1 ] && shift
	for __cf_section in ${CONFIG_SECTIONS-}; do
		if [ -n "$__cf_type" ]; then
			_cfg_value "$__cf_section" TYPE
			__cf_t="$__cfg_v"
			[ "$__cf_t" = "$__cf_type" ] || continue
		fi
		"$__cf_function" "$__cf_section" "$@"
	done
}

# config_list_foreach SECTION OPTION FUNCTION [ARGS...]: runs FUNCTION ITEM
# ARGS... for every item of a list option, in order.
config_list_foreach() {
	local __cl_section="$1" __cl_option="$2" __cl_function="$3" __cl_len __cl_i=1
	[ "$#" -ge 3 ] && shift 3 || shift "$#"
	_cfg_value "$__cl_section" "${__cl_option}_LENGTH" || return 0
	__cl_len="$__cfg_v"
	case "$__cl_len" in
	'' | *[!0-9]*) return 0 ;;
	esac
	while [ "$__cl_i" -le "$__cl_len" ]; do
		_cfg_value "$__cl_section" "${__cl_option}_ITEM${__cl_i}"
		"$__cl_function" "$__cfg_v" "$@"
		__cl_i=$((__cl_i + 1))
	done
}

# config_load PACKAGE
config_load() {
	uci_load "$@"
}

# Runs the first-boot scripts of /etc/uci-defaults in name order, each in a
# shell of its own; removes those that end with status 0, then commits every
# package.
uci_apply_defaults() {
	[ -d /etc/uci-defaults ] || return 0
	for __ud_file in /etc/uci-defaults/*; do
		[ -f "$__ud_file" ] || continue
		if (cd /etc/uci-defaults && . "$__ud_file"); then
			rm -f -- "$__ud_file"
		fi
	done
	unset __ud_file
	/sbin/uci ${UCI_CONFIG_DIR:+-c "$UCI_CONFIG_DIR"} commit
}

[ -f /lib/config/uci.sh ] && . /lib/config/uci.sh
