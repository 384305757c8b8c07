// jshn: converts between JSON and the shell form that
// /usr/share/libubox/jshn.sh keeps in shell variables.
//
//   jshn -r JSON                 shell code that loads JSON (for eval)
//   jshn -R FILE                 the same, reading FILE
//   jshn [-i] -w TYPE ARGS...    JSON text of the members in ARGS (see convert.h);
//                                -i indents it
#include "convert.h"

#include <json-c/json.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

int usage()
{
	std::cerr << "Usage: jshn [-i] -w TYPE [TYPE KEY VALUE]... | -r JSON | -R FILE\n";
	return 2;
}

int load(const std::string &json)
{
	std::string out, err;
	if (!jshn::json_to_shell(json, out, err)) {
		std::cerr << "jshn: " << err << "\n";
		return 1;
	}
	std::cout << out;
	std::cout.flush();
	return std::cout ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv)
{
	bool indent = false;
	int i = 1;
	if (i < argc && std::strcmp(argv[i], "-i") == 0) {
		indent = true;
		i++;
	}
	if (i >= argc)
		return usage();
	std::string op = argv[i++];
	if (op == "-r") {
		if (i + 1 != argc)
			return usage();
		return load(argv[i]);
	}
	if (op == "-R") {
		if (i + 1 != argc)
			return usage();
		std::ifstream f(argv[i], std::ios::binary);
		if (!f) {
			std::cerr << "jshn: cannot open " << argv[i] << ": " << std::strerror(errno) << "\n";
			return 1;
		}
		std::stringstream ss;
		ss << f.rdbuf();
		return load(ss.str());
	}
	if (op == "-w") {
		std::vector<std::string> args(argv + i, argv + argc);
		std::string err;
		json_object *obj = jshn::args_to_json(args, err);
		if (!obj) {
			std::cerr << "jshn: " << err << "\n";
			return 1;
		}
		int flags = indent ? JSON_C_TO_STRING_PRETTY | JSON_C_TO_STRING_PRETTY_TAB | JSON_C_TO_STRING_SPACED : JSON_C_TO_STRING_SPACED;
		std::cout << json_object_to_json_string_ext(obj, flags) << "\n";
		json_object_put(obj);
		std::cout.flush();
		return std::cout ? 0 : 1;
	}
	return usage();
}
