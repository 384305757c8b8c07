// The LED manager's status handling. A sequence of `cellular` `status`
// replies (records as the cellular status daemon serves them, or anything
// else), then a modem inventory: what each LED's class directory holds must
// be what the manager records it wrote, every write a mode the LED class
// knows, and an activity LED bound only to a valid network device name.
//
// Input: the replies' message texts, each ended by a 0x1E byte; the last
// piece is also the inventory text.
#include "bindings.h"
#include "fuzz_util.h"
#include "leds.h"
#include "rules.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char *const ATTRS[] = {"trigger", "brightness", "delay_on", "delay_off", "device_name", "rx", "tx"};

led_config base;
std::vector<std::string> led_dirs; // signal, network and activity LEDs

void make_dirs(const std::string &path)
{
	for (size_t i = 1; i <= path.size(); i++)
		if (i == path.size() || path[i] == '/')
			mkdir(path.substr(0, i).c_str(), 0755);
}

bool read_attr(const std::string &dir, const char *attr, std::string &out)
{
	std::ifstream f(dir + "/" + attr);
	if (!f)
		return false;
	std::stringstream ss;
	ss << f.rdbuf();
	out = ss.str();
	return true;
}

std::string attr(const std::string &dir, const char *name)
{
	std::string v;
	if (!read_attr(dir, name, v))
		fuzz::broken("%s/%s was not written", dir.c_str(), name);
	return v;
}

void check_slots(const led_config &cfg)
{
	for (const led_slot &s : cfg.slots) {
		if (s.path.empty())
			continue;
		std::string trigger;
		if (!read_attr(s.path, "trigger", trigger)) {
			if (s.mode != LED_OFF)
				fuzz::broken("%s is recorded in mode %d but was never written", s.path.c_str(), s.mode);
			continue;
		}
		switch (s.mode) {
		case LED_OFF:
		case LED_ON:
			if (trigger != "none\n" || attr(s.path, "brightness") != std::to_string(s.mode) + "\n")
				fuzz::broken("%s holds trigger %s, recorded on/off %d", s.path.c_str(), trigger.c_str(), s.mode);
			break;
		case LED_BLINK:
			if (trigger != "timer\n" || attr(s.path, "delay_on") != std::to_string(s.delay_on) + "\n" ||
			    attr(s.path, "delay_off") != std::to_string(s.delay_off) + "\n")
				fuzz::broken("%s holds trigger %s, recorded blinking", s.path.c_str(), trigger.c_str());
			if (s.delay_on <= 0 || s.delay_off <= 0)
				fuzz::broken("%s blinks with delays %d/%d", s.path.c_str(), s.delay_on, s.delay_off);
			break;
		default:
			fuzz::broken("%s recorded in mode %d", s.path.c_str(), s.mode);
		}
	}
}

bool netdev_name_ok(const std::string &name)
{
	if (name.empty() || name.size() > 15 || name == "." || name == "..")
		return false;
	for (unsigned char c : name)
		if (c <= ' ' || c == 0x7f || c == '/' || c == ':')
			return false;
	return true;
}

void check_activity(const led_config &cfg)
{
	for (const uci_modem &m : cfg.modems) {
		std::string trigger;
		if (!read_attr(m.activity_led, "trigger", trigger))
			continue;
		std::string device = attr(m.activity_led, "device_name");
		if (trigger != "netdev\n" || attr(m.activity_led, "rx") != "1\n" || attr(m.activity_led, "tx") != "1\n")
			fuzz::broken("%s holds trigger %s", m.activity_led.c_str(), trigger.c_str());
		if (device.empty() || device.back() != '\n' || !netdev_name_ok(device.substr(0, device.size() - 1)))
			fuzz::broken("%s bound to device \"%s\"", m.activity_led.c_str(), device.c_str());
	}
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz::quiet_stdout();
	const std::string &root = fuzz::scratch_dir("ledman");
	// The shipped bindings, their LED directories moved under the scratch
	// directory.
	std::ifstream f(LEDMAN_CONFIG_DIR "/cellular_led_vt47");
	std::stringstream ss;
	ss << f.rdbuf();
	std::vector<uci::Package> pkgs;
	std::string error;
	if (!uci::parse(ss.str(), "cellular_led_vt47", pkgs, error) || pkgs.size() != 1)
		fuzz::broken("shipped LED configuration: %s", error.c_str());
	for (uci::Section &s : pkgs[0].sections)
		for (uci::Option &o : s.options)
			if (o.name.size() > 4 && o.name.compare(o.name.size() - 4, 4, "_led") == 0) {
				o.value = root + o.value;
				make_dirs(o.value);
				led_dirs.push_back(o.value);
			}
	map_bindings(pkgs[0], base);
	build_led_table(base);
	if (base.modems.size() != 2)
		fuzz::broken("shipped LED configuration has %zu bindings", base.modems.size());
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	for (const std::string &dir : led_dirs)
		for (const char *a : ATTRS)
			unlink((dir + "/" + a).c_str());
	led_config cfg = base;

	std::string input(reinterpret_cast<const char *>(data), size);
	std::string piece;
	size_t pos = 0;
	for (;;) {
		size_t end = input.find('\x1e', pos);
		piece = input.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
		json_object *reply = json_object_new_object();
		if (!piece.empty())
			json_object_object_add(reply, "message", json_object_new_string_len(piece.data(), int(piece.size())));
		status_cb(cfg, reply);
		json_object_put(reply);
		check_slots(cfg);
		if (end == std::string::npos)
			break;
		pos = end + 1;
	}
	bind_activity_leds(cfg, piece);
	check_activity(cfg);
	check_slots(cfg);
	return 0;
}
