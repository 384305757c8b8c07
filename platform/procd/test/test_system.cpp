// The readers behind `system` `board` and `info`.
#include "system.h"

#include <gtest/gtest.h>

namespace {

// Checks three text readers on literal input, so no result depends on the files of the machine
// running the tests. Assignments come back as a map, the processor as one string and the zone as
// seconds for a given time.
TEST(Release, ReadsTheShellAssignments)
{
	// Adjoining quoted pieces join as in a shell, so the description ends in it's with the
	// apostrophe kept.
	auto v = procd::read_assignments("DISTRIB_ID='Qelm'\n"
	                                 "DISTRIB_RELEASE=\"21.01.1\"\n"
	                                 "DISTRIB_REVISION=r11063-85e04e9f46\n"
	                                 "# DISTRIB_TARGET='commented'\n"
	                                 "DISTRIB_TARGET='ramips/mt7621'\n"
	                                 "DISTRIB_DESCRIPTION='Qelm 21.01.1 '\"it's\"\n"
	                                 "bad key=1\n"
	                                 "EMPTY=\n");
	EXPECT_EQ(v["DISTRIB_ID"], "Qelm");
	EXPECT_EQ(v["DISTRIB_RELEASE"], "21.01.1");
	EXPECT_EQ(v["DISTRIB_REVISION"], "r11063-85e04e9f46");
	EXPECT_EQ(v["DISTRIB_TARGET"], "ramips/mt7621");
	EXPECT_EQ(v["DISTRIB_DESCRIPTION"], "Qelm 21.01.1 it's");
	// Uses count because operator[] would insert the missing key.
	EXPECT_EQ(v.count("bad key"), 0u);
	EXPECT_EQ(v["EMPTY"], "");
}

TEST(Processor, TakesTheFirstKnownKey)
{
	// "system type" wins over the later "cpu model", and only the first colon separates, so "ver:1
	// eco:3" survives.
	EXPECT_EQ(procd::processor("system type\t\t: MediaTek MT7621 ver:1 eco:3\nmachine\t\t\t: VT-47\n"
	                           "cpu model\t\t: MIPS 1004Kc V2.15\n"),
	          "MediaTek MT7621 ver:1 eco:3");
	EXPECT_EQ(procd::processor("processor\t: 0\nmodel name\t: Intel(R) Xeon(R) CPU\n"), "Intel(R) Xeon(R) CPU");
	EXPECT_EQ(procd::processor("Processor\t: ARMv7 Processor rev 5 (v7l)\n"), "ARMv7 Processor rev 5 (v7l)");
	// The key must match whole, not just by its beginning.
	EXPECT_EQ(procd::processor("system typewriter: x\n"), "");
	EXPECT_EQ(procd::processor(""), "");
}

TEST(Zone, OffsetOfPosixZones)
{
	const long winter = 1736942400; // 2025-01-15 12:00 UTC
	const long summer = 1752580800; // 2025-07-15 12:00 UTC
	EXPECT_EQ(procd::zone_offset("UTC0", winter), 0);
	// POSIX offsets count west as positive, so CET-1 is +3600; summer time adds another hour,
	// giving 7200 in July.
	EXPECT_EQ(procd::zone_offset("CET-1CEST,M3.5.0,M10.5.0/3", winter), 3600);
	EXPECT_EQ(procd::zone_offset("CET-1CEST,M3.5.0,M10.5.0/3", summer), 7200);
	EXPECT_EQ(procd::zone_offset("EST5EDT,M3.2.0,M11.1.0", winter), -5 * 3600);
	EXPECT_EQ(procd::zone_offset("<+0530>-5:30", winter), 5 * 3600 + 1800);
}

} // namespace
