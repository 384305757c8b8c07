// Scenario of the simulated modem: how it answers each AT command, what it
// reports unsolicited, and when it hangs up and comes back. Loaded from a JSON
// file (see README.md in this directory for the format).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace modemsim {

// One action of an answer or of an unsolicited report, run in order.
struct Step {
	enum Kind {
		WRITE,  // write `text` as it is
		DELAY,  // wait `ms` milliseconds
		SET_ECHO, // set the echo state to `flag`
		SET,    // set variable `name` to `value`
		HANGUP, // close the port; come back after `ms` (-1: never)
	};
	Kind kind = WRITE;
	std::string text;
	int ms = 0;
	bool flag = false;
	std::string name, value;
};

// Answer to the commands that `match` (case-insensitive; '*' stands for any
// run of characters, every other character is literal).
struct Rule {
	std::string match;
	int times = -1; // answers at most this often (-1: always)
	int used = 0;
	std::map<std::string, std::string> when; // variables that must hold these values
	bool echo_given = false;                 // the rule sets the echo state itself
	std::string final_result;                // "OK", "ERROR", ...; "" when silent
	std::vector<Step> steps;
};

// Unsolicited result codes: `steps` run `after_ms` after the port appears (or
// after the first command matching `after_command` since it appeared), then
// every `every_ms`; `count` times over the simulator's life (-1: without end).
struct Urc {
	std::string after_command;
	int after_ms = 0;
	int every_ms = 0;
	int count = 1;
	std::vector<Step> steps;
};

struct Scenario {
	bool echo = true;       // echo state when the port appears
	int appear_ms = 0;      // the port appears this long after start
	std::map<std::string, std::string> vars; // their values when the port appears
	Rule fallback;          // answer to commands no rule and no built-in takes
	std::vector<Rule> rules;
	std::vector<Urc> urcs;
};

// Reads a scenario file. On failure returns false with a message in `err`.
bool load_scenario(const std::string &path, Scenario &out, std::string &err);

// Case-insensitive match of a command against a pattern with '*'.
bool command_matches(const std::string &pattern, const std::string &cmd);

// Verbose-mode framing of one response line: CR LF text CR LF.
std::string frame_line(const std::string &text);

} // namespace modemsim
