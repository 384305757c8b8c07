/*
 * Writes LED attributes and keeps in each slot the state last requested, so that polls that bring
 * no change cause no writes. set_onoff and set_timer first ask their change test, then pass an
 * ordered list of attributes through write_all, and last update the slot. set_netdev_trigger has
 * no slot and writes on every call.
 */
#include "leds.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Longest on/off command text that the log shows.
const size_t ONOFF_COMMAND_MAX = 254;

struct attr_write {
	const char *attr;
	std::string value;
};

// The writes in order, stopping at the first that fails.
bool write_all(const std::string &dir, const attr_write *w, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (!write_led_attr(dir, w[i].attr, w[i].value))
			return false;
	return true;
}

} // namespace

bool write_led_attr(const std::string &dir, const char *attr, const std::string &value)
{
	std::string path = dir + "/" + attr;
	std::string data = value + "\n";
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
	if (fd < 0) {
		fprintf(stderr, "Failed to open %s: %s\n", path.c_str(), strerror(errno));
		return false;
	}
	size_t off = 0;
	// Goes on after a partial write and retries after a signal. A result of zero counts as
	// failure, so the loop cannot spin without progress.
	while (off < data.size()) {
		ssize_t n = write(fd, data.data() + off, data.size() - off);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0) {
			fprintf(stderr, "Failed to write %s: %s\n", path.c_str(),
			        n < 0 ? strerror(errno) : "nothing written");
			close(fd);
			return false;
		}
		off += size_t(n);
	}
	// close can report an error that write did not, so its result counts as part of the write.
	if (close(fd) != 0) {
		fprintf(stderr, "Failed to write %s: %s\n", path.c_str(), strerror(errno));
		return false;
	}
	return true;
}

void set_netdev_trigger(const std::string &dir, const std::string &device)
{
	printf("Changing netdev led %s for device %s\n", dir.c_str(), device.c_str());
	// The trigger goes first because rx, tx and device_name exist only while the netdev trigger is
	// active.
	const attr_write w[] = {
		{"trigger", "netdev"},
		{"rx", "1"},
		{"tx", "1"},
		{"device_name", device},
	};
	write_all(dir, w, sizeof w / sizeof w[0]);
}

bool onoff_changed(const led_slot &slot, int value)
{
	// A blinking slot holds 2, which differs from both 0 and 1, so leaving the blink state is
	// always written.
	if (slot.mode == value)
		return false;
	printf("LED %s status %d changed\n", slot.path.c_str(), value);
	return true;
}

bool timer_changed(const led_slot &slot, int delay_on, int delay_off)
{
	// The delays alone are not enough: set_onoff leaves them in the slot, so going from 500/500 to
	// on and back to 500/500 must count as a change.
	if (slot.mode == LED_BLINK && slot.delay_on == delay_on && slot.delay_off == delay_off)
		return false;
	printf("LED timer %s status %d: %d changed\n", slot.path.c_str(), delay_on, delay_off);
	return true;
}

void set_onoff(led_slot &slot, int value)
{
	if (!onoff_changed(slot, value))
		return;
	char command[ONOFF_COMMAND_MAX + 1];
	// This text is only printed; the writes below do the work.
	snprintf(command, sizeof command, "echo none > %s/trigger  && echo %d > %s/brightness",
	         slot.path.c_str(), value, slot.path.c_str());
	printf("LED Command %s", command);
	const attr_write w[] = {
		{"trigger", "none"},
		{"brightness", std::to_string(value)},
	};
	write_all(slot.path, w, sizeof w / sizeof w[0]);
	slot.mode = value;
}

void set_timer(led_slot &slot, int delay_on, int delay_off)
{
	if (!timer_changed(slot, delay_on, delay_off))
		return;
	printf("Changing led %s\n", slot.path.c_str());
	// The kernel provides delay_on and delay_off once the timer trigger is set, hence the order.
	const attr_write w[] = {
		{"trigger", "timer"},
		{"delay_on", std::to_string(delay_on)},
		{"delay_off", std::to_string(delay_off)},
	};
	write_all(slot.path, w, sizeof w / sizeof w[0]);
	slot.mode = LED_BLINK;
	slot.delay_on = delay_on;
	slot.delay_off = delay_off;
}
