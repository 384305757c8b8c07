// Test peer standing in for the network daemon's interface objects: serves
// `network.interface.NAME` with the method `status` for every file NAME.json
// in DIR, replying the file's JSON object as it is at the time of the call
// (tests change the state by rewriting the file).
//
//   ifstatus_stub DIR
//
// Prints "ready" on standard output once every object is added.
#include "bus_peer.h"

#include <dirent.h>
#include <stdio.h>

#include <string>

int main(int argc, char **argv)
{
	if (argc != 2) {
		fprintf(stderr, "Usage: ifstatus_stub DIR\n");
		return 1;
	}
	std::string dir = argv[1];
	bus_peer::Peer peer;
	if (!peer.connect())
		return 255;

	DIR *d = opendir(dir.c_str());
	if (!d) {
		perror(dir.c_str());
		return 1;
	}
	while (struct dirent *e = readdir(d)) {
		std::string name = e->d_name;
		if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".json") != 0)
			continue;
		std::string file = dir + "/" + name;
		ubus::Method status{"status", [file](ubus::Context &, ubus::Request &req, json_object *) {
			json_object *obj = json_object_from_file(file.c_str());
			if (!obj)
				return int(ubus::STATUS_NOT_FOUND);
			req.reply(obj);
			json_object_put(obj);
			return int(ubus::STATUS_OK);
		}};
		if (!peer.add(ubus::Object{"network.interface." + name.substr(0, name.size() - 5), "", {status}, 0}))
			return 1;
	}
	closedir(d);
	return peer.run();
}
