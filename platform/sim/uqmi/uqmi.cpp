// Stand-in for the QMI client uqmi: it records its arguments and answers
// from a table instead of talking to a modem.
//
// A call's command is its first long option that is not one of the
// modifiers below (--get-pin-status, --start-network, ...). The answer is
// looked up by that command in /etc/uqmi-answers.json, a JSON object
//   {"--get-pin-status": ANSWER | [ANSWER, ...], ...}
// where ANSWER is {"output": TEXT, "status": N}; with a list, the n-th call
// of the command gets the n-th answer and later calls the last one. Commands
// the file does not name get the built-in answers of a healthy modem that is
// registered and starts data calls. The control device (-d) must exist.
//
// Every call is recorded, one JSON object a line, in /tmp/uqmi.log (0600):
// {"command": C, "args": [...]}.
#include <json-c/json.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const char *const RECORD = "/tmp/uqmi.log";
const char *const ANSWERS = "/etc/uqmi-answers.json";

// Options that only qualify the command of a call; those marked take a value.
const std::map<std::string, bool> MODIFIERS = {
	{"--single", false}, {"--device", true}, {"--set-client-id", true}, {"--keep-client-id", true},
	{"--apn", true}, {"--auth-type", true}, {"--username", true}, {"--password", true},
	{"--ip-family", true}, {"--profile", true}, {"--autoconnect", false}, {"--mcc", true},
	{"--mnc", true}, {"--timeout", true},
};

struct Answer {
	std::string output;
	int status = 0;
};

const std::map<std::string, Answer> BUILT_IN = {
	{"--get-pin-status", {"{\"pin1_status\":\"disabled\",\"pin1_verify_tries\":3,\"pin1_unblock_tries\":10}", 0}},
	{"--verify-pin1", {"", 0}},
	{"--get-serving-system", {"{\"registration\":\"registered\",\"plmn_mcc\":228,\"plmn_mnc\":1,\"plmn_description\":\"Qelm Mobile\",\"roaming\":false}", 0}},
	{"--set-plmn", {"", 0}},
	{"--wda-set-data-format", {"\"raw-ip\"", 0}},
	{"--set-data-format", {"\"raw-ip\"", 0}},
	{"--set-network-modes", {"", 0}},
	{"--get-client-id", {"5", 0}},
	{"--release-client-id", {"", 0}},
	{"--start-network", {"1234567", 0}},
	{"--stop-network", {"", 0}},
	{"--get-data-status", {"\"connected\"", 0}},
	{"--get-current-settings", {"{\"ipv4\":{\"ip\":\"192.0.2.20\",\"dns1\":\"198.51.100.1\",\"gateway\":\"192.0.2.1\",\"subnet\":\"255.255.255.0\"}}", 0}},
};

std::string quote(const std::string &s)
{
	json_object *j = json_object_new_string_len(s.data(), int(s.size()));
	std::string out = json_object_to_json_string_ext(j, JSON_C_TO_STRING_PLAIN | JSON_C_TO_STRING_NOSLASHESCAPE);
	json_object_put(j);
	return out;
}

// How often the command was called before, from the record.
int calls_before(const std::string &command)
{
	std::ifstream f(RECORD);
	std::string line, want = "\"command\":" + quote(command) + ",";
	int n = 0;
	while (std::getline(f, line))
		if (line.find(want) != std::string::npos)
			n++;
	return n;
}

bool table_answer(const std::string &command, int nth, Answer &out)
{
	json_object *root = json_object_from_file(ANSWERS);
	if (!root)
		return false;
	bool found = false;
	json_object *v;
	if (json_object_is_type(root, json_type_object) && json_object_object_get_ex(root, command.c_str(), &v)) {
		if (json_object_is_type(v, json_type_array) && json_object_array_length(v) > 0) {
			size_t n = json_object_array_length(v);
			v = json_object_array_get_idx(v, size_t(nth) < n ? size_t(nth) : n - 1);
		}
		json_object *o;
		if (json_object_is_type(v, json_type_object)) {
			found = true;
			if (json_object_object_get_ex(v, "output", &o))
				out.output = json_object_get_string(o);
			if (json_object_object_get_ex(v, "status", &o))
				out.status = json_object_get_int(o);
		}
	}
	json_object_put(root);
	return found;
}

} // namespace

int main(int argc, char **argv)
{
	std::vector<std::string> args(argv + 1, argv + argc);
	std::string command, device;
	for (size_t i = 0; i < args.size(); i++) {
		const std::string &a = args[i];
		std::string name = a == "-s" ? "--single" : a == "-d" ? "--device" : a;
		auto m = MODIFIERS.find(name);
		if (m != MODIFIERS.end()) {
			if (m->second && i + 1 < args.size()) {
				if (name == "--device")
					device = args[i + 1];
				i++;
			}
			continue;
		}
		if (command.empty() && a.compare(0, 2, "--") == 0)
			command = a;
	}
	int nth = calls_before(command);
	std::string line = "{\"command\":" + quote(command) + ",\"args\":[";
	for (size_t i = 0; i < args.size(); i++)
		line += (i ? "," : "") + quote(args[i]);
	line += "]}\n";
	int fd = open(RECORD, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
	if (fd >= 0) {
		if (write(fd, line.data(), line.size()) < 0) {
		}
		close(fd);
	}
	struct stat st;
	if (device.empty() || stat(device.c_str(), &st) != 0) {
		fprintf(stderr, "Failed to open device\n");
		return 2;
	}
	if (command.empty()) {
		fprintf(stderr, "No command given\n");
		return 1;
	}
	Answer ans;
	if (!table_answer(command, nth, ans)) {
		auto b = BUILT_IN.find(command);
		if (b != BUILT_IN.end())
			ans = b->second;
	}
	if (!ans.output.empty())
		printf("%s\n", ans.output.c_str());
	return ans.status;
}
