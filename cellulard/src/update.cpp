// Polling cycle of one modem: the set-up on first use, the seven questions,
// and the parsers that turn the answers into the status record.
#include "update.h"

#include "at_channel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Printing an absent parameter shows "(null)".
const char *shown(const std::string *s)
{
	return s ? s->c_str() : "(null)";
}

struct fields {
	std::string p[4];
	int count = 0;

	// Parameter i (1 to 4), or null when absent.
	const std::string *get(int i) const { return i <= count ? &p[i - 1] : nullptr; }
};

// The parameters of a line's parameter text; none when it has no such text.
fields params_of(const char *line)
{
	fields f;
	std::string text;
	if (second_field(line, text))
		f.count = split_fields(text, f.p);
	return f;
}

struct query {
	const char *cmd;
	int timeout_ms;
	const char *prefix;
	line_handler handler;
};

const query queries[] = {
	{"AT+CPIN?", 5000, "+CPIN: ", parse_cpin},
	{"AT+GSN", 1500, "", parse_imei},
	{"AT+CSQ", 1500, "+CSQ: ", parse_csq},
	{"AT+CREG?", 1500, "+CREG: ", parse_creg},
	{"AT+COPS?", 5000, "+COPS: ", parse_cops},
	{"AT+CGATT?", 5000, "+CGATT: ", parse_cgatt},
	{"AT+QNWINFO", 1500, "+QNWINFO: ", parse_qnwinfo},
};

} // namespace

int split_fields(const std::string &text, std::string out[4])
{
	int n = 0;
	size_t pos = 0;
	while (n < 4) {
		pos = text.find_first_not_of(',', pos);
		if (pos == std::string::npos)
			break;
		size_t end = text.find(',', pos);
		if (end == std::string::npos)
			end = text.size();
		out[n++] = text.substr(pos, end - pos);
		pos = end;
	}
	return n;
}

const char *registration_text(int code)
{
	switch (code) {
	case 0: return "not registered";
	case 1: return "registered home";
	case 2: return "searching";
	case 3: return "denied";
	case 4: return "unknown";
	case 5: return "registered roaming";
	default: return "error";
	}
}

void parse_cpin(modem_status &m, const char *line)
{
	std::string text;
	if (!second_field(line, text)) {
		printf("SIM Status: (null)\n");
		return;
	}
	printf("SIM Status: %s\n", text.c_str());
	m.sim_status = text;
}

void parse_imei(modem_status &m, const char *line)
{
	if (!line)
		return;
	printf("Checking IMEI: %s\n", line);
	if (strlen(line) == 15) {
		printf("Found new IMEI %s\n", line);
		m.imei = line;
	} else {
		printf("Error in reading IMEI\n");
	}
}

void parse_csq(modem_status &m, const char *line)
{
	fields f = params_of(line);
	const std::string *p1 = f.get(1);
	if (!p1)
		return;
	int v = atoi(p1->c_str());
	if (v >= 0 && v <= 31)
		m.rssi = 2 * v - 113;
	else if (v == 99) // not known or not detectable: the floor of the scale
		m.rssi = -113;
	else
		return; // out of range: the last good value stays
	printf("RSSI: %d\n", (int)m.rssi);
}

void parse_creg(modem_status &m, const char *line)
{
	std::string text;
	bool have = second_field(line, text);
	printf("CREG Response is %s\n", have ? text.c_str() : "(null)");
	fields f = params_of(line);
	const std::string *p2 = f.get(2);
	if (!p2)
		return;
	// An unsolicited report ("+CREG: 1,\"1A2B\",\"0C1D2E3\",7") has no mode:
	// its status is the first parameter, and the quoted area code follows.
	const std::string *stat = p2;
	size_t first = p2->find_first_not_of(" \t");
	if (first != std::string::npos && (*p2)[first] == '"')
		stat = f.get(1);
	int code = atoi(stat->c_str());
	m.registration_code = code;
	m.roaming = "false";
	printf("Reg Code: %d\n", code);
	m.registration = registration_text(code);
	if (code == 5)
		m.roaming = "true";
}

void parse_cops(modem_status &m, const char *line)
{
	fields f = params_of(line);
	const std::string *p3 = f.get(3);
	printf("COPS: %s\n", shown(p3));
	m.plmn_description = p3 ? *p3 : std::string();
}

void parse_cgatt(modem_status &m, const char *line)
{
	fields f = params_of(line);
	const std::string *p1 = f.get(1);
	printf("Data: %s\n", shown(p1));
	m.data_connectivity = p1 && p1->find('1') != std::string::npos ? "connected" : "disconnected";
}

void parse_qnwinfo(modem_status &m, const char *line)
{
	fields f = params_of(line);
	if (f.count < 3)
		return;
	printf("Network type: %s\n", f.p[0].c_str());
	printf("PLMN: %s\n", f.p[1].c_str());
	printf("Band: %s\n", f.p[2].c_str());
	m.net_type = f.p[0];
	m.plmn_code = f.p[1];
	m.band = f.p[2];
}

void update_modem(modem_status &m, bool (*stopping)())
{
	if (m.fd == -1) {
		m.fd = open_serial_port(m.port.c_str(), 115200, 8, 1, 'N');
		if (m.fd != -1) {
			at_command(m, "ATE0", "OK", 1500, "", nullptr);
			at_command(m, "AT+CREG=2", "OK", 1500, "", nullptr);
		}
	}
	// A port that hangs up is closed by the exchange: the rest of the
	// cycle is skipped and the next cycle opens it again. A daemon that is
	// being stopped asks nothing more.
	for (const query &q : queries) {
		if (m.fd == -1 || (stopping && stopping()))
			break;
		at_command(m, q.cmd, "OK", q.timeout_ms, q.prefix, q.handler);
	}
	printf("Finished updating\n");
}
