// The cellular status daemon's reply parsing, against a modem played on a
// real pseudo-terminal. One polling cycle of a modem whose answers come from
// the input: the daemon must ask its nine commands in order whatever the
// answers hold, end each exchange when its answer ends rather than by its
// time-out, keep each record field within what its parser can set, and
// serve a status reply that reads back as JSON holding the record.
//
// Input: the answers to the nine commands (the port's set-up ATE0 and
// AT+CREG=2, then the seven questions), each ended by a 0x1E byte. The
// modem sends each with "\r\nOK\r\n" after it, so that every exchange ends
// without waiting out its time-out; whatever follows the end of an answer
// is the rest that the daemon throws away before its next command.
#include "at_channel.h"
#include "fuzz_json.h"
#include "fuzz_util.h"
#include "monotonic.h"
#include "status.h"
#include "update.h"

#include <json-c/json.h>

#include <poll.h>
#include <pty.h>
#include <termios.h>

#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

const char *const COMMANDS[] = {"ATE0",     "AT+CREG=2", "AT+CPIN?",  "AT+GSN",    "AT+CSQ",
                                "AT+CREG?", "AT+COPS?",  "AT+CGATT?", "AT+QNWINFO"};
const size_t COMMAND_COUNT = std::size(COMMANDS);
const size_t ANSWER_MAX = 2048; // keeps each answer within the terminal's buffer

int master = -1, hold = -1;
std::string port;
int stop_pipe[2];

// The modem: answers each command line with the next answer until told to
// stop; records the commands it got. The pseudo-terminal hands data on
// through a kernel queue, so the end of an answer can reach the daemon after
// it flushed its input for the next command and end that command's exchange
// early; the last command may then still be on its way when the daemon is
// done: once stopped, the modem reads on until it has all nine.
void play(const std::vector<std::string> &answers, std::vector<std::string> &got)
{
	std::string in;
	size_t next = 0;
	bool stopping = false;
	for (;;) {
		if (stopping && got.size() >= COMMAND_COUNT)
			return;
		struct pollfd p[2] = {{master, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
		int r = poll(p, stopping ? 1 : 2, stopping ? 2000 : -1);
		if (r < 0)
			fuzz::broken("poll: %s", strerror(errno));
		if (r == 0)
			return;
		if (!stopping && p[1].revents) {
			stopping = true;
			continue;
		}
		char buf[256];
		ssize_t n = read(master, buf, sizeof buf);
		if (n <= 0)
			fuzz::broken("modem side read: %s", n < 0 ? strerror(errno) : "end");
		in.append(buf, size_t(n));
		size_t end;
		while ((end = in.find("\r\n")) != std::string::npos) {
			got.push_back(in.substr(0, end));
			in.erase(0, end + 2);
			if (stopping)
				continue;
			std::string answer = next < answers.size() ? answers[next] : std::string();
			next++;
			answer += "\r\nOK\r\n";
			if (write(master, answer.data(), answer.size()) != ssize_t(answer.size()))
				fuzz::broken("modem side write: %s", strerror(errno));
		}
	}
}

bool one_of(const std::string &v, std::initializer_list<const char *> allowed)
{
	for (const char *a : allowed)
		if (v == a)
			return true;
	return false;
}

void check_record(const modem_status &m)
{
	if (!(m.rssi == 0 || (m.rssi >= -113 && m.rssi <= -51 && (m.rssi + 113) % 2 == 0)))
		fuzz::broken("rssi %d", int(m.rssi));
	if (!m.imei.empty() && m.imei.size() != 15)
		fuzz::broken("imei of %zu characters", m.imei.size());
	if (!one_of(m.data_connectivity, {"", "connected", "disconnected"}))
		fuzz::broken("data_connectivity %s", m.data_connectivity.c_str());
	if (!one_of(m.roaming, {"", "true", "false"}))
		fuzz::broken("roaming %s", m.roaming.c_str());
	if (m.registration != (m.registration.empty() ? "" : registration_text(m.registration_code)))
		fuzz::broken("registration %s for code %d", m.registration.c_str(), int(m.registration_code));
	if (m.roaming == "true" && m.registration_code != 5)
		fuzz::broken("roaming with code %d", int(m.registration_code));
}

void check_reply(const modem_status table[MAX_MODEMS])
{
	const modem_status &m = table[0];
	std::string text = build_status_json(table);
	json_object *arr = fuzz::parse_whole_json(text);
	if (!arr || !json_object_is_type(arr, json_type_array) || json_object_array_length(arr) != 1)
		fuzz::broken("status reply is no array of one record: %s", text.c_str());
	json_object *rec = json_object_array_get_idx(arr, 0);
	const std::pair<const char *, const std::string *> strings[] = {
		{"imei", &m.imei},       {"net_type", &m.net_type},         {"registration", &m.registration},
		{"data_connectivity", &m.data_connectivity}, {"roaming", &m.roaming},
		{"plmn_description", &m.plmn_description}, {"plmn_code", &m.plmn_code}, {"device", &m.device},
		{"port", &m.port},       {"band", &m.band},                 {"sim_status", &m.sim_status},
	};
	for (const auto &s : strings) {
		json_object *v;
		if (!json_object_object_get_ex(rec, s.first, &v) || !json_object_is_type(v, json_type_string))
			fuzz::broken("%s missing from %s", s.first, text.c_str());
		if (std::string(json_object_get_string(v), size_t(json_object_get_string_len(v))) != *s.second)
			fuzz::broken("%s reads back otherwise from %s", s.first, text.c_str());
	}
	json_object *v;
	if (!json_object_object_get_ex(rec, "rssi", &v) || json_object_get_int(v) != m.rssi ||
	    !json_object_object_get_ex(rec, "registration_code", &v) || json_object_get_int(v) != m.registration_code)
		fuzz::broken("numbers read back otherwise from %s", text.c_str());
	json_object_put(arr);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz::quiet_stdout();
	char name[128];
	if (openpty(&master, &hold, name, nullptr, nullptr) != 0)
		fuzz::broken("openpty: %s", strerror(errno));
	port = name;
	struct termios tio;
	tcgetattr(hold, &tio);
	cfmakeraw(&tio);
	tcsetattr(hold, TCSANOW, &tio);
	if (pipe(stop_pipe) != 0)
		fuzz::broken("pipe: %s", strerror(errno));
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	std::vector<std::string> answers;
	std::string input(reinterpret_cast<const char *>(data), size);
	for (size_t pos = 0; answers.size() < COMMAND_COUNT;) {
		size_t end = input.find('\x1e', pos);
		answers.push_back(input.substr(pos, std::min(ANSWER_MAX, (end == std::string::npos ? input.size() : end) - pos)));
		if (end == std::string::npos)
			break;
		pos = end + 1;
	}

	modem_status table[MAX_MODEMS];
	modem_status &m = table[0];
	m.port = port;
	m.device = "LTE1";
	m.active = true;

	std::vector<std::string> got;
	std::thread modem(play, std::cref(answers), std::ref(got));
	const int64_t t0 = monotonic::now_ms();
	update_modem(m);
	const int64_t ms = monotonic::now_ms() - t0;
	char c = 1;
	if (write(stop_pipe[1], &c, 1) != 1)
		fuzz::broken("stop: %s", strerror(errno));
	modem.join();
	if (read(stop_pipe[0], &c, 1) != 1)
		fuzz::broken("stop read: %s", strerror(errno));

	if (m.fd < 0)
		fuzz::broken("the daemon closed a port that did not hang up");
	close(m.fd);
	m.fd = -1;
	// Whatever the answers, the daemon asks all its commands in order.
	if (got.size() != COMMAND_COUNT)
		fuzz::broken("the modem got %zu commands", got.size());
	for (size_t i = 0; i < COMMAND_COUNT; i++)
		if (got[i] != COMMANDS[i])
			fuzz::broken("command %zu is %s", i, got[i].c_str());
	// Every answer ends in OK, so no exchange may wait out its time-out
	// (the shortest is 1.5 s; the whole cycle takes milliseconds).
	if (ms >= 1400)
		fuzz::broken("a cycle of answers that all end in OK took %ld ms: an exchange waited out its time-out", (long)ms);
	check_record(m);
	check_reply(table);
	return 0;
}
