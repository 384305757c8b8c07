// Writing the LED class attributes: one value and a line end per file,
// each file opened for writing, created or truncated; a sequence stops at
// its first failure. The texts of the log name the writes as the commands
// that a shell would run for them.
#pragma once

#include "bindings.h"

#include <string>

// Writes "value\n" to dir/attr. A failure is reported on standard error.
bool write_led_attr(const std::string &dir, const char *attr, const std::string &value);

// Puts the LED on the netdev trigger of `device`, blinking on received and
// sent traffic: trigger, rx, tx, device_name, in this order.
void set_netdev_trigger(const std::string &dir, const std::string &device);

// Change tests; each prints its "changed" line when the LED is to be written.
bool onoff_changed(const led_slot &slot, int value);
bool timer_changed(const led_slot &slot, int delay_on, int delay_off);

// Trigger none and brightness `value` (0 or 1), when it differs from the slot.
void set_onoff(led_slot &slot, int value);
// Trigger timer with the delays in milliseconds, when they differ from the slot.
void set_timer(led_slot &slot, int delay_on, int delay_off);
