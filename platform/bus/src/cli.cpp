// ubus: the system bus from the command line.
#include "ubus.h"
#include "uloop.h"

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

namespace {

// Null makes Context::connect fall back to the library's DEFAULT_SOCKET; -s replaces it.
const char *socket_path = nullptr;
int timeout_s = 30;
// Tells an explicit -t from the default of 30: without -t, listen runs with no time limit, while
// call and wait_for use timeout_s either way.
bool timeout_given = false;
bool verbose = false;

void usage()
{
	fprintf(stderr,
	        "Usage: ubus [<options>] <command> [arguments...]\n"
	        "Options:\n"
	        " -s <socket>:\t\tSet the unix domain socket to connect to\n"
	        " -t <timeout>:\t\tSet the timeout (in seconds) for a command to complete\n"
	        " -v:\t\t\tMore verbose output\n"
	        "\n"
	        "Commands:\n"
	        " - list [<path>]\t\t\tList objects\n"
	        " - call <path> <method> [<message>]\tCall an object method\n"
	        " - listen [<path>...]\t\t\tListen for events\n"
	        " - send <type> [<message>]\t\tSend an event\n"
	        " - wait_for <object> [<object>...]\tWait for multiple objects to appear on ubus\n"
	        "\n");
}

// The bus status doubles as the exit status of the process, since main returns whatever the
// command returned.
int failed(int status)
{
	fprintf(stderr, "Command failed: %s\n", ubus::strerror(status));
	return status;
}

// The optional message argument (text null: none) in *msg, null when there
// is none: a JSON object, nothing else. False, said on standard error, when
// it is not one.
bool parse_message(const char *text, json_object **msg)
{
	*msg = nullptr;
	if (!text)
		return true;
	json_tokener *tok = json_tokener_new();
	size_t len = strlen(text);
	json_object *obj = json_tokener_parse_ex(tok, text, int(len));
	bool ok = obj && json_tokener_get_error(tok) == json_tokener_success;
	// json_tokener_parse_ex stops after the first complete value, so the rest has to be checked
	// here. For the text {"a":1} x the parse ends at offset 7; the space passes, the x makes the
	// message invalid.
	if (ok) {
		for (size_t i = json_tokener_get_parse_end(tok); i < len; i++)
			if (!strchr(" \t\r\n", text[i]))
				ok = false;
	}
	json_tokener_free(tok);
	// obj is null for incomplete text, but set for a value such as [1] or for an object followed
	// by other text, so it has to be released here; json_object_put accepts null.
	if (!ok || !json_object_is_type(obj, json_type_object)) {
		json_object_put(obj);
		fprintf(stderr, "Failed to parse message data\n");
		return false;
	}
	*msg = obj;
	// The caller now owns the reference in *msg and has to release it.
	return true;
}

std::unique_ptr<ubus::Context> connect_bus()
{
	std::unique_ptr<ubus::Context> ctx = ubus::Context::connect(socket_path);
	if (!ctx)
		fprintf(stderr, "Failed to connect to ubus\n");
	return ctx;
}

// Connects for a command that runs the loop, which ends when the connection
// is lost (lost is then set).
std::unique_ptr<ubus::Context> connect_looping(bool &lost)
{
	auto ctx = connect_bus();
	if (!ctx)
		return ctx;
	uloop::init();
	// This replaces the default handler, which ends the loop without a trace. It keeps a reference
	// to lost, so the caller must declare lost before the context, to have it destroyed after.
	ctx->connection_lost = [&lost](ubus::Context &) {
		lost = true;
		uloop::end();
	};
	return ctx;
}

int cmd_call(int argc, char **argv)
{
	if (argc < 2 || argc > 3)
		return -1;
	json_object *args;
	if (!parse_message(argc == 3 ? argv[2] : nullptr, &args))
		return ubus::STATUS_INVALID_ARGUMENT;
	auto ctx = connect_bus();
	if (!ctx) {
		json_object_put(args);
		return ubus::STATUS_CONNECTION_FAILED;
	}
	uint32_t id;
	int st = ctx->lookup_id(argv[0], &id);
	if (st == ubus::STATUS_OK) {
		// The handler runs once the call has ended: once per reply table, or once with null when
		// there was none, which prints nothing. Tables that came before a failure status are
		// printed too.
		st = ctx->invoke(id, argv[1], args, [](int, json_object *reply) {
			if (!reply)
				return;
			printf("%s\n", json_object_to_json_string_ext(
			                   reply, JSON_C_TO_STRING_SPACED | JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_PRETTY_TAB));
			fflush(stdout);
		}, timeout_s * 1000);
	}
	json_object_put(args);
	return st == ubus::STATUS_OK ? 0 : failed(st);
}

int cmd_list(int argc, char **argv)
{
	int i = 0;
	// Option parsing in main stops at the command name, so a -v written after "list" arrives here.
	if (i < argc && !strcmp(argv[i], "-v")) {
		verbose = true;
		i++;
	}
	if (argc - i > 1)
		return -1;
	std::string pattern = i < argc ? argv[i] : "";
	auto ctx = connect_bus();
	if (!ctx)
		return ubus::STATUS_CONNECTION_FAILED;
	std::vector<ubus::ObjectInfo> objs;
	int st = ctx->lookup(pattern, &objs);
	if (st != ubus::STATUS_OK)
		return failed(st);
	for (const ubus::ObjectInfo &o : objs) {
		if (!verbose) {
			printf("%s\n", o.path.c_str());
			continue;
		}
		// The id is padded to eight hex digits: 42 prints as @0000002a. Only method names are
		// known, hence the empty braces after each.
		printf("'%s' @%08x\n", o.path.c_str(), o.id);
		for (const std::string &m : o.methods)
			printf("\t\"%s\":{}\n", m.c_str());
	}
	return 0;
}

int cmd_send(int argc, char **argv)
{
	if (argc < 1 || argc > 2)
		return -1;
	json_object *data;
	if (!parse_message(argc == 2 ? argv[1] : nullptr, &data))
		return ubus::STATUS_INVALID_ARGUMENT;
	auto ctx = connect_bus();
	if (!ctx) {
		json_object_put(data);
		return ubus::STATUS_CONNECTION_FAILED;
	}
	// A success status means the event was written to the bus; no answer is awaited.
	int st = ctx->send_event(argv[0], data);
	json_object_put(data);
	return st == ubus::STATUS_OK ? 0 : failed(st);
}

// Ends the loop after -t seconds; `expired` tells why it ended.
struct Deadline {
	bool expired = false;
	uloop::Timeout timer{[this](uloop::Timeout &) {
		expired = true;
		uloop::end();
	}};
	void arm(int secs)
	{
		// With 0 the timer stays unset, so -t 0 means no limit.
		if (secs > 0)
			timer.set(secs * 1000);
	}
};

int cmd_listen(int argc, char **argv)
{
	bool lost = false;
	auto ctx = connect_looping(lost);
	if (!ctx)
		return ubus::STATUS_CONNECTION_FAILED;
	auto print = [](ubus::Context &, const std::string &type, json_object *data) {
		json_object *o = json_object_new_object();
		// json_object_object_add takes over a reference, while data is only lent to this handler,
		// so it needs one of its own. Releasing o gives it back.
		json_object_object_add(o, type.c_str(), json_object_get(data));
		printf("%s\n", json_object_to_json_string(o));
		fflush(stdout);
		json_object_put(o);
	};
	std::vector<std::string> patterns;
	for (int i = 0; i < argc; i++)
		patterns.push_back(argv[i]);
	if (patterns.empty())
		patterns.push_back("*");
	for (const std::string &p : patterns) {
		int st = ctx->register_event_handler(p, print);
		if (st != ubus::STATUS_OK)
			return failed(st);
	}
	// Events that arrived while later patterns were being registered wait in the context and are
	// printed once the loop runs.
	int st = ctx->add_uloop();
	if (st != ubus::STATUS_OK)
		return failed(st);
	Deadline d;
	if (timeout_given)
		d.arm(timeout_s);
	if (uloop::run() < 0)
		return failed(ubus::STATUS_UNKNOWN_ERROR);
	// Running into the deadline is a normal end for this command and gives 0.
	return lost ? failed(ubus::STATUS_CONNECTION_FAILED) : 0;
}

int cmd_wait_for(int argc, char **argv)
{
	if (argc < 1)
		return -1;
	bool lost = false;
	auto ctx = connect_looping(lost);
	if (!ctx)
		return ubus::STATUS_CONNECTION_FAILED;
	// A set, so a name given twice is awaited once, and erasing a name that both a look-up and an
	// event report does no harm.
	std::set<std::string> missing;
	for (int i = 0; i < argc; i++)
		missing.insert(argv[i]);
	// Listen first, so that an object added during the look-ups is seen.
	int st = ctx->register_event_handler("ubus.object.add",
	    [&missing](ubus::Context &, const std::string &, json_object *data) {
		    json_object *p;
		    if (json_object_object_get_ex(data, "path", &p) &&
		        json_object_is_type(p, json_type_string))
			    missing.erase(json_object_get_string(p));
		    if (missing.empty())
			    uloop::end();
	    });
	if (st != ubus::STATUS_OK)
		return failed(st);
	for (int i = 0; i < argc; i++) {
		// The null id asks only whether the object exists. Not found leaves the name in the set;
		// another failure ends the command.
		st = ctx->lookup_id(argv[i], nullptr);
		if (st == ubus::STATUS_OK)
			missing.erase(argv[i]);
		else if (st != ubus::STATUS_NOT_FOUND)
			return failed(st);
	}
	if (missing.empty())
		return 0;
	st = ctx->add_uloop();
	if (st != ubus::STATUS_OK)
		return failed(st);
	Deadline d;
	d.arm(timeout_s);
	if (uloop::run() < 0)
		return failed(ubus::STATUS_UNKNOWN_ERROR);
	// The set is checked before lost: if the last object appeared and the connection then dropped,
	// the wait still succeeded.
	if (!missing.empty())
		return failed(lost ? ubus::STATUS_CONNECTION_FAILED : ubus::STATUS_TIMEOUT);
	return 0;
}

// A command returns its exit status, or -1 for a usage error.
struct Command {
	const char *name;
	int (*run)(int argc, char **argv);
};

const Command commands[] = {
	{"call", cmd_call},
	{"list", cmd_list},
	{"send", cmd_send},
	{"listen", cmd_listen},
	{"wait_for", cmd_wait_for},
};

} // namespace

int main(int argc, char **argv)
{
	// Writing to a closed pipe then returns an error instead of killing the process.
	signal(SIGPIPE, SIG_IGN);
	int opt;
	// The leading + stops parsing at the first word that is not an option, so the command gets its
	// own arguments untouched.
	while ((opt = getopt(argc, argv, "+s:t:vh")) != -1) {
		switch (opt) {
		case 's':
			socket_path = optarg;
			break;
		case 't': {
			char *end;
			long v = strtol(optarg, &end, 10);
			// The upper bound keeps the later conversion to milliseconds within an int: 1000000 *
			// 1000 is below 2147483647. Text such as 30s fails because *end is not the terminator.
			if (!*optarg || *end || v < 0 || v > 1000000) {
				usage();
				return 1;
			}
			timeout_s = int(v);
			timeout_given = true;
			break;
		}
		case 'v':
			verbose = true;
			break;
		default:
			usage();
			return 1;
		}
	}
	if (optind >= argc) {
		usage();
		return 1;
	}
	// Stays -1 when no command matches, so an unknown name ends in the usage text like a wrong
	// argument count.
	int r = -1;
	for (const Command &c : commands)
		if (!strcmp(argv[optind], c.name))
			r = c.run(argc - optind - 1, argv + optind + 1);
	if (r < 0) {
		usage();
		return 1;
	}
	return r;
}
