// LED bindings (UCI sections of type `modem`), the table of the signal and
// network LEDs that the daemon drives, and the activity LEDs bound once from
// the modem inventory.
#pragma once

#include <uci.h>

#include <string>
#include <vector>

constexpr int LED_SLOTS = 8;
constexpr int MAX_BINDINGS = LED_SLOTS / 2;

// One modem position's LEDs. An option that is absent, not a single value,
// or longer than its limit is left empty.
struct uci_modem {
	std::string id;           // 32; the section's name by default
	std::string modem_id;     // 64
	std::string network_led;  // 64, sysfs directory
	std::string signal_led;   // 64
	std::string activity_led; // 64
};

enum led_mode { LED_OFF = 0, LED_ON = 1, LED_BLINK = 2 };

// What was last written to one LED (nothing is read back from sysfs).
struct led_slot {
	std::string path; // empty: no binding fills the slot
	int mode = LED_OFF; // also the brightness last written for off and on
	int delay_on = 0;   // milliseconds, last written for LED_BLINK
	int delay_off = 0;
};

struct led_config {
	std::vector<uci_modem> modems; // file order
	led_slot slots[LED_SLOTS];     // 2k: signal LED, 2k+1: network LED of binding k
};

// "cellular_led_vt26" when the board name holds "vt-26", else
// "cellular_led_vt47".
std::string package_for_board(const std::string &board_name);

// Appends the `modem` sections of pkg to cfg.modems. Bindings beyond the
// table's room are refused with a message on standard error.
void map_bindings(const uci::Package &pkg, led_config &cfg);

// Loads the package from confdir (nullptr: the store's default directory),
// maps its bindings and builds the LED table. A package that cannot be
// loaded leaves the daemon without bindings (message on standard error).
bool load_config(led_config &cfg, const char *confdir, const std::string &package);

void build_led_table(led_config &cfg);

// The slot whose path equals `path`; the search ends at the first slot
// without a path.
led_slot *find_slot(led_config &cfg, const std::string &path);

// The LEDs of the first binding whose modem_id equals modem_id exactly.
led_slot *signal_led_for(led_config &cfg, const char *modem_id);
led_slot *network_led_for(led_config &cfg, const char *modem_id);

// The activity LED of the first binding whose modem_id contains modem_id;
// prints "Led path is ..." when there is one. nullptr when none.
const std::string *find_activity_led(const led_config &cfg, const char *modem_id);

// A name the kernel accepts for a network device.
bool valid_netdev_name(const std::string &name);

// Puts each inventoried modem's activity LED on the netdev trigger of its
// network device: `wwan`, else the PPP device "cellular-<id>".
void bind_activity_leds(led_config &cfg, const std::string &inventory_text);
