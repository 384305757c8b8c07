// Test peer: serves a `network` bus object whose methods record each call
// as one line "<method> <arguments as JSON>" in the file given as the first
// argument, and reply with no data. The file is created (empty) once the
// object is served. Used only inside test sandboxes.
#include <ubus.h>
#include <uloop.h>

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
	if (argc != 2) {
		std::fprintf(stderr, "Usage: network_recorder RECORD_FILE\n");
		return 2;
	}
	std::string record = argv[1];

	uloop::init();
	std::unique_ptr<ubus::Context> bus = ubus::Context::connect();
	if (!bus) {
		std::fprintf(stderr, "Failed to connect to ubus\n");
		return 1;
	}

	auto handler = [record](ubus::Context &, ubus::Request &req, json_object *args) {
		FILE *f = std::fopen(record.c_str(), "a");
		if (!f)
			return int(ubus::STATUS_UNKNOWN_ERROR);
		std::fprintf(f, "%s %s\n", req.method().c_str(),
		             json_object_to_json_string_ext(args, JSON_C_TO_STRING_PLAIN));
		std::fclose(f);
		return int(ubus::STATUS_OK);
	};
	ubus::Object obj;
	obj.name = "network";
	for (const char *m : {"restart", "reload"})
		obj.methods.push_back({m, handler});
	int status = bus->add_object(obj);
	if (status != ubus::STATUS_OK) {
		std::fprintf(stderr, "Failed to add object: %s\n", ubus::strerror(status));
		return 1;
	}
	FILE *f = std::fopen(record.c_str(), "w");
	if (!f) {
		std::perror(record.c_str());
		return 1;
	}
	std::fclose(f);
	bus->add_uloop();
	uloop::run();
	uloop::done();
	return 0;
}
