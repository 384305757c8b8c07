// The modem inventory file /var/qelm_modems.json, published by its writer
// (modem_detect) for its readers (cellulard, ledman): one JSON object keyed
// by modem id; each entry an object holding `product` and the bare device
// names of the ports found (`modem`, `at`, `wwan`, `cdc`, `ecm`).
#pragma once

#include <json-c/json.h>

#include <cstddef>
#include <string>

namespace qelm_modems {

extern const char *const FILE_PATH; // "/var/qelm_modems.json"

constexpr size_t MODEM_COUNT = 2;
// The modem ids by position: "LTE1" (position 1), "LTE2" (position 2).
extern const char *const modem_ids[MODEM_COUNT];

// The readers take the file in one block of this size; it stays far below.
constexpr size_t READ_MAX = 512;

// Reads at most `max` bytes of a file as text, which ends at the first NUL
// byte, if any. When the file cannot be opened, prints the readers' message
// "Error! opening file" (no line end) on standard output and returns false.
bool read_text(const char *path, size_t max, std::string &text);

// The first READ_MAX bytes of the inventory, as read_text.
bool read(std::string &text, const char *path = FILE_PATH);

// The inventory text parsed once, for looking entries up by modem id.
class Entries {
public:
	// Nothing is found when the text is not a JSON object.
	explicit Entries(const std::string &text);
	~Entries();
	Entries(const Entries &) = delete;
	Entries &operator=(const Entries &) = delete;

	// The entry of `modem_id` when it is an object (owned by this), else
	// nullptr.
	json_object *entry(const char *modem_id) const;

private:
	json_object *root_;
};

} // namespace qelm_modems
