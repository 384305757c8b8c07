# The configuration store from the shell: loading a package into variables
# (see /lib/functions.sh) and changing it through the `uci` command. Changes
# are staged until uci_commit.

# The words of `uci export` (package, config, option, list) as commands that
# fill the variables. The export quotes every value in single quotes, so the
# only text that the shell reads as code is the store's own names.
package() {
	return 0
}

config() {
	_cfg_name_ok "$1" && _cfg_name_ok "${2-}" || return 1
	_cfg_clear_section "$2"
	CONFIG_NUM_SECTIONS=$((CONFIG_NUM_SECTIONS + 1))
	append CONFIG_SECTIONS "$2"
	CONFIG_SECTION="$2"
	config_set "$2" TYPE "$1"
	config_cb "$1" "$2"
}

option() {
	_cfg_name_ok "$1" || return 1
	config_set "$CONFIG_SECTION" "$1" "$2"
	option_cb "$1" "$2"
}

list() {
	_cfg_name_ok "$1" || return 1
	_cfg_value "$CONFIG_SECTION" "${1}_LENGTH"
	__list_len="$__cfg_v"
	case "$__list_len" in
	'' | *[!0-9]*) __list_len=0 ;;
	esac
	if [ "$__list_len" -eq 0 ]; then
		__list_all="$2"
	else
		_cfg_value "$CONFIG_SECTION" "$1"
		__list_all="$__cfg_v $2"
	fi
	__list_len=$((__list_len + 1))
	config_set "$CONFIG_SECTION" "${1}_ITEM${__list_len}" "$2"
	config_set "$CONFIG_SECTION" "${1}_LENGTH" "$__list_len"
	config_set "$CONFIG_SECTION" "$1" "$__list_all"
	unset __list_len __list_all
	list_cb "$1" "$2"
}

# uci_load PACKAGE: the package with its staged changes (and the run-time
# state in /var/state), anonymous sections under their generated names.
uci_load() {
	CONFIG_SECTIONS=
	CONFIG_NUM_SECTIONS=0
	CONFIG_SECTION=
	__uci_data=$(/sbin/uci ${UCI_CONFIG_DIR:+-c "$UCI_CONFIG_DIR"} -q -P /var/state -n export "$1")
	__uci_rc=$?
	if [ "$__uci_rc" -eq 0 ] && [ -n "$__uci_data" ]; then
		eval "$__uci_data"
	fi
	unset __uci_data
	[ -n "$CONFIG_SECTION" ] && config_cb
	return "$__uci_rc"
}

_uci() {
	/sbin/uci ${UCI_CONFIG_DIR:+-c "$UCI_CONFIG_DIR"} "$@"
}

# uci_get PACKAGE [SECTION [OPTION [DEFAULT]]]: prints the value (a list as
# its items joined by blanks), or DEFAULT when it is unset or empty.
uci_get() {
	__uci_v=$(_uci -q get "$1${2:+.$2}${3:+.$3}")
	__uci_rc=$?
	[ -n "$__uci_v" ] || __uci_v="${4-}"
	printf '%s\n' "$__uci_v"
	unset __uci_v
	return "$__uci_rc"
}

# uci_set PACKAGE SECTION OPTION VALUE
uci_set() {
	_uci -q set "$1.$2.$3=$4"
}

# uci_add PACKAGE TYPE [NAME]: adds a section (anonymous without NAME) and
# leaves its name in CONFIG_SECTION.
uci_add() {
	if [ -z "${3-}" ]; then
		CONFIG_SECTION=$(_uci -q add "$1" "$2") || return 1
	else
		_uci -q set "$1.$3=$2" || return 1
		CONFIG_SECTION="$3"
	fi
}

# uci_add_list PACKAGE SECTION OPTION VALUE
uci_add_list() {
	_uci -q add_list "$1.$2.$3=$4"
}

# uci_remove_list PACKAGE SECTION OPTION VALUE
uci_remove_list() {
	_uci -q del_list "$1.$2.$3=$4"
}

# uci_remove PACKAGE SECTION [OPTION]
uci_remove() {
	_uci -q delete "$1.$2${3:+.$3}"
}

# uci_rename PACKAGE SECTION [OPTION] NAME
uci_rename() {
	if [ "$#" -ge 4 ]; then
		_uci -q rename "$1.$2.$3=$4"
	else
		_uci -q rename "$1.$2=$3"
	fi
}

# uci_commit [PACKAGE]
uci_commit() {
	_uci commit ${1:+"$1"}
}

# uci_revert PACKAGE [SECTION [OPTION]]
uci_revert() {
	_uci -q revert "$1${2:+.$2}${3:+.$3}"
}
