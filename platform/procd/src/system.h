// The bus object `system` as far as the web interface reads it:
//   board {} -> {kernel, hostname, system, model, board_name,
//                release: {distribution, version, revision, target, description}}
//   info {}  -> {localtime, uptime, load: [1, 5, 15 min], memory: {total, free,
//                shared, buffered, available, cached}, swap: {total, free}}
// `localtime` is the time in seconds shifted by the offset of the zone of
// the system settings (option timezone of the first `system` section);
// `load` holds the kernel's fixed-point figures (1.0 is 65536).
#pragma once

#include "ubus.h"

#include <map>
#include <string>
#include <vector>

namespace procd {

std::vector<ubus::Method> system_methods();

// The values of a file of shell assignments (KEY='value', KEY="value",
// KEY=value), as /etc/openwrt_release holds them.
std::map<std::string, std::string> read_assignments(const std::string &text);

// The processor of /proc/cpuinfo: "system type" (MIPS), else "model name",
// else "cpu model", else "Processor"; "" when there is none.
std::string processor(const std::string &cpuinfo);

// The offset in seconds east of UTC of a POSIX zone (TZ) text at `when`.
long zone_offset(const std::string &tz, long when);

} // namespace procd
