// Test peer: serves the modem service `gsmd` on the bus.
//
//   gsmd_recorder RECORD_FILE [GET_MODEMS_REPLY]
//
// Each call of `get_modems` or `reinit_modems` is appended to RECORD_FILE as
// one line "<method> <arguments as compact JSON>". `get_modems` replies the
// JSON object GET_MODEMS_REPLY (no data without it); `reinit_modems` replies
// no data. RECORD_FILE is created (empty) once the object is served. Used
// only inside test sandboxes.
#include <ubus.h>
#include <uloop.h>

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
	if (argc != 2 && argc != 3) {
		std::fprintf(stderr, "Usage: gsmd_recorder RECORD_FILE [GET_MODEMS_REPLY]\n");
		return 2;
	}
	std::string record = argv[1];
	json_object *modems = nullptr;
	if (argc == 3) {
		modems = json_tokener_parse(argv[2]);
		if (!modems || !json_object_is_type(modems, json_type_object)) {
			std::fprintf(stderr, "gsmd_recorder: the reply must be a JSON object\n");
			return 2;
		}
	}

	uloop::init();
	std::unique_ptr<ubus::Context> bus = ubus::Context::connect();
	if (!bus) {
		std::fprintf(stderr, "Failed to connect to ubus\n");
		return 1;
	}

	auto recorded = [record](ubus::Request &req, json_object *args) {
		FILE *f = std::fopen(record.c_str(), "a");
		if (!f)
			return false;
		std::fprintf(f, "%s %s\n", req.method().c_str(),
		             json_object_to_json_string_ext(args, JSON_C_TO_STRING_PLAIN));
		return std::fclose(f) == 0;
	};
	ubus::Object obj;
	obj.name = "gsmd";
	obj.methods.push_back({"get_modems", [&](ubus::Context &, ubus::Request &req, json_object *args) {
		if (!recorded(req, args))
			return int(ubus::STATUS_UNKNOWN_ERROR);
		if (modems)
			req.reply(modems);
		return int(ubus::STATUS_OK);
	}});
	obj.methods.push_back({"reinit_modems", [&](ubus::Context &, ubus::Request &req, json_object *args) {
		return int(recorded(req, args) ? ubus::STATUS_OK : ubus::STATUS_UNKNOWN_ERROR);
	}});
	int status = bus->add_object(obj);
	if (status != ubus::STATUS_OK) {
		std::fprintf(stderr, "Failed to add object: %s\n", ubus::strerror(status));
		return 1;
	}
	FILE *f = std::fopen(record.c_str(), "w");
	if (!f || std::fclose(f) != 0) {
		std::perror(record.c_str());
		return 1;
	}
	bus->add_uloop();
	uloop::run();
	uloop::done();
	json_object_put(modems);
	return 0;
}
