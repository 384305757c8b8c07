// The network daemon's side of the protocol handler frame
// (/lib/netifd/netifd-proto.sh): handler declarations, the options handed to
// a handler, and the messages handlers send through notify_proto.
#pragma once

#include "uci.h"

#include <json-c/json.h>

#include <cstdint>
#include <string>
#include <vector>

namespace netifd {

enum class OptionType { STRING, INT, BOOLEAN };

struct OptionDecl {
	std::string name;
	OptionType type = OptionType::STRING;
};

// A protocol as its handler script declares it (`SCRIPT '' dump`).
struct Handler {
	std::string name;
	std::string script;
	std::vector<OptionDecl> options; // in the order declared
	bool no_device = false;
	bool available = false; // interfaces start available
	bool builtin = false;   // served by the daemon itself, no script
};

// The protocols the daemon serves without a handler script: static (its
// addresses come up at once) and the DHCP clients dhcp and dhcpv6 (pending:
// the sandbox has no DHCP server). A script of the same name takes their
// place.
std::vector<Handler> builtin_handlers();

// The declarations printed by a handler's dump: one JSON object per line,
//   {"name": P, "config": [[NAME, TYPE], ...], "no-device": B, "available": B}
// Lines that are not declarations are named in `errors` and skipped.
std::vector<Handler> parse_dump(const std::string &script, const std::string &text,
                                std::vector<std::string> &errors);

bool parse_bool(const std::string &text, bool &out);
bool parse_int(const std::string &text, int64_t &out);

// The options a handler is given for an interface: every declared option that
// the section sets, converted to its type; nothing it did not declare. A value
// that does not convert (or a list) is left out and named in `errors`.
// Returns a new object.
json_object *handler_options(const Handler &h, const uci::Section &s, std::vector<std::string> &errors);

struct Address {
	std::string address;
	int mask = 32;
	std::string broadcast, peer;
};

struct Route {
	std::string target;
	int mask = 0;
	std::string gateway;
};

// The state of a static interface from its section: the device (`ifname`,
// or br-NAME for a bridge), the IPv4 addresses of `ipaddr` (one or a list,
// each with a prefix length or with `netmask`), the default route through
// `gateway`. Values that do not read are named in errors and left out.
void static_config(const uci::Section &s, std::string &ifname, std::vector<Address> &addresses,
                   std::vector<Route> &routes, std::vector<std::string> &errors);

// One notify_proto message. Actions: 0 state update, 1 run a command, 2 kill
// the command, 3 error codes, 4 block restarts, 5 availability.
struct Notify {
	enum Action { UPDATE = 0, RUN = 1, KILL = 2, ERROR = 3, BLOCK = 4, AVAILABLE = 5 };
	int action = -1;
	// UPDATE
	std::string ifname;
	bool link_up = false;
	std::vector<Address> addresses;
	std::vector<Route> routes;
	std::vector<std::string> dns;
	// RUN
	std::vector<std::string> command;
	std::vector<std::string> env; // NAME=VALUE
	// KILL
	int signal = 15;
	// ERROR
	std::vector<std::string> errors;
	// AVAILABLE
	bool available = false;
};

// Checks and reads a message; false with the reason in `err`.
bool parse_notify(json_object *msg, Notify &out, std::string &err);

// A command as the daemon's log shows it: the word after "password" (pppd's
// secret) is masked.
std::vector<std::string> masked_command(const std::vector<std::string> &command);

// True when two sections configure an interface alike (type and options).
bool same_section(const uci::Section &a, const uci::Section &b);

} // namespace netifd
