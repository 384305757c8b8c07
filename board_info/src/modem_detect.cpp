// modem_detect: finds the modem in each of the board's two positions, writes
// the inventory /var/qelm_modems.json, creates the missing LTE1/LTE2
// interfaces, puts both into the wan firewall zone and restarts the network
// when it changed the configuration.
#include "inventory.h"
#include "write_text.h"

#include <uci.h>
#include <ubus.h>

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

using namespace inventory;

// In milliseconds; bounds how long the restart call waits for netifd's bus object to answer.
static const int RESTART_TIMEOUT_MS = 10000;

namespace {

// Passed by reference through the steps after detection, so that a failed step does not stop the
// later ones. restart_needed is set only after a successful commit; failed only turns the exit
// status into 1.
struct run_state {
	bool restart_needed = false;
	bool failed = false;
};

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::string &path)
{
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return std::string();
	std::string text;
	char buf[256];
	for (;;) {
		ssize_t n = read(fd, buf, sizeof buf);
		// A read interrupted by a signal has delivered nothing, so it is repeated.
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			// Drops what was read before the error, so a caller gets the whole content or nothing.
			text.clear();
			break;
		}
		if (n == 0)
			break;
		text.append(buf, static_cast<size_t>(n));
	}
	close(fd);
	return text;
}

bool is_directory(const std::string &path)
{
	struct stat st;
	return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The bare name of the first match of a glob pattern, or "".
std::string first_match(const std::string &pattern)
{
	glob_t g;
	std::string name;
	// With no flags glob sorts its matches, so of ttyUSB2 and ttyUSB3 the result is ttyUSB2.
	if (glob(pattern.c_str(), 0, nullptr, &g) == 0 && g.gl_pathc > 0)
		name = base_name(g.gl_pathv[0]);
	globfree(&g);
	return name;
}

// A position without a device directory returns an entry with no ports, for which main creates no
// interface.
device_ports detect_position(const std::string &port)
{
	device_ports entry;
	std::string dir = usb_device_dir(port);
	if (!is_directory(dir))
		return entry;

	// The ID files end in a newline, so both are trimmed before joining: "2c7c\n" and "0125\n"
	// give "2c7c:0125". If neither can be read the key is ":", which has no port patterns.
	std::string id_key = trim(read_file(dir + "/idVendor")) + ":" + trim(read_file(dir + "/idProduct"));
	for (const port_pattern &p : port_map(id_key)) {
		std::string name = first_match(expand_pattern(p.pattern, port));
		// A pattern without a match adds no key, so the presence of a key later tells that the
		// port exists.
		if (!name.empty())
			entry.ports.emplace_back(p.key, name);
	}
	entry.product = modem_kind(id_key);
	return entry;
}

// An index means the same position in port_index, this table and modem_ids, so all three must keep
// one order.
modem_table build_modem_table()
{
	modem_table table;
	for (size_t i = 0; i < MODEM_COUNT; i++)
		table[i] = detect_position(port_index[i]);
	return table;
}

// Callers report first and revert afterwards, so ctx.error() is read before another call is made
// on the context.
void uci_failure(uci::Context &ctx, const char *what, const std::string &package, run_state &state)
{
	std::fprintf(stderr, "modem_detect: cannot %s package %s: %s\n", what, package.c_str(), ctx.error().c_str());
	state.failed = true;
}

// A read failure says nothing about the section, so it has its own value; a section is created
// only on SECTION_MISSING.
enum section_state { SECTION_MISSING, SECTION_EXISTS, PACKAGE_UNREADABLE };

section_state network_section(uci::Context &ctx, const std::string &name, run_state &state)
{
	const uci::Package *network = ctx.load("network");
	if (!network) {
		uci_failure(ctx, "read", "network", state);
		return PACKAGE_UNREADABLE;
	}
	return network->section(name) ? SECTION_EXISTS : SECTION_MISSING;
}

// Creates the interface section and commits it at once.
void create_section(uci::Context &ctx, const std::string &name, const option_list &options, run_state &state)
{
	// The section has to be staged before its options. The first failure ends the loop through its
	// condition.
	bool ok = ctx.set_section("network", name, "interface");
	for (auto it = options.begin(); ok && it != options.end(); ++it)
		ok = ctx.set("network", name, it->first, it->second);
	if (!ok) {
		// Drop the half-staged section rather than leave it for a later commit.
		uci_failure(ctx, "change", "network", state);
		ctx.revert("network", name);
		return;
	}
	if (!ctx.commit("network")) {
		uci_failure(ctx, "commit", "network", state);
		return;
	}
	state.restart_needed = true;
}

// An existing section is kept as it is, whatever its options. Both checks use the same section
// name and the modem port comes first, so an entry with both "modem" and "cdc" gets a cellular
// section rather than a QMI one.
void create_or_update_interface(uci::Context &ctx, const std::string &id, const device_ports &entry,
                                run_state &state)
{
	if (entry.get("modem")) {
		std::printf("Checking Cellular\n");
		section_state section = network_section(ctx, id, state);
		// The cdc check would need the same package, so leaving here reports the failure once.
		if (section == PACKAGE_UNREADABLE)
			return;
		if (section == SECTION_MISSING) {
			std::printf("Creating cellular section for \t%s\n", id.c_str());
			create_section(ctx, id, cellular_section(entry), state);
		}
	}
	if (entry.get("cdc")) {
		std::printf("Checking CDC\n");
		if (network_section(ctx, id, state) == SECTION_MISSING) {
			std::printf("Creating QMI section for \t%s\n", id.c_str());
			create_section(ctx, id, qmi_section(entry), state);
		}
	}
}

// Works in two passes: the first copies the wan zones out of the loaded package, the second stages
// the changes. One commit then covers all the zones.
void check_firewall_rule(uci::Context &ctx, run_state &state)
{
	const uci::Package *firewall = ctx.load("firewall");
	if (!firewall) {
		uci_failure(ctx, "read", "firewall", state);
		return;
	}

	struct wan_zone {
		std::string address;
		zone_network network;
	};
	std::vector<wan_zone> zones;
	size_t index = 0;
	for (const uci::Section &s : firewall->sections) {
		if (s.type != "zone")
			continue;
		// Counts every zone, also named ones and those other than wan, because @zone[n] is a
		// position among all sections of that type. With anonymous zones lan and wan in that
		// order, wan is @zone[1].
		size_t n = index++;
		const std::string *name = s.get("name");
		if (!name || *name != "wan")
			continue;
		wan_zone z;
		z.address = s.anonymous ? "@zone[" + std::to_string(n) + "]" : s.name;
		if (const uci::Option *o = s.option("network")) {
			z.network.present = true;
			z.network.is_list = o->type == uci::Option::LIST;
			if (z.network.is_list)
				z.network.values = o->values;
			else
				z.network.values.push_back(o->value);
		}
		zones.push_back(std::move(z));
	}

	bool changed = false;
	for (const wan_zone &z : zones) {
		// No value means the option is a text that already holds both names. A list is rewritten
		// even when it holds both; the next run then finds the text and changes nothing.
		std::optional<std::string> text = zone_network_rewrite(z.network);
		if (!text) {
			std::printf("LTE1 and LTE2 already present in firewall zone\n");
			continue;
		}
		std::printf("adding LTE1 and LTE2 to zone\n");
		bool ok = true;
		if (z.network.is_list)
			ok = ctx.remove("firewall", z.address, "network");
		if (ok)
			ok = ctx.set("firewall", z.address, "network", *text);
		if (!ok) {
			uci_failure(ctx, "change", "firewall", state);
			// Reverts this zone's option alone, so that changes staged for other wan zones still
			// reach the commit.
			ctx.revert("firewall", z.address, "network");
			continue;
		}
		changed = true;
	}
	if (!changed)
		return;
	if (!ctx.commit("firewall")) {
		uci_failure(ctx, "commit", "firewall", state);
		return;
	}
	state.restart_needed = true;
}

void restart_network_if_required(run_state &state)
{
	if (!state.restart_needed) {
		std::printf("Network restart not required\n");
		return;
	}
	std::printf("restarting network\n");

	std::unique_ptr<ubus::Context> bus = ubus::Context::connect();
	if (!bus) {
		std::fprintf(stderr, "Failed to connect to ubusd\n");
		state.failed = true;
		return;
	}
	uint32_t id = 0;
	int status = bus->lookup_id("network", &id);
	// A failed look-up skips the call and ends in the same report as a failed restart.
	if (status == ubus::STATUS_OK) {
		json_object *args = json_object_new_object();
		status = bus->invoke(id, "restart", args, nullptr, RESTART_TIMEOUT_MS);
		json_object_put(args);
	}
	if (status != ubus::STATUS_OK) {
		std::fprintf(stderr, "modem_detect: network restart failed: %s\n", ubus::strerror(status));
		state.failed = true;
	}
}

} // namespace

int main()
{
	// With line buffering the progress lines keep their place among the stderr messages when
	// stdout is a pipe or a file.
	std::setvbuf(stdout, nullptr, _IOLBF, 0);
	run_state state;

	modem_table table = build_modem_table();
	std::string text = encode_modem_table(table);
	std::printf("%s\n", text.c_str());
	std::string error;
	// A failed write does not stop the configuration, which works from the table in memory.
	if (!write_text(qelm_modems::FILE_PATH, text, error)) {
		std::fprintf(stderr, "modem_detect: %s\n", error.c_str());
		state.failed = true;
	}

	uci::Context ctx;
	for (size_t i = 0; i < MODEM_COUNT; i++)
		create_or_update_interface(ctx, modem_ids[i], table[i], state);
	check_firewall_rule(ctx, state);
	restart_network_if_required(state);

	return state.failed ? 1 : 0;
}
