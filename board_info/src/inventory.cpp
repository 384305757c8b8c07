/*
 * Maps a USB id to a modem kind and to the glob patterns of its ports, and builds the texts that
 * follow from a lookup: the JSON record, the options of an interface section and the network
 * members of a firewall zone. The constant tables drive the first half; device_ports carries the
 * found names to encode_modem_table and the section functions. Nothing here touches files or
 * settings: results go back to the caller as values.
 */
#include "inventory.h"

#include <json-c/json.h>

#include <algorithm>

namespace inventory {

const char *const port_index[MODEM_COUNT] = {"2", "1"};
const char *const NOT_FOUND = "Not Found";

// Joined with the literal after it at compile time. The port goes in twice, for the device
// directory and for the interface below it: port 2 with ":1.3/ttyUSB*" gives
// "1-2/1-2:1.3/ttyUSB*".
#define USB_ROOT "/sys/devices/platform/1e1c0000.xhci/usb1/1-%s/1-%s"

namespace {

struct modem_type {
	const char *id_key;
	const char *kind;
};

const modem_type table_modem_type[] = {
	{"2c7c:0125", "EC2x"},
	{"2c7c:6026", "EC200T"},
};

const std::vector<port_pattern> ec2x_map = {
	{"wwan", USB_ROOT ":1.4/net/wwan*"},
	{"cdc", USB_ROOT ":1.4/usbmisc/cdc-wdm*"},
	{"modem", USB_ROOT ":1.2/ttyUSB*"},
	{"at", USB_ROOT ":1.3/ttyUSB*"},
};

const std::vector<port_pattern> ec200t_map = {
	{"ecm", USB_ROOT ":1.0/net/usb*"},
	{"modem", USB_ROOT ":1.3/ttyUSB*"},
	{"at", USB_ROOT ":1.4/ttyUSB*"},
};

// A named empty map lets port_map return a reference for unknown ids too.
const std::vector<port_pattern> default_map;

struct modem_ports {
	const char *id_key;
	const std::vector<port_pattern> *map;
};

// Uses the same id keys as table_modem_type. An id added only there would have a kind but no
// ports.
const modem_ports table_modem_ports[] = {
	{"2c7c:0125", &ec2x_map},
	{"2c7c:6026", &ec200t_map},
};

bool is_space(char c)
{
	// Plain comparisons accept a char of negative value, which isspace does not.
	return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

void add_string(json_object *obj, const std::string &key, const std::string &value)
{
	json_object_object_add(obj, key.c_str(),
	                       json_object_new_string_len(value.data(), static_cast<int>(value.size())));
}

} // namespace

std::string usb_device_dir(const std::string &port)
{
	return "/sys/devices/platform/1e1c0000.xhci/usb1/1-" + port;
}

std::string trim(const std::string &text)
{
	size_t begin = 0, end = text.size();
	while (begin < end && is_space(text[begin]))
		begin++;
	// For text that is all white space, begin has already reached end, so the result is empty.
	while (end > begin && is_space(text[end - 1]))
		end--;
	return text.substr(begin, end - begin);
}

const char *modem_kind(const std::string &id_key)
{
	for (const modem_type &t : table_modem_type)
		if (id_key == t.id_key)
			return t.kind;
	return NOT_FOUND;
}

const std::vector<port_pattern> &port_map(const std::string &id_key)
{
	for (const modem_ports &p : table_modem_ports)
		if (id_key == p.id_key)
			return *p.map;
	return default_map;
}

std::string expand_pattern(const char *pattern, const std::string &port)
{
	std::string out;
	for (const char *p = pattern; *p; p++) {
		// At the last character p[1] is the closing NUL, so the look-ahead stays inside the
		// string. A lone % is copied as it is, and the inserted port is not scanned again.
		if (p[0] == '%' && p[1] == 's') {
			out += port;
			p++;
		} else {
			out.push_back(*p);
		}
	}
	return out;
}

std::string base_name(const std::string &path)
{
	std::string::size_type slash = path.rfind('/');
	return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Returns the first match as a pointer into ports, valid only until that vector changes or goes
// away.
const std::string *device_ports::get(const std::string &key) const
{
	for (const auto &p : ports)
		if (p.first == key)
			return &p.second;
	return nullptr;
}

std::string encode_modem_table(const modem_table &table)
{
	json_object *root = json_object_new_object();
	for (size_t i = 0; i < MODEM_COUNT; i++) {
		json_object *entry = json_object_new_object();
		add_string(entry, "product", table[i].product);
		for (const auto &p : table[i].ports)
			add_string(entry, p.first, p.second);
		// The root takes over the entry, so the single json_object_put below frees the whole tree.
		json_object_object_add(root, modem_ids[i], entry);
	}
	std::string text = json_object_to_json_string_ext(root, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
	json_object_put(root);
	return text;
}

option_list cellular_section(const device_ports &entry)
{
	const std::string *modem = entry.get("modem");
	if (!modem)
		return {};
	return {
		{"proto", "cellular"},
		{"pdptype", "IP"},
		{"ipv6", "auto"},
		{"roaming", "2"},
		{"device", "/dev/" + *modem},
	};
}

option_list qmi_section(const device_ports &entry)
{
	const std::string *cdc = entry.get("cdc");
	if (!cdc)
		return {};
	option_list options = {{"proto", "qmi"}};
	// Only cdc is required; without wwan the section simply has no ifname.
	if (const std::string *wwan = entry.get("wwan"))
		options.emplace_back("ifname", *wwan);
	options.emplace_back("device", "/dev/" + *cdc);
	return options;
}

std::vector<std::string> split_words(const std::string &text)
{
	std::vector<std::string> words;
	size_t i = 0;
	while (i < text.size()) {
		while (i < text.size() && is_space(text[i]))
			i++;
		size_t start = i;
		while (i < text.size() && !is_space(text[i]))
			i++;
		// Trailing white space leaves i equal to start, so no empty word is added.
		if (i > start)
			words.push_back(text.substr(start, i - start));
	}
	return words;
}

std::optional<std::string> zone_network_rewrite(const zone_network &network)
{
	std::vector<std::string> members;
	// Items of a list are split as well, since one item may hold several words.
	for (const std::string &value : network.values)
		for (std::string &word : split_words(value))
			members.push_back(std::move(word));

	auto holds = [&](const char *name) { return std::find(members.begin(), members.end(), name) != members.end(); };
	// A list is rewritten as text even when it names both modems.
	if (network.present && !network.is_list && holds(modem_ids[0]) && holds(modem_ids[1]))
		return std::nullopt;

	// The fixed names come first and also serve as the duplicate check: "lan wan LTE1 lan" becomes
	// "wan wan6 LTE1 LTE2 lan".
	std::vector<std::string> result = {"wan", "wan6", modem_ids[0], modem_ids[1]};
	for (const std::string &m : members)
		if (std::find(result.begin(), result.end(), m) == result.end())
			result.push_back(m);

	std::string text;
	for (const std::string &m : result) {
		if (!text.empty())
			text.push_back(' ');
		text += m;
	}
	return text;
}

} // namespace inventory
