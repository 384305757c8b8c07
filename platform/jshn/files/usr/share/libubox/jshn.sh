# JSON in shell scripts.
#
# The document lives in shell variables (layout: J_<n>_* per container, see
# jshn's source); the `jshn` command converts JSON text to and from it. Values
# only ever reach eval as variable references, never as code, so any text
# (quotes, $(...), backslashes, new lines) comes back byte for byte.
#
#   json_init                          start an empty object
#   json_add_string|int|boolean|double|null KEY [VALUE]
#   json_add_object|json_add_array KEY ... json_close_object|json_close_array
#   json_dump [-i]                     print the document (-i: indented)
#   json_load JSON / json_load_file FILE
#   json_select KEY|INDEX|..|""        enter a member object/array (index from 1),
#                                      go back up, or go to the root
#   json_get_var VAR KEY [DEFAULT]     value of KEY in the current object/array
#   json_get_vars KEY[:DEFAULT]...     each into the variable of the same name
#   json_get_type VAR KEY              string int double boolean null object array
#   json_get_keys VAR [KEY] / json_get_values VAR [KEY]
#   json_for_each_item FUNC KEY [ARGS...]   FUNC VALUE KEY ARGS... per member
#   json_is_a KEY TYPE
#   json_cleanup                       forget the document
# In an array the KEY of json_add_* is ignored. Lookups return 1 when the key
# is missing.

_json_err() {
	echo "jshn: $*" >&2
}

_json_name_ok() {
	case "$1" in
	'' | [0-9]* | *[!A-Za-z0-9_]*) return 1 ;;
	esac
	return 0
}

_json_cur() {
	[ -n "${JSON_CUR:-}" ] || json_init
}

# _json_find CONTAINER KEY: sets _JSON_I to the member's index.
_json_find() {
	local _j_n _j_i _j_k
	eval "_j_n=\${${1}_n:-0}"
	_j_i=1
	while [ "$_j_i" -le "$_j_n" ]; do
		eval "_j_k=\${${1}_k$_j_i}"
		if [ "$_j_k" = "$2" ]; then
			_JSON_I=$_j_i
			return 0
		fi
		_j_i=$((_j_i + 1))
	done
	return 1
}

# _json_member KEY: container of KEY (or the current one for ""), in _JSON_C.
_json_member() {
	_json_cur
	if [ -z "$1" ]; then
		_JSON_C=$JSON_CUR
		return 0
	fi
	_json_find "$JSON_CUR" "$1" || return 1
	eval "_JSON_C=\${${JSON_CUR}_v$_JSON_I}"
	eval "case \${${JSON_CUR}_t$_JSON_I} in object|array) return 0 ;; esac"
	return 1
}

json_cleanup() {
	local _j_c _j_n _j_i
	_j_c=1
	while [ "$_j_c" -le "${JSON_SEQ:-0}" ]; do
		eval "_j_n=\${J_${_j_c}_n:-0}"
		_j_i=1
		while [ "$_j_i" -le "$_j_n" ]; do
			unset "J_${_j_c}_k$_j_i" "J_${_j_c}_t$_j_i" "J_${_j_c}_v$_j_i"
			_j_i=$((_j_i + 1))
		done
		unset "J_${_j_c}_T" "J_${_j_c}_P" "J_${_j_c}_n"
		_j_c=$((_j_c + 1))
	done
	unset JSON_SEQ JSON_CUR _JSON_I _JSON_C _JSON_ARGS
}

json_init() {
	json_cleanup
	JSON_SEQ=1
	J_1_T=object
	J_1_P=
	J_1_n=0
	JSON_CUR=J_1
}

# _json_add TYPE KEY VALUE
_json_add() {
	local _j_c _j_t _j_n _j_k
	_json_cur
	_j_c=$JSON_CUR
	eval "_j_t=\${${_j_c}_T}; _j_n=\${${_j_c}_n:-0}"
	if [ "$_j_t" = object ] && _json_find "$_j_c" "$2"; then
		eval "${_j_c}_t$_JSON_I=\$1; ${_j_c}_v$_JSON_I=\$3"
		return 0
	fi
	_j_n=$((_j_n + 1))
	_j_k=$2
	[ "$_j_t" = array ] && _j_k=$_j_n
	eval "${_j_c}_n=\$_j_n; ${_j_c}_k$_j_n=\$_j_k; ${_j_c}_t$_j_n=\$1; ${_j_c}_v$_j_n=\$3"
}

json_add_string() {
	_json_add string "$1" "$2"
}

json_add_int() {
	case "$2" in
	'' | - | *[!0-9-]* | ?*-*)
		_json_err "json_add_int: not an integer: $2"
		return 1
		;;
	esac
	_json_add int "$1" "$2"
}

json_add_boolean() {
	case "$2" in
	1 | true) _json_add boolean "$1" 1 ;;
	0 | false) _json_add boolean "$1" 0 ;;
	*)
		_json_err "json_add_boolean: not a boolean: $2"
		return 1
		;;
	esac
}

json_add_double() {
	case "$2" in
	'' | *[!0-9eE.+-]*)
		_json_err "json_add_double: not a number: $2"
		return 1
		;;
	esac
	_json_add double "$1" "$2"
}

json_add_null() {
	_json_add null "$1" ""
}

# _json_open TYPE KEY
_json_open() {
	local _j_p _j_id
	_json_cur
	_j_p=$JSON_CUR
	JSON_SEQ=$((JSON_SEQ + 1))
	_j_id=J_$JSON_SEQ
	eval "${_j_id}_T=\$1; ${_j_id}_P=\$_j_p; ${_j_id}_n=0"
	_json_add "$1" "$2" "$_j_id"
	JSON_CUR=$_j_id
}

# _json_close TYPE
_json_close() {
	local _j_t _j_p
	_json_cur
	eval "_j_t=\${${JSON_CUR}_T}; _j_p=\${${JSON_CUR}_P}"
	if [ "$_j_t" != "$1" ] || [ -z "$_j_p" ]; then
		_json_err "json_close_$1: no $1 is open"
		return 1
	fi
	JSON_CUR=$_j_p
}

json_add_object() {
	_json_open object "$1"
}

json_add_array() {
	_json_open array "$1"
}

json_close_object() {
	_json_close object
}

json_close_array() {
	_json_close array
}

# Appends references to the members of container $1 to _JSON_ARGS.
_json_args() {
	local _j_n _j_i _j_t _j_v
	eval "_j_n=\${${1}_n:-0}"
	_j_i=1
	while [ "$_j_i" -le "$_j_n" ]; do
		_JSON_ARGS="$_JSON_ARGS \"\${${1}_t$_j_i}\" \"\${${1}_k$_j_i}\" \"\${${1}_v$_j_i}\""
		eval "_j_t=\${${1}_t$_j_i}; _j_v=\${${1}_v$_j_i}"
		case "$_j_t" in
		object | array)
			_json_args "$_j_v"
			_JSON_ARGS="$_JSON_ARGS end"
			;;
		esac
		_j_i=$((_j_i + 1))
	done
}

json_dump() {
	local _j_flag=
	[ "${1:-}" = "-i" ] && _j_flag=-i
	_json_cur
	_JSON_ARGS=
	_json_args J_1
	eval "jshn $_j_flag -w \"\$J_1_T\" $_JSON_ARGS"
}

json_load() {
	local _j_code
	_j_code=$(jshn -r "$1") || return 1
	json_cleanup
	eval "$_j_code"
}

json_load_file() {
	local _j_code
	_j_code=$(jshn -R "$1") || return 1
	json_cleanup
	eval "$_j_code"
}

json_select() {
	local _j_p _j_t
	_json_cur
	if [ -z "${1:-}" ]; then
		JSON_CUR=J_1
		return 0
	fi
	if [ "$1" = ".." ]; then
		eval "_j_p=\${${JSON_CUR}_P}"
		[ -n "$_j_p" ] || return 1
		JSON_CUR=$_j_p
		return 0
	fi
	_json_find "$JSON_CUR" "$1" || return 1
	eval "_j_t=\${${JSON_CUR}_t$_JSON_I}"
	case "$_j_t" in
	object | array) eval "JSON_CUR=\${${JSON_CUR}_v$_JSON_I}" ;;
	*) return 1 ;;
	esac
}

json_get_var() {
	if ! _json_name_ok "$1"; then
		_json_err "json_get_var: bad variable name: $1"
		return 1
	fi
	_json_cur
	if _json_find "$JSON_CUR" "$2"; then
		eval "$1=\${${JSON_CUR}_v$_JSON_I}"
		return 0
	fi
	eval "$1=\${3:-}"
	[ "$#" -ge 3 ]
}

json_get_vars() {
	local _j_a _j_s=0
	for _j_a in "$@"; do
		case "$_j_a" in
		*:*) json_get_var "${_j_a%%:*}" "${_j_a%%:*}" "${_j_a#*:}" || _j_s=1 ;;
		*) json_get_var "$_j_a" "$_j_a" || _j_s=1 ;;
		esac
	done
	return "$_j_s"
}

json_get_type() {
	if ! _json_name_ok "$1"; then
		_json_err "json_get_type: bad variable name: $1"
		return 1
	fi
	_json_cur
	if _json_find "$JSON_CUR" "$2"; then
		eval "$1=\${${JSON_CUR}_t$_JSON_I}"
		return 0
	fi
	eval "$1="
	return 1
}

# _json_list VAR KEY k|v: keys or values of a container, blank-separated.
_json_list() {
	local _j_n _j_i _j_x _j_out=
	if ! _json_name_ok "$1"; then
		_json_err "json_get_keys/values: bad variable name: $1"
		return 1
	fi
	if ! _json_member "${2:-}"; then
		eval "$1="
		return 1
	fi
	eval "_j_n=\${${_JSON_C}_n:-0}"
	_j_i=1
	while [ "$_j_i" -le "$_j_n" ]; do
		eval "_j_x=\${${_JSON_C}_$3$_j_i}"
		_j_out="$_j_out${_j_out:+ }$_j_x"
		_j_i=$((_j_i + 1))
	done
	eval "$1=\$_j_out"
}

json_get_keys() {
	_json_list "$1" "${2:-}" k
}

json_get_values() {
	_json_list "$1" "${2:-}" v
}

json_for_each_item() {
	local _j_f _j_save _j_c _j_n _j_i _j_v _j_k
	_j_f=$1
	_json_cur
	_j_save=$JSON_CUR
	_json_member "${2:-}" || return 1
	_j_c=$_JSON_C
	shift 2
	eval "_j_n=\${${_j_c}_n:-0}"
	_j_i=1
	while [ "$_j_i" -le "$_j_n" ]; do
		eval "_j_v=\${${_j_c}_v$_j_i}; _j_k=\${${_j_c}_k$_j_i}"
		JSON_CUR=$_j_c
		"$_j_f" "$_j_v" "$_j_k" "$@"
		_j_i=$((_j_i + 1))
	done
	JSON_CUR=$_j_save
}

json_is_a() {
	_json_cur
	_json_find "$JSON_CUR" "$1" || return 1
	eval "[ \"\${${JSON_CUR}_t$_JSON_I}\" = \"\$2\" ]"
}
