// The modem inventory's tables and the pure steps of modem_detect: modem
// kinds by USB id, the kinds' port maps, the inventory record and its JSON
// text, and the wan zone's network membership.
#pragma once

#include "qelm_modems.h"

#include <array>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace inventory {

using qelm_modems::MODEM_COUNT;
using qelm_modems::modem_ids;

// Position 1 (LTE1) is root-hub port 2, position 2 (LTE2) is port 1.
extern const char *const port_index[MODEM_COUNT];

extern const char *const NOT_FOUND; // "Not Found"

// "/sys/devices/platform/1e1c0000.xhci/usb1/1-<port>"
std::string usb_device_dir(const std::string &port);

// The content of an id file with leading and trailing white space removed.
std::string trim(const std::string &text);

// "EC2x", "EC200T" or "Not Found" for an "idVendor:idProduct" text.
const char *modem_kind(const std::string &id_key);

struct port_pattern {
	const char *key;     // ecm, wwan, cdc, modem, at
	const char *pattern; // file-name glob; each "%s" is the port number
};

// The port map of an "idVendor:idProduct" text, in the lookup order ecm, wwan,
// cdc, modem, at; empty for any key that is not a known modem.
const std::vector<port_pattern> &port_map(const std::string &id_key);

// The pattern with every "%s" replaced by the port number.
std::string expand_pattern(const char *pattern, const std::string &port);

// The last path component of a path.
std::string base_name(const std::string &path);

struct device_ports {
	std::string product = NOT_FOUND;
	std::vector<std::pair<std::string, std::string>> ports; // key, bare device name

	const std::string *get(const std::string &key) const;
};

using modem_table = std::array<device_ports, MODEM_COUNT>;

// The record as compact JSON on one line, without a newline.
std::string encode_modem_table(const modem_table &table);

// The options of a new interface section, in the order they are set. Empty
// when the entry lacks the device the protocol needs.
using option_list = std::vector<std::pair<std::string, std::string>>;
option_list cellular_section(const device_ports &entry);
option_list qmi_section(const device_ports &entry);

// The white-space separated words of a text.
std::vector<std::string> split_words(const std::string &text);

// The option `network` of a firewall zone as it is stored.
struct zone_network {
	bool present = false;
	bool is_list = false;
	std::vector<std::string> values; // one value for a text, the items for a list
};

// The text that the wan zone's `network` must get, or nothing when it is a
// text that already names LTE1 and LTE2 (whole words). The new text is
// "wan wan6 LTE1 LTE2" followed by every other member the zone had, in
// their order, each once.
std::optional<std::string> zone_network_rewrite(const zone_network &network);

} // namespace inventory
