"""Files for web sessions: the `file` object and the file gateway
(cgi-download, cgi-upload, cgi-backup), their grants on canonical paths
("..", doubled slashes, links), hostile file names and sizes."""

import base64
import hashlib
import io
import json
import tarfile

import pytest

import web
import web_fixture
from web_fixture import login

DENIED = -32002
LINKS = {
	"/srv/pub/to-secret": "/srv/private/secret.txt",
	"/srv/pub/to-hello": "hello.txt",
	"/srv/pub/to-private": "../private",
	"/srv/bin/sh": "/bin/sh",
	"/srv/tobin": "/bin",
	"/srv/drop/to-private-file": "/srv/private/target",
	"/srv/drop/to-private": "/srv/private",
}
MTD = bytes(range(256)) * 16  # a 4 KiB partition


@pytest.fixture(scope="module")
def sb(tmp_path_factory):
	tmp = tmp_path_factory.mktemp("files")
	mtd = tmp / "mtdblock2"
	mtd.write_bytes(MTD)
	extra = {"/srv/pub/bin.dat": bytes(range(256)), "/srv/pub/dir/inner.txt": "inner\n"}
	s = web_fixture.boot(tmp, extra=extra, devs={"mtdblock2": mtd}, links=LINKS)
	yield s
	s.stop()


def fcall(sb, s, method, **args):
	return web.call(sb, s.sid, "file", method, args)


@pytest.mark.parametrize("path,expect", [
	("/srv/pub/hello.txt", [0, {"data": "hello\n"}]),
	("/srv//pub///hello.txt", [0, {"data": "hello\n"}]),
	("/srv/pub/./dir/../hello.txt", [0, {"data": "hello\n"}]),
	("/srv/pub/to-hello", [0, {"data": "hello\n"}]),         # a link that stays inside
	("/srv/pub/dir/inner.txt", [0, {"data": "inner\n"}]),
	("/srv/pub/../private/secret.txt", [6]),
	("/srv/pub/to-secret", [6]),                             # a link out of the grant
	("/srv/pub/to-private/secret.txt", [6]),                 # a link to a directory out of it
	("/srv/pub/dir/../../private/secret.txt", [6]),
	("/srv/private/secret.txt", [6]),
	("/srv/pub/missing", [4]),
	("/srv/private/missing", [6]),
	("/srv/pub/dir", [2]),                                   # a directory
	("srv/pub/hello.txt", [2]),
	("", [2]),
])
def test_read(sb, path, expect):
	assert fcall(sb, login(sb, "reader"), "read", path=path) == expect


def test_read_binary_as_base64(sb):
	res = fcall(sb, login(sb, "reader"), "read", path="/srv/pub/bin.dat", base64=True)
	assert base64.b64decode(res[1]["data"]) == bytes(range(256))


def test_list_and_stat(sb):
	s = login(sb, "reader")
	res = fcall(sb, s, "list", path="/srv/pub/")
	assert res[0] == 0
	entries = {e["name"]: e for e in res[1]["entries"]}
	assert sorted(entries) == ["bin.dat", "dir", "hello.txt", "to-hello", "to-private", "to-secret"]
	assert (entries["hello.txt"]["type"], entries["hello.txt"]["size"]) == ("file", 6)
	assert entries["dir"]["type"] == "directory" and entries["to-secret"]["type"] == "symlink"
	assert fcall(sb, s, "list", path="/srv/pub/to-private") == [6]
	assert fcall(sb, s, "list", path="/srv") == [6]
	res = fcall(sb, s, "stat", path="/srv/pub/to-hello")
	assert res[0] == 0 and res[1]["path"] == "/srv/pub/hello.txt" and res[1]["size"] == 6
	assert fcall(sb, s, "stat", path="/srv/pub/to-secret") == [6]


def test_md5(sb):
	res = fcall(sb, login(sb, "reader"), "md5", path="/srv/pub/bin.dat")
	assert res == [0, {"md5": hashlib.md5(bytes(range(256))).hexdigest()}]


def test_exec_runs_the_argument_vector_without_a_shell(sb):
	s = login(sb, "admin")
	args = ["two words", "$(touch /tmp/pwned)", "; echo no", "`id`", "'\"", ""]
	res = fcall(sb, s, "exec", command="/srv/bin/args", params=args, env={"GREETING": "hi there"})
	assert res[0] == 0
	out = res[1]
	assert out["code"] == 4
	assert out["stdout"] == "".join("<%s>\n" % a for a in args)
	assert out["stderr"] == "env=hi there\n"
	assert not sb.exists("/tmp/pwned")


@pytest.mark.parametrize("command", ["/bin/sh", "/srv/bin/../../bin/sh", "/srv/tobin/sh", "/srv/pub/hello.txt"])
def test_exec_needs_the_grant_of_the_program_itself(sb, command):
	s = login(sb, "admin")
	assert fcall(sb, s, "exec", command=command, params=["-c", "touch /tmp/pwned"]) == [6]
	assert not sb.exists("/tmp/pwned")


def test_exec_grants_a_program_by_the_name_it_is_called_by(sb):
	"""A link as the program's last part is granted (and run) by its own
	name, as the applets of a multi-call program are; a link among the
	directories before it is resolved (the case /srv/tobin/sh above)."""
	res = fcall(sb, login(sb, "admin"), "exec", command="/srv/bin/sh", params=["-c", "echo $0"])
	assert res == [0, {"code": 0, "stdout": "/srv/bin/sh\n"}]


def test_reader_may_not_exec(sb):
	with pytest.raises(web.RpcError) as e:
		fcall(sb, login(sb, "reader"), "exec", command="/srv/bin/args")
	assert e.value.code == DENIED


# ---- cgi-download

def download(sb, s, path, filename="file.bin", **extra):
	fields = {"sessionid": s if isinstance(s, str) else s.sid, "path": path, "filename": filename}
	fields.update(extra)
	return web.post_form(sb, "/cgi-bin/cgi-download", fields)


def test_download(sb):
	r = download(sb, login(sb, "reader"), "/srv/pub/hello.txt", "hello.txt")
	assert r.status == 200 and r.body == b"hello\n"
	assert r.headers["content-disposition"] == 'attachment; filename="hello.txt"'
	assert r.headers["content-type"] == "application/octet-stream"
	assert r.headers["content-length"] == "6"


def test_download_of_a_flash_partition(sb):
	r = download(sb, login(sb, "reader"), "/dev/mtdblock2", "Qelm.mtd2.bin")
	assert r.status == 200 and r.body == MTD
	assert r.headers["content-disposition"] == 'attachment; filename="Qelm.mtd2.bin"'


@pytest.mark.parametrize("name,shown", [
	('evil"\r\nSet-Cookie: sysauth=stolen', "evil___Set-Cookie__sysauth_stolen"),
	("x\nLocation: http://evil/", "x_Location__http___evil_"),
	("../../etc/passwd", "_.._etc_passwd"),
	("a;b=c d.bin", "a_b_c_d.bin"),
	("...hidden", "hidden"),
	("\u00e9t\u00e9.txt", "__t__.txt"),                      # two bytes each
	("", "hello.txt"),          # no name: the file's own
	("\r\n", "__"),
])
def test_download_file_names_cannot_inject_headers(sb, name, shown):
	r = download(sb, login(sb, "reader"), "/srv/pub/hello.txt", name)
	assert r.status == 200
	assert r.headers["content-disposition"] == 'attachment; filename="%s"' % shown
	assert "set-cookie" not in r.headers and "location" not in r.headers


def test_download_mime_type(sb):
	s = login(sb, "reader")
	assert download(sb, s, "/srv/pub/hello.txt", mimetype="text/plain").headers["content-type"] == "text/plain"
	r = download(sb, s, "/srv/pub/hello.txt", mimetype="text/html\r\nX-Evil: 1")
	assert r.headers["content-type"] == "application/octet-stream" and "x-evil" not in r.headers


@pytest.mark.parametrize("user,path,status", [
	("status", "/srv/pub/hello.txt", 403),          # no download grant
	("reader", "/srv/private/secret.txt", 403),     # no file grant
	("reader", "/srv/pub/../private/secret.txt", 403),
	("reader", "/srv/pub/to-secret", 403),
	("reader", "/srv/pub/missing", 404),
	("reader", "/srv/pub/dir", 403),                # a directory
	(None, "/srv/pub/hello.txt", 403),              # unknown session
	("unauthenticated", "/srv/pub/hello.txt", 403),
	("reader", "", 400),
])
def test_download_refused(sb, user, path, status):
	sid = {None: "f" * 32, "unauthenticated": web.UNAUTHENTICATED}.get(user) or login(sb, user).sid
	r = download(sb, sid, path)
	assert r.status == status
	assert b"secret" not in r.body


def test_download_only_by_post(sb):
	assert web.request(sb, "GET", "/cgi-bin/cgi-download?sessionid=x&path=/srv/pub/hello.txt").status == 405


# ---- cgi-upload

def upload(sb, s, target, data, mode=None, order=None):
	fields = {"sessionid": s if isinstance(s, str) else s.sid, "filename": target}
	if mode is not None:
		fields["filemode"] = mode
	return web.post_multipart(sb, "/cgi-bin/cgi-upload", fields, {"filedata": ("blob", data)})


def test_upload_stores_private_files_by_default(sb):
	data = b"-----BEGIN PRIVATE KEY-----\n" + bytes(range(256)) * 40
	r = upload(sb, login(sb, "admin"), "/srv/drop/key.pem", data)
	assert r.status == 200, r
	assert r.json() == {"size": len(data), "checksum": hashlib.md5(data).hexdigest(),
		"sha256sum": hashlib.sha256(data).hexdigest()}
	assert sb.exec("stat -c %a /srv/drop/key.pem").stdout.strip() == "600"
	assert sb.exec("md5sum /srv/drop/key.pem").stdout.split()[0] == hashlib.md5(data).hexdigest()


def test_upload_with_a_mode_replaces_the_file(sb):
	s = login(sb, "admin")
	assert upload(sb, s, "/srv/drop/cert.pem", b"one").status == 200
	assert upload(sb, s, "/srv/drop/cert.pem", b"two", mode="644").status == 200
	assert sb.read("/srv/drop/cert.pem") == "two"
	assert sb.exec("stat -c %a /srv/drop/cert.pem").stdout.strip() == "644"
	assert sb.exec("ls -a /srv/drop").stdout.count(".upload-") == 0


def test_upload_onto_a_link_replaces_the_link(sb):
	s = login(sb, "admin")
	assert upload(sb, s, "/srv/drop/to-private-file", b"new").status == 200
	assert sb.exec("test -L /srv/drop/to-private-file").returncode != 0
	assert sb.read("/srv/drop/to-private-file") == "new"
	assert not sb.exists("/srv/private/target")


@pytest.mark.parametrize("user,target,mode,status", [
	("reader", "/srv/drop/x", None, 403),            # no upload grant
	("admin", "/srv/private/x", None, 403),          # no write grant there
	("admin", "/srv/drop/../private/x", None, 403),
	("admin", "/srv/drop/to-private/x", None, 403),  # through a link to a directory
	("admin", "/srv/drop/x", "4755", 400),           # no set-id modes
	("admin", "/srv/drop/x", "rw", 400),
	("admin", "/srv/drop/nodir/x", None, 404),
	("admin", "srv/drop/x", None, 400),
	(None, "/srv/drop/x", None, 403),
])
def test_upload_refused(sb, user, target, mode, status):
	sid = "f" * 32 if user is None else login(sb, user).sid
	r = upload(sb, sid, target, b"payload", mode)
	assert r.status == status, r
	assert sb.exec("grep -rl payload /srv/private /srv/drop").stdout == ""


def test_upload_needs_the_fields_before_the_file(sb):
	s = login(sb, "admin")
	body, ctype = web.multipart({}, {"filedata": ("blob", b"payload")})
	tail = body.split(b"\r\n", 1)[1]
	r = web.request(sb, "POST", "/cgi-bin/cgi-upload", body, {"Content-Type": ctype})
	assert r.status == 400
	r = web.request(sb, "POST", "/cgi-bin/cgi-upload", b"garbage" + tail, {"Content-Type": ctype})
	assert r.status == 400
	r = web.request(sb, "POST", "/cgi-bin/cgi-upload", "sessionid=" + s.sid,
		{"Content-Type": "application/x-www-form-urlencoded"})
	assert r.status == 400


def test_oversized_upload_is_refused(sb):
	s = login(sb, "admin")
	r = upload(sb, s, "/srv/drop/big", b"\0" * (32 * 1024 * 1024 + 1))
	assert r.status == 413 and b"32 MiB" in r.body
	assert not sb.exists("/srv/drop/big")


# ---- cgi-backup

def test_backup_of_the_configuration(sb):
	r = web.post_form(sb, "/cgi-bin/cgi-backup", {"sessionid": login(sb, "admin").sid})
	assert r.status == 200
	assert r.headers["content-type"] == "application/x-targz"
	assert r.headers["content-disposition"].startswith('attachment; filename="backup-Qelm-')
	with tarfile.open(fileobj=io.BytesIO(r.body), mode="r:gz") as t:
		names = t.getnames()
		assert "etc/config/webtest" in names and "etc/config/rpcd" in names
		assert b"'first'" in t.extractfile("etc/config/webtest").read()
	assert not any(not n.startswith("etc/config") for n in names)


def test_backup_needs_its_grant(sb):
	for sid in (login(sb, "reader").sid, web.UNAUTHENTICATED, "f" * 32):
		r = web.post_form(sb, "/cgi-bin/cgi-backup", {"sessionid": sid})
		assert r.status == 403 and b"config" not in r.body
