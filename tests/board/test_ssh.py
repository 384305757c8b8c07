"""The SSH server (Debian's dropbear, run by /etc/init.d/dropbear from
/etc/config/dropbear) on the sandbox's loopback, reached with Debian's
dbclient: the image's root account has no password and cannot log in with
an empty one; a provisioned password hash lets root in; the configuration's
port and password settings reach the server."""

import subprocess

import pytest

import sandbox

SHADOW_SCRIPT = sandbox.TOP / "board" / "shadow.cmake"
PASSWORD = "s3cret-Pass"


def ssh(sb, home, password, port=22, command="echo logged-in"):
	env = {"HOME": str(home), "PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "DROPBEAR_PASSWORD": password}
	return subprocess.run(["nsenter", "-t", str(sb.pid), "-n", "dbclient", "-y", "-y", "-p", str(port),
		"root@127.0.0.1", command], stdin=subprocess.DEVNULL, capture_output=True, text=True, env=env, timeout=60)


def listening(sb, port):
	r = subprocess.run(["nsenter", "-t", str(sb.pid), "-n", "ss", "-Hltn", "sport = :%d" % port],
		capture_output=True, text=True)
	return r.stdout.strip() != ""


def test_root_without_password_cannot_log_in(tmp_path):
	with sandbox.Sandbox(board="vt-47") as sb:
		sandbox.wait_until(lambda: listening(sb, 22), 15, what="the SSH server")
		assert sb.read("/etc/shadow").splitlines()[0].split(":")[1] == ""
		r = ssh(sb, tmp_path, "")
		assert r.returncode != 0 and "logged-in" not in r.stdout
		assert "User 'root' has blank password, rejected" in sb.exec("logread").stdout
		# the host key was made at the first start, private
		assert sb.exec("stat -c %a /etc/dropbear/dropbear_ed25519_host_key").stdout == "600\n"


@pytest.fixture(scope="module")
def provisioned(tmp_path_factory):
	d = tmp_path_factory.mktemp("ssh")
	hash = subprocess.run(["openssl", "passwd", "-6", "-salt", "qelmtest", PASSWORD], capture_output=True,
		text=True, check=True).stdout.strip()
	lay = d / "layer"
	(lay / "etc").mkdir(parents=True)
	subprocess.run(["cmake", "-DHASH=" + hash, "-DOUT=" + str(lay / "etc" / "shadow"), "-P", str(SHADOW_SCRIPT)],
		check=True)
	with sandbox.Sandbox(board="vt-47", layers=[lay]) as sb:
		sandbox.wait_until(lambda: listening(sb, 22), 15, what="the SSH server")
		yield sb, d


def test_provisioned_password_logs_in(provisioned):
	sb, home = provisioned
	r = ssh(sb, home, PASSWORD)
	assert r.returncode == 0, r.stderr
	assert r.stdout == "logged-in\n"
	r = ssh(sb, home, "wrong")
	assert r.returncode != 0 and "logged-in" not in r.stdout


def test_configuration_reaches_the_server(provisioned):
	sb, home = provisioned
	r = sb.exec("uci set dropbear.@dropbear[0].Port=2222 && uci set dropbear.@dropbear[0].RootPasswordAuth=off "
		"&& uci commit dropbear && /etc/init.d/dropbear restart")
	assert r.returncode == 0, r.stderr
	sandbox.wait_until(lambda: listening(sb, 2222) and not listening(sb, 22), 15, what="the server on port 2222")
	r = ssh(sb, home, PASSWORD, port=2222)
	assert r.returncode != 0 and "logged-in" not in r.stdout
	r = sb.exec("uci set dropbear.@dropbear[0].RootPasswordAuth=on && uci commit dropbear "
		"&& /etc/init.d/dropbear restart")
	assert r.returncode == 0, r.stderr
	sandbox.wait_until(lambda: ssh(sb, home, PASSWORD, port=2222).stdout == "logged-in\n", 15,
		what="a login on port 2222")
