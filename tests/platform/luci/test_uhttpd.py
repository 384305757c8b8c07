"""The web server's start script: lighttpd's configuration from
/etc/config/uhttpd, with values checked before they reach it."""

import json

import sandbox
import web


def boot(tmp_path, uhttpd):
	return sandbox.Sandbox(layers=[sandbox.layer(tmp_path, {"/etc/config/uhttpd": uhttpd})], boot=True).start()


def test_listeners_and_checked_values(tmp_path):
	conf = """
config uhttpd 'main'
	list listen_http '127.0.0.1:8081'
	list listen_http '[::1]:8082'
	list listen_http 'not-a-listener'
	list listen_http '10.0.0.1:99999'
	list listen_http '"; server.port = 9:1'
	list listen_https '0.0.0.0:443'
	option home '/www"; evil = ("'
	option cgi_prefix '/cgi-bin'
	option ubus_prefix '/ubus'
	option max_connections 'many'
"""
	with boot(tmp_path, conf) as sb:
		web.wait_web(sb, port=8081)
		generated = sb.read("/var/etc/lighttpd.conf")
		assert 'server.bind = "127.0.0.1"' in generated and "server.port = 8081" in generated
		assert '$SERVER["socket"] == "[::1]:8082"' in generated
		assert "443" not in generated and "evil" not in generated and "9:1" not in generated
		assert 'server.document-root = "/www"' in generated
		assert "server.max-connections = 100" in generated
		listening = sb.exec("netstat -ltn").stdout
		assert "127.0.0.1:8081" in listening and "::1:8082" in listening
		assert ":80 " not in listening and ":443 " not in listening
		assert web.request(sb, "POST", "/ubus", '{"jsonrpc":"2.0","id":1,"method":"list","params":["session"]}',
			port=8081).status == 200
		r = web.request(sb, "POST", "/ubus", '{"jsonrpc":"2.0","id":1,"method":"list","params":["session"]}',
			port=8082, host="::1")
		assert r.status == 200
		log = sb.exec("logread").stdout
		for text in ("listen_http 'not-a-listener' is not ADDRESS:PORT", "listen_http '10.0.0.1:99999'",
				"home '/www\"; evil = (\"' is not valid, using '/www'", "max_connections 'many' is not valid"):
			assert text in log, text


def test_no_http_listener_no_server(tmp_path):
	conf = "\nconfig uhttpd 'main'\n\tlist listen_https '0.0.0.0:443'\n\toption home '/www'\n"
	with boot(tmp_path, conf) as sb:
		assert "no HTTP listener" in sb.exec("logread").stdout
		# Only its reload trigger is there, for a configuration that has one.
		r = sb.exec(["ubus", "call", "service", "list", '{"name": "uhttpd"}'])
		assert json.loads(r.stdout)["uhttpd"]["instances"] == {}
		assert not sb.exists("/var/etc/lighttpd.conf")


def test_applied_changes_move_the_listener(tmp_path):
	conf = "\nconfig uhttpd 'main'\n\tlist listen_http '127.0.0.1:8081'\n\toption home '/www'\n"
	with boot(tmp_path, conf) as sb:
		web.wait_web(sb, port=8081)
		args = {"config": "uhttpd", "section": "main", "values": {"listen_http": ["127.0.0.1:8084"]}}
		assert sb.exec(["ubus", "call", "uci", "set", json.dumps(args)]).returncode == 0
		assert sb.exec(["ubus", "call", "uci", "apply", "{}"]).returncode == 0
		web.wait_web(sb, port=8084)
		sandbox.wait_until(lambda: "127.0.0.1:8081" not in sb.exec("netstat -ltn").stdout,
			what="the old listener to go")
