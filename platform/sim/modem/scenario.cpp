// Loading of scenario files for the simulated modem.
#include "scenario.h"

#include <json-c/json.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

namespace modemsim {

namespace {

// Turns JSON values into scenario structures. Methods return false on failure and callers pass
// that straight up, so one bad value ends the load. The where argument carries the place in the
// file, such as commands[2].lines[0], into the message.
struct Parser {
	std::string err;

	bool fail(const std::string &where, const std::string &what)
	{
		// The first message wins, as it names the innermost place; the false result lets callers
		// report and return in one statement.
		if (err.empty())
			err = where + ": " + what;
		return false;
	}

	bool check_keys(json_object *obj, const std::string &where, const std::set<std::string> &allowed)
	{
		json_object_object_foreach(obj, key, val) {
			(void)val;
			// Unknown keys are errors, so a misspelt key is reported instead of being ignored.
			if (!allowed.count(key))
				return fail(where, std::string("unknown key \"") + key + "\"");
		}
		return true;
	}

	// A missing key is success and leaves out untouched, so the caller's preset value acts as the
	// default.
	bool get_int(json_object *obj, const char *key, const std::string &where, int &out)
	{
		json_object *v;
		if (!json_object_object_get_ex(obj, key, &v))
			return true;
		if (!json_object_is_type(v, json_type_int))
			return fail(where, std::string("\"") + key + "\" must be an integer");
		int64_t n = json_object_get_int64(v);
		// Accepts -1 to 86400000, a day in milliseconds, which fits an int. -1 is let through for
		// keys where it means no limit or no return; callers that need a time reject it
		// themselves.
		if (n < -1 || n > 24 * 3600 * 1000)
			return fail(where, std::string("\"") + key + "\" out of range");
		out = (int)n;
		return true;
	}

	bool get_string(json_object *v, const std::string &where, std::string &out)
	{
		if (!json_object_is_type(v, json_type_string))
			return fail(where, "expected a string");
		out.assign(json_object_get_string(v), json_object_get_string_len(v));
		return true;
	}

	bool get_strings(json_object *v, const std::string &where, std::vector<std::string> &out)
	{
		if (!json_object_is_type(v, json_type_array))
			return fail(where, "expected an array of strings");
		for (size_t i = 0; i < json_object_array_length(v); i++) {
			std::string s;
			if (!get_string(json_object_array_get_idx(v, i), where + "[" + std::to_string(i) + "]", s))
				return false;
			out.push_back(s);
		}
		return true;
	}

	bool get_vars(json_object *v, const std::string &where, std::map<std::string, std::string> &out)
	{
		if (!json_object_is_type(v, json_type_object))
			return fail(where, "expected an object of strings");
		json_object_object_foreach(v, key, val) {
			std::string s;
			if (!get_string(val, where + "." + key, s))
				return false;
			out[key] = s;
		}
		return true;
	}

	// "set": a SET step for each variable (in the order of their names).
	bool add_set_steps(json_object *v, const std::string &where, std::vector<Step> &out)
	{
		// All values are checked before the first step is added.
		std::map<std::string, std::string> vars;
		if (!get_vars(v, where + ".set", vars))
			return false;
		for (auto &kv : vars) {
			Step s;
			s.kind = Step::SET;
			s.name = kv.first;
			s.value = kv.second;
			out.push_back(s);
		}
		return true;
	}

	// "echo": a SET_ECHO step.
	bool add_echo_step(json_object *v, const std::string &where, std::vector<Step> &out)
	{
		if (!json_object_is_type(v, json_type_boolean))
			return fail(where, "\"echo\" must be true or false");
		Step s;
		s.kind = Step::SET_ECHO;
		s.flag = json_object_get_boolean(v);
		out.push_back(s);
		return true;
	}

	// One step object: exactly one action.
	bool parse_step(json_object *obj, const std::string &where, std::vector<Step> &out)
	{
		if (!json_object_is_type(obj, json_type_object))
			return fail(where, "a step must be an object");
		if (!check_keys(obj, where, {"write", "line", "lines", "final", "delay_ms", "echo", "set",
		                             "hangup", "reappear_ms"}))
			return false;
		// Counts the action keys present; reappear_ms is not one, since it only qualifies hangup.
		// Steps are added before the count is checked, which does no harm because a failed load
		// discards the whole scenario.
		int actions = 0;
		json_object *v;
		Step st;
		if (json_object_object_get_ex(obj, "write", &v)) {
			actions++;
			// "write" sends its text exactly as given, whereas "line", "final" and "lines" get CR
			// LF around each line.
			st.kind = Step::WRITE;
			if (!get_string(v, where + ".write", st.text))
				return false;
			out.push_back(st);
		}
		for (const char *key : {"line", "final"}) {
			if (!json_object_object_get_ex(obj, key, &v))
				continue;
			actions++;
			std::string s;
			if (!get_string(v, where + "." + key, s))
				return false;
			st.kind = Step::WRITE;
			st.text = frame_line(s);
			out.push_back(st);
		}
		if (json_object_object_get_ex(obj, "lines", &v)) {
			actions++;
			std::vector<std::string> lines;
			if (!get_strings(v, where + ".lines", lines))
				return false;
			// All lines go into one write step, so no delay or other step can come between them.
			st.kind = Step::WRITE;
			st.text.clear();
			for (auto &l : lines)
				st.text += frame_line(l);
			out.push_back(st);
		}
		if (json_object_object_get_ex(obj, "delay_ms", &v)) {
			actions++;
			st.kind = Step::DELAY;
			st.ms = 0;
			if (!get_int(obj, "delay_ms", where, st.ms))
				return false;
			// get_int() lets -1 through, which has no meaning as a delay.
			if (st.ms < 0)
				return fail(where, "\"delay_ms\" must not be negative");
			out.push_back(st);
		}
		if (json_object_object_get_ex(obj, "echo", &v)) {
			actions++;
			if (!add_echo_step(v, where, out))
				return false;
		}
		if (json_object_object_get_ex(obj, "set", &v)) {
			actions++;
			if (!add_set_steps(v, where, out))
				return false;
		}
		if (json_object_object_get_ex(obj, "hangup", &v)) {
			actions++;
			if (!json_object_is_type(v, json_type_boolean) || !json_object_get_boolean(v))
				return fail(where, "\"hangup\" must be true");
			st.kind = Step::HANGUP;
			// Without reappear_ms the port stays gone after the hang-up.
			st.ms = -1;
			if (!get_int(obj, "reappear_ms", where, st.ms))
				return false;
			out.push_back(st);
		} else if (json_object_object_get_ex(obj, "reappear_ms", &v)) {
			return fail(where, "\"reappear_ms\" belongs to a \"hangup\" step");
		}
		// Rejects an empty object as well as one with two actions, whose order would be unclear
		// because object keys are looked up by name.
		if (actions != 1)
			return fail(where, "a step holds exactly one action");
		return true;
	}

	// Appends to out, so steps already collected stay in front.
	bool parse_steps(json_object *v, const std::string &where, std::vector<Step> &out)
	{
		if (!json_object_is_type(v, json_type_array))
			return fail(where, "expected an array of steps");
		for (size_t i = 0; i < json_object_array_length(v); i++)
			if (!parse_step(json_object_array_get_idx(v, i), where + "[" + std::to_string(i) + "]", out))
				return false;
		return true;
	}

	// The answer keys shared by rules and the default answer.
	bool parse_answer(json_object *obj, const std::string &where, Rule &r)
	{
		// Builds r.steps in playing order: variable and echo changes, then either the given steps
		// or the delay and text, and last the "then" steps. Changes from "set" are thus in force
		// before the text goes out.
		json_object *v;
		if (json_object_object_get_ex(obj, "when", &v) && !get_vars(v, where + ".when", r.when))
			return false;
		if (json_object_object_get_ex(obj, "set", &v) && !add_set_steps(v, where, r.steps))
			return false;
		if (json_object_object_get_ex(obj, "echo", &v)) {
			if (!add_echo_step(v, where, r.steps))
				return false;
			// Tells start_command() not to add its own echo switch for ATE commands.
			r.echo_given = true;
		}
		if (json_object_object_get_ex(obj, "steps", &v)) {
			// These keys describe a generated answer and would have no effect beside explicit
			// steps, so the mix is refused.
			for (const char *k : {"lines", "final", "delay_ms", "split_at", "split_delay_ms"})
				if (json_object_object_get_ex(obj, k, nullptr))
					return fail(where, std::string("\"steps\" and \"") + k + "\" exclude each other");
			if (!parse_steps(v, where + ".steps", r.steps))
				return false;
			// With explicit steps the outcome is not known, so an ATE rule written this way gets
			// no automatic echo switch; it needs an echo key or step.
			r.final_result.clear();
		} else {
			// Defaults: no delay before the answer, 100 ms between its parts.
			int delay = 0, split_delay = 100;
			if (!get_int(obj, "delay_ms", where, delay) || !get_int(obj, "split_delay_ms", where, split_delay))
				return false;
			if (delay < 0 || split_delay < 0)
				return fail(where, "delays must not be negative");
			std::string text;
			if (json_object_object_get_ex(obj, "lines", &v)) {
				std::vector<std::string> lines;
				if (!get_strings(v, where + ".lines", lines))
					return false;
				for (auto &l : lines)
					text += frame_line(l);
			}
			// A missing "final" means OK, while null means no result line at all, which lets a
			// rule leave the client waiting.
			r.final_result = "OK";
			if (json_object_object_get_ex(obj, "final", &v)) {
				if (json_object_is_type(v, json_type_null))
					r.final_result.clear();
				else if (!get_string(v, where + ".final", r.final_result))
					return false;
			}
			if (!r.final_result.empty())
				text += frame_line(r.final_result);
			std::vector<size_t> cuts;
			if (json_object_object_get_ex(obj, "split_at", &v)) {
				if (!json_object_is_type(v, json_type_array))
					return fail(where, "\"split_at\" must be an array of byte offsets");
				size_t last = 0;
				for (size_t i = 0; i < json_object_array_length(v); i++) {
					json_object *c = json_object_array_get_idx(v, i);
					if (!json_object_is_type(c, json_type_int))
						return fail(where, "\"split_at\" must be an array of byte offsets");
					int64_t n = json_object_get_int64(c);
					// Offsets count bytes of the complete text, framing included, and must rise
					// strictly within it. Line "A" with OK makes 5 + 6 = 11 bytes, so 1 to 10 are
					// valid; split_at [7] sends the first 7 bytes and then "OK" with its CR LF.
					if (n <= (int64_t)last || n >= (int64_t)text.size())
						return fail(where, "\"split_at\" offsets must rise inside the answer");
					last = (size_t)n;
					cuts.push_back(last);
				}
			}
			if (delay > 0) {
				Step s;
				s.kind = Step::DELAY;
				s.ms = delay;
				r.steps.push_back(s);
			}
			size_t from = 0;
			// The end of the text serves as the last cut, so n offsets give n + 1 parts.
			cuts.push_back(text.size());
			for (size_t i = 0; i < cuts.size(); i++) {
				// False only when there is no text, as with a null final and no lines; the answer
				// then has no write step.
				if (cuts[i] > from) {
					Step s;
					s.kind = Step::WRITE;
					s.text = text.substr(from, cuts[i] - from);
					r.steps.push_back(s);
				}
				// Pauses go between parts, not after the last one.
				if (i + 1 < cuts.size() && split_delay > 0) {
					Step s;
					s.kind = Step::DELAY;
					s.ms = split_delay;
					r.steps.push_back(s);
				}
				from = cuts[i];
			}
		}
		if (json_object_object_get_ex(obj, "then", &v) && !parse_steps(v, where + ".then", r.steps))
			return false;
		return true;
	}

	// Reads a command rule, or the default answer when is_default is set. The default takes no
	// "match" or "times", as it applies whenever no rule does.
	bool parse_rule(json_object *obj, const std::string &where, Rule &r, bool is_default)
	{
		if (!json_object_is_type(obj, json_type_object))
			return fail(where, "expected an object");
		std::set<std::string> keys = {"when", "set", "echo", "steps", "lines", "final", "delay_ms",
		                              "split_at", "split_delay_ms", "then"};
		if (!is_default) {
			keys.insert("match");
			keys.insert("times");
		}
		if (!check_keys(obj, where, keys))
			return false;
		if (!is_default) {
			json_object *v;
			if (!json_object_object_get_ex(obj, "match", &v))
				return fail(where, "a command needs \"match\"");
			if (!get_string(v, where + ".match", r.match))
				return false;
			if (!get_int(obj, "times", where, r.times))
				return false;
		}
		return parse_answer(obj, where, r);
	}

	bool parse_urc(json_object *obj, const std::string &where, Urc &u)
	{
		if (!json_object_is_type(obj, json_type_object))
			return fail(where, "expected an object");
		if (!check_keys(obj, where, {"after_command", "after_ms", "every_ms", "count", "line", "lines", "steps"}))
			return false;
		json_object *v;
		if (json_object_object_get_ex(obj, "after_command", &v) && !get_string(v, where + ".after_command", u.after_command))
			return false;
		if (!get_int(obj, "after_ms", where, u.after_ms) || !get_int(obj, "every_ms", where, u.every_ms))
			return false;
		// Set after every_ms is read, because it depends on it: a repeating report has no limit by
		// default, a single one fires once. An explicit count overrides this, and 0 keeps the
		// report from firing.
		u.count = u.every_ms > 0 ? -1 : 1;
		if (!get_int(obj, "count", where, u.count))
			return false;
		if (u.after_ms < 0 || u.every_ms < 0)
			return fail(where, "times must not be negative");
		int kinds = 0;
		if (json_object_object_get_ex(obj, "line", &v)) {
			kinds++;
			Step s;
			if (!get_string(v, where + ".line", s.text))
				return false;
			s.text = frame_line(s.text);
			u.steps.push_back(s);
		}
		if (json_object_object_get_ex(obj, "lines", &v)) {
			kinds++;
			std::vector<std::string> lines;
			if (!get_strings(v, where + ".lines", lines))
				return false;
			Step s;
			// The lines are joined into one step and so go out together.
			for (auto &l : lines)
				s.text += frame_line(l);
			u.steps.push_back(s);
		}
		if (json_object_object_get_ex(obj, "steps", &v)) {
			kinds++;
			if (!parse_steps(v, where + ".steps", u.steps))
				return false;
		}
		// Exactly one source of text is required; none or several are refused.
		if (kinds != 1)
			return fail(where, "an unsolicited report needs one of \"line\", \"lines\", \"steps\"");
		return true;
	}
};

} // namespace

// Frames text as a modem does in verbose mode: "OK" becomes 6 bytes, and two lines in a row have
// CR LF twice between them.
std::string frame_line(const std::string &text)
{
	return "\r\n" + text + "\r\n";
}

// Compares the whole command, ignoring case; '*' stands for any run of characters, including none.
bool command_matches(const std::string &pattern, const std::string &cmd)
{
	// Iterative '*' matching with backtracking to the last star.
	size_t p = 0, c = 0, star = std::string::npos, mark = 0;
	while (c < cmd.size()) {
		if (p < pattern.size() && pattern[p] == '*') {
			star = p++;
			mark = c;
		} else if (p < pattern.size() &&
		           std::toupper((unsigned char)pattern[p]) == std::toupper((unsigned char)cmd[c])) {
			p++;
			c++;
		} else if (star != std::string::npos) {
			p = star + 1;
			c = ++mark;
		} else {
			return false;
		}
	}
	// Stars left over match nothing, so "ATE*" accepts "ATE".
	while (p < pattern.size() && pattern[p] == '*')
		p++;
	return p == pattern.size();
}

// Reads the file, parses it and checks it in full. out is written only on success, which is what
// lets a running simulator keep its scenario when a reload fails.
bool load_scenario(const std::string &path, Scenario &out, std::string &err)
{
	FILE *f = fopen(path.c_str(), "r");
	if (!f) {
		err = path + ": " + strerror(errno);
		return false;
	}
	std::string text;
	char buf[4096];
	size_t n;
	while ((n = fread(buf, 1, sizeof buf, f)) > 0)
		text.append(buf, n);
	fclose(f);
	enum json_tokener_error jerr = json_tokener_success;
	json_object *root = json_tokener_parse_verbose(text.c_str(), &jerr);
	if (!root) {
		// The parser's "continue" state means the text ended inside a value, so it gets a clearer
		// message than the library's own.
		err = path + ": not valid JSON (" +
		      (jerr == json_tokener_continue ? "unexpected end of the text" : json_tokener_error_desc(jerr)) + ")";
		return false;
	}
	Parser p;
	Scenario sc;
	// Without a "default" key, AT commands no rule matches are answered with ERROR.
	sc.fallback.final_result = "ERROR";
	sc.fallback.steps.push_back(Step{Step::WRITE, frame_line("ERROR"), 0, false, {}, {}});
	bool ok = true;
	if (!json_object_is_type(root, json_type_object)) {
		ok = p.fail(path, "the scenario must be a JSON object");
	} else if (p.check_keys(root, path, {"echo", "appear_ms", "vars", "default", "commands", "urcs"})) {
		json_object *v;
		if (json_object_object_get_ex(root, "echo", &v)) {
			if (json_object_is_type(v, json_type_boolean))
				sc.echo = json_object_get_boolean(v);
			else
				ok = p.fail(path, "\"echo\" must be true or false");
		}
		ok = ok && p.get_int(root, "appear_ms", path, sc.appear_ms);
		if (ok && sc.appear_ms < 0)
			ok = p.fail(path, "\"appear_ms\" must not be negative");
		if (ok && json_object_object_get_ex(root, "vars", &v))
			ok = p.get_vars(v, "vars", sc.vars);
		if (ok && json_object_object_get_ex(root, "default", &v)) {
			// Cleared first, because parse_rule() appends steps and the built-in ERROR would
			// otherwise be sent ahead of the file's own answer.
			sc.fallback = Rule();
			ok = p.parse_rule(v, "default", sc.fallback, true);
		}
		if (ok && json_object_object_get_ex(root, "commands", &v)) {
			if (!json_object_is_type(v, json_type_array)) {
				ok = p.fail("commands", "expected an array");
			} else {
				for (size_t i = 0; ok && i < json_object_array_length(v); i++) {
					Rule r;
					ok = p.parse_rule(json_object_array_get_idx(v, i), "commands[" + std::to_string(i) + "]", r, false);
					// File order is kept, and it is also the priority: start_command() takes the
					// first rule that fits, so specific patterns belong before general ones.
					sc.rules.push_back(r);
				}
			}
		}
		if (ok && json_object_object_get_ex(root, "urcs", &v)) {
			if (!json_object_is_type(v, json_type_array)) {
				ok = p.fail("urcs", "expected an array");
			} else {
				for (size_t i = 0; ok && i < json_object_array_length(v); i++) {
					Urc u;
					ok = p.parse_urc(json_object_array_get_idx(v, i), "urcs[" + std::to_string(i) + "]", u);
					sc.urcs.push_back(u);
				}
			}
		}
	} else {
		ok = false;
	}
	// Releases the whole tree, including the borrowed pointers held in v; the strings were copied
	// into sc before this.
	json_object_put(root);
	if (!ok || !p.err.empty()) {
		err = p.err.empty() ? path + ": invalid scenario" : p.err;
		return false;
	}
	out = sc;
	return true;
}

} // namespace modemsim
