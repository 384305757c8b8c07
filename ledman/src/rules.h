// The LED state rules: signal and network LEDs from the records of the
// `cellular` `status` reply.
#pragma once

#include "bindings.h"

#include <json-c/json.h>

#include <cstdint>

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
