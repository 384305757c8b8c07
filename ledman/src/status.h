// The LED state rules: signal and network LEDs from the records of the
// `cellular` `status` reply, and the activity LEDs from the modem inventory.
#pragma once

#include "bindings.h"

#include <json-c/json.h>

#include <cstdint>
#include <string>

// Class of an access technology text: 0 none, 2 up to EDGE, 3 WCDMA family,
// 4 LTE; 2 when no row matches or the text is missing (nullptr).
int net_type_class(const char *net_type);

// The rules for one record. Missing texts are nullptr; a missing
// registration code is 0.
void update_signal_led(led_config &cfg, const char *modem_id, int64_t registration_code,
                       const char *data_connectivity, const char *net_type);
void update_network_led(led_config &cfg, const char *modem_id, int64_t registration_code,
                        const char *data_connectivity, const char *net_type);
void update_leds(led_config &cfg, const char *modem_id, int64_t registration_code,
                 const char *data_connectivity, const char *net_type);

// Handles one reply table of `cellular` `status`.
void status_cb(led_config &cfg, json_object *reply);

// A name the kernel accepts for a network device.
bool valid_netdev_name(const std::string &name);

// Puts each inventoried modem's activity LED on the netdev trigger of its
// network device: `wwan`, else the PPP device "cellular-<id>".
void bind_activity_leds(led_config &cfg, const std::string &inventory_text);

// Reads at most max bytes of a file as text (up to its first NUL). Prints
// "Error! opening file" (no line end) when it cannot be opened.
bool read_text_file(const char *path, size_t max, std::string &text);
