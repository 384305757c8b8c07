// Start-up and loop shared by the test peers that serve objects on the bus
// (ubus_testd, ledman's cellular_responder, ipsec's ifstatus_stub):
//
//   bus_peer::Peer peer;
//   if (!peer.connect(path))
//           return 255;
//   if (!peer.add(ubus::Object{...}))
//           return 1;
//   return peer.run();
//
// connect() and add() print the failure on standard error; run() prints
// "ready" on standard output, serves until the loop ends and disconnects.
// Not part of the firmware.
#pragma once

#include "ubus.h"
#include "uloop.h"

#include <signal.h>
#include <stdio.h>

#include <list>
#include <memory>

namespace bus_peer {

class Peer {
public:
	// Starts the event loop, ignores SIGPIPE (a write to a closed
	// connection fails instead) and connects to the bus daemon at path
	// (the default socket when null).
	bool connect(const char *path = nullptr)
	{
		uloop::init();
		signal(SIGPIPE, SIG_IGN);
		ctx_ = ubus::Context::connect(path);
		if (!ctx_) {
			fprintf(stderr, "Failed to connect to ubus\n");
			return false;
		}
		int st = ctx_->add_uloop();
		if (st != ubus::STATUS_OK) {
			fprintf(stderr, "Failed to add the bus connection to the event loop: %s\n",
			        ubus::strerror(st));
			return false;
		}
		return true;
	}

	// Adds obj, which the peer keeps as long as it runs.
	bool add(ubus::Object obj)
	{
		objects_.push_back(std::move(obj));
		int st = ctx_->add_object(objects_.back());
		if (st != ubus::STATUS_OK) {
			fprintf(stderr, "Failed to add object: %s\n", ubus::strerror(st));
			return false;
		}
		return true;
	}

	// Prints "ready", runs the loop until it ends; the exit status: 0, or 1
	// when the loop failed.
	int run()
	{
		printf("ready\n");
		fflush(stdout);
		int r = uloop::run();
		if (r < 0)
			perror("event loop");
		ctx_.reset();
		uloop::done();
		return r < 0 ? 1 : 0;
	}

private:
	std::unique_ptr<ubus::Context> ctx_;
	std::list<ubus::Object> objects_;
};

} // namespace bus_peer
