"""The router of the web stack's system tests: logins and access groups of
its own, a recording service with a reload trigger, an exec plug-in.

Logins (user: password -> groups read / write):
    root: "root-secret" ($6$)          -> every group / every group
    admin: "admin-secret" ($5$)        -> reader, writer / writer
    reader: "reader-secret" ($1$, the hash in /etc/config/rpcd itself)
                                       -> reader / -
    status: "" (empty shadow hash)     -> status / -
    locked: "locked-secret" (shadow "!$6$...") -> status / -
Groups:
    reader   ubus uci get/changes/configs, file read/list/stat, system *,
             fixture *; uci read of every package; file list/stat of /srv/pub
             and read/list/stat of /srv/pub/*; cgi-io download and file
             read of /dev/mtdblock*
    writer   ubus uci *, file exec, session *; uci write of every package;
             file exec of /srv/bin/*; cgi-io upload and file write of
             /srv/drop/*; cgi-io backup
    status   ubus system board
The recording service `recorder` reloads on package `webtest` and appends
"reload <value of webtest.main.value>" to /tmp/reloads each time.
The plug-in /usr/libexec/rpcd/fixture serves: echo {text, ubus_rpc_session}
(replies its input), none {} ({"ok": true}), typed {n: number, on: bool,
list: array, obj: object, any: null}, fail {} (exits 3), junk {} (no JSON),
array {} (a JSON array).
"""

import json

import pytest

import sandbox
import web

PASSWORDS = {"root": "root-secret", "admin": "admin-secret", "reader": "reader-secret",
	"status": "", "locked": "locked-secret"}

ACL = {
	"reader": {
		"description": "Read configuration and status",
		"read": {
			"ubus": {"uci": ["get", "changes", "configs"], "file": ["read", "list", "stat", "md5"],
				"system": ["*"], "fixture": ["*"]},
			"uci": ["*"],
			"file": {"/srv/pub": ["list", "stat"], "/srv/pub/*": ["read", "list", "stat"],
				"/dev/mtdblock*": ["read"]},
			"cgi-io": ["download"],
		},
	},
	"writer": {
		"description": "Change configuration",
		"read": {"cgi-io": ["backup"]},
		"write": {
			"ubus": {"uci": ["*"], "file": ["exec"], "session": ["*"], "no.such.*": ["*"]},
			"uci": ["*"],
			"file": {"/srv/bin/*": ["exec"], "/srv/drop/*": ["write"]},
			"cgi-io": ["upload"],
		},
	},
	"status": {
		"description": "Board only",
		"read": {"ubus": {"system": ["board"]}},
	},
}

RECORDER = """#!/bin/sh /etc/rc.common
START=95
USE_PROCD=1

start_service() {
	procd_open_instance
	procd_set_param command /bin/sleep 100000
	procd_close_instance
}

reload_service() {
	echo "reload $(uci -q get webtest.main.value)" >>/tmp/reloads
}

service_triggers() {
	procd_add_reload_trigger webtest
}
"""

PLUGIN = r"""#!/bin/sh
case "$1" in
list)
	echo '{"echo": {"text": "str", "ubus_rpc_session": "sid"}, "none": {},'
	echo ' "typed": {"n": 1, "on": true, "list": [], "obj": {}, "any": null},'
	echo ' "fail": {}, "junk": {}, "array": {}}'
	;;
call)
	case "$2" in
	echo) cat ;;
	none) cat >/tmp/fixture.none.in; echo '{"ok": true}' ;;
	typed) cat ;;
	fail) echo '{"x": 1}'; exit 3 ;;
	junk) echo 'this is no JSON' ;;
	array) echo '[1, 2]' ;;
	esac
	;;
esac
"""


def shadow():
	lines = ["root:%s:0:0:99999:7:::" % web.password_hash(PASSWORDS["root"], "$6$"),
		"admin:%s:0:0:99999:7:::" % web.password_hash(PASSWORDS["admin"], "$5$"),
		"status::0:0:99999:7:::",
		"locked:!%s:0:0:99999:7:::" % web.password_hash(PASSWORDS["locked"], "$6$"),
		"nobody:*:0:0:99999:7:::"]
	return "\n".join(lines) + "\n"


def rpcd_config():
	def login(user, password, read, write):
		out = "\nconfig login\n\toption username '%s'\n\toption password '%s'\n" % (user, password)
		out += "".join("\tlist read '%s'\n" % g for g in read)
		out += "".join("\tlist write '%s'\n" % g for g in write)
		return out
	return ("\nconfig rpcd 'rpcd_main'\n\toption socket '/var/run/ubus.sock'\n\toption timeout '30'\n"
		+ login("root", "$p$root", ["*"], ["*"])
		+ login("admin", "$p$admin", ["reader", "writer"], ["writer"])
		+ login("reader", web.password_hash(PASSWORDS["reader"], "$1$"), ["reader"], [])
		+ login("status", "$p$status", ["status"], [])
		+ login("locked", "$p$locked", ["status"], []))


def files(extra=None):
	f = {
		"/etc/shadow": shadow(),
		"/etc/passwd": "root:x:0:0:root:/root:/bin/ash\nadmin:x:1000:1000::/srv:/bin/false\n"
			"status:x:1001:1001::/srv:/bin/false\nlocked:x:1002:1002::/srv:/bin/false\n"
			"nobody:*:65534:65534:nobody:/var:/bin/false\n",
		"/etc/config/rpcd": rpcd_config(),
		"/usr/share/rpcd/acl.d/webtest.json": json.dumps(ACL, indent=1),
		"/etc/init.d/recorder": RECORDER,
		"/etc/config/webtest": "\nconfig main 'main'\n\toption value 'first'\n\nconfig item\n\toption name 'one'\n",
		"/usr/libexec/rpcd/fixture": PLUGIN,
		"/srv/pub/hello.txt": "hello\n",
		"/srv/private/secret.txt": "secret\n",
		"/srv/drop": None,
		"/srv/bin/args": "#!/bin/sh\nfor a in \"$@\"; do printf '<%s>\\n' \"$a\"; done\necho \"env=$GREETING\" >&2\nexit 4\n",
	}
	f.update(extra or {})
	return f


MODES = {"/etc/shadow": 0o600, "/etc/init.d/recorder": 0o755, "/usr/libexec/rpcd/fixture": 0o755,
	"/srv/bin/args": 0o755}


def layer(tmp_path, extra=None, modes=None, links=None):
	"""The fixture's layer; links {path: target} become symbolic links."""
	m = dict(MODES)
	m.update(modes or {})
	root = sandbox.layer(tmp_path, files(extra), m, name="web")
	links = dict(links or {})
	links["/etc/rc.d/S95recorder"] = "../init.d/recorder"
	for path, target in links.items():
		p = root / path.lstrip("/")
		p.parent.mkdir(parents=True, exist_ok=True)
		p.symlink_to(target)
	return root


def boot(tmp_path, extra=None, modes=None, devs=None, links=None):
	"""A booted router with the fixture; its web server is up and the
	plug-in's object on the bus."""
	return web.boot([layer(tmp_path, extra, modes, links)], ("session", "fixture"), devs)


@pytest.fixture(scope="module")
def router(tmp_path_factory):
	sb = boot(tmp_path_factory.mktemp("web"))
	yield sb
	sb.stop()


def login(sb, user):
	return web.login(sb, user, PASSWORDS[user])
