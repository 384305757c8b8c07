"""jshn and /usr/share/libubox/jshn.sh under BusyBox ash (the regular and the static build)."""

import json

import pytest

from sandbox import layer, run

SHELLS = ["/bin/sh", "/bin/busybox-static sh"]

HOSTILE = [
	"$(touch /tmp/x)'\"",
	"`touch /tmp/x`",
	"${HOME}$HOME",
	"back\\slash \\n \\\\",
	"new\nline\n",
	"\n\n lead and trail \t ",
	"'",
	"\"",
	"*",
	"-n",
	"a b  c",
	"key=value; rm -rf /",
	"\u00e9t\u00e9 \u2713",
	"\x01\x1f\x7f",
	"",
]


def sh(shell, script, tmp_path, files=None):
	files = dict(files or {})
	files["/tmp/t.sh"] = ". /usr/share/libubox/jshn.sh\n" + script
	lay = layer(tmp_path, files)
	keep = tmp_path / "keep"
	r = run(shell.split() + ["/tmp/t.sh"], layers=[lay], keep=keep)
	return r, keep / "root"


@pytest.fixture(params=SHELLS)
def shell(request):
	return request.param


def test_hostile_values_and_keys_come_back_byte_for_byte(shell, tmp_path):
	files = {"/tmp/in/%d" % i: v for i, v in enumerate(HOSTILE)}
	files["/tmp/in.json"] = json.dumps({"k%d" % i: v for i, v in enumerate(HOSTILE)})
	r, root = sh(shell, """
		n=%d; i=0; mkdir /tmp/get /tmp/re
		readv() { v=$(cat "/tmp/in/$1"; echo .); v=${v%%.}; }
		json_load_file /tmp/in.json || exit 1
		while [ $i -lt $n ]; do json_get_var got "k$i"; printf %%s "$got" >/tmp/get/$i; i=$((i + 1)); done
		json_init; i=0
		while [ $i -lt $n ]; do readv $i; json_add_string "$v" "$v"; i=$((i + 1)); done
		json_add_array list; i=0
		while [ $i -lt $n ]; do readv $i; json_add_string "$v" "$v"; i=$((i + 1)); done
		json_close_array
		json_dump >/tmp/dump.json || exit 1
		json_load "$(cat /tmp/dump.json)" || exit 1
		json_select list; i=0
		while [ $i -lt $n ]; do json_get_var got $((i + 1)); printf %%s "$got" >/tmp/re/$i; i=$((i + 1)); done
	""" % len(HOSTILE), tmp_path, files)
	assert r.returncode == 0, r.stderr
	for i, v in enumerate(HOSTILE):
		assert (root / "tmp/get" / str(i)).read_bytes() == v.encode(), v
		assert (root / "tmp/re" / str(i)).read_bytes() == v.encode(), v
	dumped = json.loads((root / "tmp/dump.json").read_text())
	assert dumped == dict({v: v for v in HOSTILE}, list=HOSTILE)
	assert not (root / "tmp/x").exists()


def test_building_nested_objects_and_arrays(shell, tmp_path):
	r, _ = sh(shell, """
		json_init
		json_add_string name "wan"
		json_add_int mtu 1500
		json_add_int neg -3
		json_add_boolean up 1
		json_add_boolean down false
		json_add_double ratio 0.75
		json_add_null gw
		json_add_array dns
			json_add_string "" 192.0.2.1
			json_add_string ignored 192.0.2.2
		json_close_array
		json_add_object stats
			json_add_object inner
				json_add_array empty
				json_close_array
			json_close_object
			json_add_string url "http://x/y"
		json_close_object
		json_add_string name "replaced"
		json_dump
		json_dump -i | head -2
	""", tmp_path)
	assert r.returncode == 0, r.stderr
	lines = r.stdout.split("\n")
	assert lines[0] == ('{ "name": "replaced", "mtu": 1500, "neg": -3, "up": true, "down": false, "ratio": 0.75, '
		'"gw": null, "dns": [ "192.0.2.1", "192.0.2.2" ], "stats": { "inner": { "empty": [ ] }, "url": "http:\\/\\/x\\/y" } }')
	assert lines[1:3] == ["{", '\t"name": "replaced",']


DOC = {
	"name": "wan", "mtu": 1500, "ratio": 0.5, "up": True, "gw": None,
	"dns": ["192.0.2.1", "192.0.2.2"],
	"stats": {"rx": 10, "inner": {"ok": False}},
	"ifaces": [{"n": "a"}, {"n": "b"}],
	"1": "numeric key",
}

QUERIES = [
	# (commands, expected output)
	("json_get_var v name; echo \"$? $v\"", "0 wan"),
	("json_get_var v nosuch; echo \"$? [$v]\"", "1 []"),
	("json_get_var v nosuch dflt; echo \"$? $v\"", "0 dflt"),
	("json_get_var v up; echo \"$v\"; json_get_var v gw; echo \"[$v]\"", "1\n[]"),
	("json_get_vars name mtu ratio nosuch:d1; echo \"$? $name $mtu $ratio $nosuch\"", "0 wan 1500 0.5 d1"),
	("for k in name mtu ratio up gw dns stats; do json_get_type t $k; printf '%s ' $t; done; echo",
		"string int double boolean null array object "),
	("json_get_type t nosuch; echo \"$? [$t]\"", "1 []"),
	("json_get_keys k; echo \"$k\"", "name mtu ratio up gw dns stats ifaces 1"),
	("json_get_keys k dns; echo \"$k\"; json_get_values v dns; echo \"$v\"", "1 2\n192.0.2.1 192.0.2.2"),
	("json_get_values v nosuch; echo \"$? [$v]\"", "1 []"),
	("json_select dns && json_get_var a 2 && echo \"$a\" && json_select .. && json_get_var b name && echo $b",
		"192.0.2.2\nwan"),
	("json_select stats; json_select inner; json_get_var ok ok; echo $ok; json_select ..; json_get_var rx rx; echo $rx",
		"0\n10"),
	("json_select ifaces; json_select 2; json_get_var n n; echo $n; json_select; json_get_var n name; echo $n",
		"b\nwan"),
	("json_select nosuch; echo $?; json_select name; echo $?; json_select ..; echo $?; json_get_var n name; echo $n",
		"1\n1\n1\nwan"),
	("json_get_var v 1; echo \"$v\"", "numeric key"),
	("json_is_a dns array && echo yes; json_is_a dns object || echo no; json_is_a nosuch string || echo none",
		"yes\nno\nnone"),
	("cb() { echo \"$1|$2|$3\"; }; json_for_each_item cb dns extra", "192.0.2.1|1|extra\n192.0.2.2|2|extra"),
	("cb() { json_select \"$2\"; json_get_var n n; echo \"$2=$n\"; }; json_for_each_item cb ifaces; json_get_var n name; echo $n",
		"1=a\n2=b\nwan"),
	("cb() { echo \"$2\"; }; json_select stats; json_for_each_item cb; json_get_var r rx; echo $r", "rx\ninner\n10"),
	("json_cleanup; set | grep -c '^J_'; json_get_var v name; echo \"$? [$v]\"", "0\n1 []"),
]


@pytest.mark.parametrize("query,expect", QUERIES, ids=[q[0][:40] for q in QUERIES])
def test_queries_on_a_loaded_document(shell, tmp_path, query, expect):
	r, _ = sh(shell, "json_load \"$(cat /tmp/doc.json)\" || exit 9\n" + query + "\n", tmp_path,
		{"/tmp/doc.json": json.dumps(DOC)})
	assert (r.returncode, r.stdout) == (0, expect + "\n"), r.stderr


ERRORS = [
	("json_init; json_add_int n 1.5", "not an integer"),
	("json_init; json_add_int n ''", "not an integer"),
	("json_init; json_add_boolean b maybe", "not a boolean"),
	("json_init; json_add_double d 'x'", "not a number"),
	("json_init; json_close_object", "no object is open"),
	("json_init; json_add_object o; json_close_array", "no array is open"),
	("json_init; json_add_double d 1e999; json_dump", "invalid number"),
	("json_load '{\"a\": '", "Failed to parse message data"),
	("json_load '[1] x'", "Failed to parse message data"),
	("json_load_file /nonexistent", "cannot open /nonexistent"),
	("json_init; json_add_string a b; json_get_var 'x;touch /tmp/x' a", "bad variable name"),
]


@pytest.mark.parametrize("cmds,message", ERRORS, ids=[e[0][:40] for e in ERRORS])
def test_errors_fail_with_a_message(tmp_path, cmds, message):
	r, root = sh("/bin/sh", cmds + "\necho \"status=$?\"\n", tmp_path)
	assert r.stdout.strip().endswith("status=1") and message in r.stderr, (r.stdout, r.stderr)
	assert not (root / "tmp/x").exists()


def test_failed_load_keeps_the_document(tmp_path):
	r, _ = sh("/bin/sh", "json_init; json_add_string a kept; json_load '{bad' 2>/dev/null; "
		"json_get_var v a; echo $v\n", tmp_path)
	assert r.stdout == "kept\n"
