/*
 * Turns a status reply into LED states. status_cb unpacks the JSON text inside the reply into an
 * array and hands each record to update_leds. The signal LED follows the registration code and
 * access technology, the network LED the connectivity text and, when connected, the code. Both are
 * reached through slots found by modem id, and the setters skip states already in the slot.
 */
#include "rules.h"

#include "leds.h"

#include <cstdio>
#include <cstring>

namespace {

struct net_type_row {
	const char *name;
	int cls;
};

// Searched in this order; a row matches when its name occurs anywhere.
const net_type_row net_type_table[] = {
	{"NONE", 0},
	{"CDMA1X", 2},
	{"CDMA1X AND HDR", 2},
	{"CDMA1X AND EHRPD", 2},
	{"HDR", 2},
	{"HDR-EHRPD", 2},
	{"GSM", 2},
	{"GPRS", 2},
	{"EDGE", 2},
	{"WCDMA", 3},
	{"HSDPA", 3},
	{"HSUPA", 3},
	{"HSPA+", 3},
	{"TDSCDMA", 3},
	{"TDD LTE", 4},
	{"FDD LTE", 4},
};

// Members of a record, each only when it has the type the rules need.
const char *string_member(json_object *obj, const char *key)
{
	json_object *v;
	if (!json_object_object_get_ex(obj, key, &v) || !json_object_is_type(v, json_type_string))
		return nullptr;
	// The text belongs to obj and is valid only until the record is released.
	return json_object_get_string(v);
}

int64_t int_member(json_object *obj, const char *key)
{
	json_object *v;
	// A code sent as a string counts as missing and gives 0, which turns the signal LED off.
	if (!json_object_object_get_ex(obj, key, &v) || !json_object_is_type(v, json_type_int))
		return 0;
	return json_object_get_int64(v);
}

} // namespace

int net_type_class(const char *net_type)
{
	if (!net_type)
		return 2;
	// The first matching row wins, so a text with both "GSM" and "WCDMA" gives 2. The search is
	// case-sensitive.
	for (const net_type_row &row : net_type_table)
		if (strstr(net_type, row.name))
			return row.cls;
	return 2;
}

void update_signal_led(led_config &cfg, const char *modem_id, int64_t registration_code,
                       const char *, const char *net_type)
{
	led_slot *slot = signal_led_for(cfg, modem_id);
	if (!slot)
		return;
	switch (registration_code) {
	case 0:
	case 3:
	case 4:
		set_onoff(*slot, LED_OFF);
		printf("Signal is diconnected, turning off led %s\n", slot->path.c_str());
		break;
	case 2:
		set_timer(*slot, 500, 500);
		printf("Signal is searching, blinking led %s\n", slot->path.c_str());
		break;
	case 1:
	case 5:
		// Code 1 with "HSPA+" is class 3: 5 s on, 1 s off. Class 2 shortens the on time to 2 s.
		switch (net_type_class(net_type)) {
		case 2:
			set_timer(*slot, 2000, 1000);
			break;
		case 3:
			set_timer(*slot, 5000, 1000);
			break;
		default: // 0 and 4
			printf("Signal LED turning on%s\n", slot->path.c_str());
			set_onoff(*slot, LED_ON);
			break;
		}
		break;
	// An unlisted code leaves the LED as it was.
	default:
		break;
	}
}

void update_network_led(led_config &cfg, const char *modem_id, int64_t registration_code,
                        const char *data_connectivity, const char *)
{
	// A text with neither "disconnected" nor "connected" changes nothing below, whereas a missing
	// text turns the LED off.
	led_slot *slot = network_led_for(cfg, modem_id);
	if (!slot)
		return;
	// "disconnected" first: it contains "connected".
	if (!data_connectivity || strstr(data_connectivity, "disconnected"))
		set_onoff(*slot, LED_OFF);
	else if (strstr(data_connectivity, "connected")) {
		// Code 5 blinks 2 s on, 1 s off; every other code gives a steady light.
		if (registration_code == 5)
			set_timer(*slot, 2000, 1000);
		else
			set_onoff(*slot, LED_ON);
	}
}

void update_leds(led_config &cfg, const char *modem_id, int64_t registration_code,
                 const char *data_connectivity, const char *net_type)
{
	update_signal_led(cfg, modem_id, registration_code, data_connectivity, net_type);
	update_network_led(cfg, modem_id, registration_code, data_connectivity, net_type);
}

void status_cb(led_config &cfg, json_object *reply)
{
	const char *message = reply && json_object_is_type(reply, json_type_object)
	                              ? string_member(reply, "message") : nullptr;
	if (!message) {
		printf("No data received\n");
		return;
	}
	printf("Callback received:< %s >\n", message);
	// The message is itself JSON text, so it needs a second parse, and the result is owned here.
	json_object *records = json_tokener_parse(message);
	if (!records) {
		printf("Unable to parse response correctly\n");
		return;
	}
	if (json_object_is_type(records, json_type_array)) {
		size_t n = json_object_array_length(records);
		for (size_t i = 0; i < n; i++) {
			json_object *rec = json_object_array_get_idx(records, i);
			if (!json_object_is_type(rec, json_type_object))
				continue;
			// A record without a device text passes nullptr, finds no binding and changes no LED.
			update_leds(cfg, string_member(rec, "device"), int_member(rec, "registration_code"),
			            string_member(rec, "data_connectivity"), string_member(rec, "net_type"));
		}
	}
	// Released only after the loop, since the texts passed to update_leds live in these records.
	json_object_put(records);
}
