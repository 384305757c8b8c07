/*
 * Turns a UCI package into modem bindings and a flat table of LED slots, and finds LEDs by modem
 * id. load_config maps the sections first and then builds the table from them. Signal and network
 * lookups go from modem id to binding, and from the binding's path to the slot that holds the last
 * state. Activity LEDs bypass the table: bind_activity_leds takes the device name from the
 * inventory and sets the trigger directly.
 */
#include "bindings.h"

#include "leds.h"
#include "qelm_modems.h"

#include <json-c/json.h>

#include <cctype>
#include <cstdio>
#include <memory>

namespace {

const char *const PACKAGE_PREFIX = "cellular_led";
const size_t PACKAGE_MAX = 47;
const size_t NETDEV_NAME_MAX = 15; // IFNAMSIZ - 1

// A single-valued option no longer than max characters, else "".
std::string option_text(const uci::Section &s, const char *name, size_t max)
{
	// A text over the limit is dropped whole, not cut: 65 characters against a limit of 64 give
	// "", since a shortened path or id could name something else.
	const std::string *v = s.get(name);
	if (!v || v->size() > max)
		return std::string();
	return *v;
}

const uci_modem *binding_for(const led_config &cfg, const char *modem_id)
{
	if (!modem_id)
		return nullptr;
	// Bindings without a modem_id are passed over, so an empty id matches none of them.
	for (const uci_modem &m : cfg.modems)
		if (!m.modem_id.empty() && m.modem_id == modem_id)
			return &m;
	return nullptr;
}

} // namespace

std::string package_for_board(const std::string &board_name)
{
	// Every board name without "vt-26", the empty one included, takes the vt47 package.
	const char *model = board_name.find("vt-26") != std::string::npos ? "vt26" : "vt47";
	std::string name = std::string(PACKAGE_PREFIX) + "_" + model;
	if (name.size() > PACKAGE_MAX)
		name.resize(PACKAGE_MAX);
	return name;
}

void map_bindings(const uci::Package &pkg, led_config &cfg)
{
	for (const uci::Section *s : pkg.sections_of("modem")) {
		// Counts the bindings already in cfg. With room for 4, a fifth section is refused, and
		// each further one gets its own message.
		if (cfg.modems.size() >= size_t(MAX_BINDINGS)) {
			fprintf(stderr, "LED binding %s of %s ignored: at most %d modems are driven\n",
			        s->name.c_str(), pkg.name.c_str(), MAX_BINDINGS);
			continue;
		}
		uci_modem m;
		m.id = option_text(*s, "id", 32);
		// The section name also steps in when the id is longer than 32 characters.
		if (m.id.empty())
			m.id = s->name;
		m.modem_id = option_text(*s, "modem_id", 64);
		m.network_led = option_text(*s, "network_led", 64);
		m.signal_led = option_text(*s, "signal_led", 64);
		m.activity_led = option_text(*s, "activity_led", 64);
		cfg.modems.push_back(m);
	}
}

bool load_config(led_config &cfg, const char *confdir, const std::string &package)
{
	std::unique_ptr<uci::Context> ctx(confdir ? new uci::Context(confdir) : new uci::Context());
	const uci::Package *pkg = ctx->load(package);
	bool ok = pkg != nullptr;
	if (ok)
		map_bindings(*pkg, cfg);
	else
		fprintf(stderr, "Failed to load LED configuration %s: %s\n", package.c_str(),
		        ctx->error().empty() ? uci::strerror(ctx->error_code()) : ctx->error().c_str());
	// Runs after a failed load too, so the slots are reset and agree with cfg.modems.
	build_led_table(cfg);
	return ok;
}

void build_led_table(led_config &cfg)
{
	for (int i = 0; i < LED_SLOTS; i++)
		cfg.slots[i] = led_slot();
	for (size_t k = 0; k < cfg.modems.size() && k < size_t(MAX_BINDINGS); k++) {
		cfg.slots[2 * k].path = cfg.modems[k].signal_led;
		cfg.slots[2 * k + 1].path = cfg.modems[k].network_led;
	}
}

led_slot *find_slot(led_config &cfg, const std::string &path)
{
	// An empty path gives nullptr, because the loop ends at an empty slot before comparing. Two
	// bindings with the same path share the first slot, and so its remembered state.
	for (int i = 0; i < LED_SLOTS && !cfg.slots[i].path.empty(); i++)
		if (cfg.slots[i].path == path)
			return &cfg.slots[i];
	return nullptr;
}

led_slot *signal_led_for(led_config &cfg, const char *modem_id)
{
	const uci_modem *m = binding_for(cfg, modem_id);
	return m ? find_slot(cfg, m->signal_led) : nullptr;
}

led_slot *network_led_for(led_config &cfg, const char *modem_id)
{
	const uci_modem *m = binding_for(cfg, modem_id);
	return m ? find_slot(cfg, m->network_led) : nullptr;
}

const std::string *find_activity_led(const led_config &cfg, const char *modem_id)
{
	// The first binding that contains the id decides: if it has no activity LED, later ones are
	// not tried. modem_id must not be null.
	for (const uci_modem &m : cfg.modems) {
		if (m.modem_id.find(modem_id) == std::string::npos)
			continue;
		if (m.activity_led.empty())
			return nullptr;
		printf("Led path is %s\n", m.activity_led.c_str());
		return &m.activity_led;
	}
	return nullptr;
}

bool valid_netdev_name(const std::string &name)
{
	if (name.empty() || name.size() > NETDEV_NAME_MAX || name == "." || name == "..")
		return false;
	// The unsigned type keeps bytes above 127 from reaching isspace and iscntrl as negative
	// values, which they do not accept.
	for (unsigned char c : name)
		if (c == '/' || c == ':' || isspace(c) || iscntrl(c))
			return false;
	return true;
}

void bind_activity_leds(led_config &cfg, const std::string &inventory_text)
{
	qelm_modems::Entries inventory(inventory_text);
	for (const char *id : qelm_modems::modem_ids) {
		json_object *entry = inventory.entry(id), *wwan;
		if (!entry || !json_object_object_get_ex(entry, "modem", nullptr))
			continue;
		// wwan is read only once the lookup has set it. Without a string there, the prefix
		// "cellular-" takes 9 of the 15 characters allowed, so an id of 7 characters is already
		// refused below.
		bool named = json_object_object_get_ex(entry, "wwan", &wwan) && json_object_is_type(wwan, json_type_string);
		std::string device = named ? json_object_get_string(wwan) : std::string("cellular-") + id;
		if (!valid_netdev_name(device)) {
			fprintf(stderr, "Activity LED of %s not bound: the inventory's network device name is not valid\n", id);
			continue;
		}
		const std::string *led = find_activity_led(cfg, id);
		if (led)
			set_netdev_trigger(*led, device);
	}
}
