// AT command channel of the cellular status daemon.
#include "at_channel.h"

#include <monotonic.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

struct error_row {
	int code;
	const char *text;
};

const error_row cme_error_table[] = {
	{0, "Phone failure"},
	{1, "No connection to phone"},
	{2, "Phone-adaptor link reserved"},
	{3, "Operation not allowed"},
	{4, "Operation not supported"},
	{5, "PH-SIM PIN required"},
	{6, "PH-FSIM PIN required"},
	{7, "PH-FSIM PUK required"},
	{10, "SIM not inserted"},
	{11, "SIM PIN required"},
	{12, "SIM PUK required"},
	{13, "SIM failure"},
	{14, "SIM busy"},
	{15, "SIM wrong"},
	{16, "Incorrect password"},
	{17, "SIM PIN2 required"},
	{18, "SIM PUK2 required"},
	{20, "Memory full"},
	{21, "Invalid index"},
	{22, "Not found"},
	{23, "Memory failure"},
	{24, "Text string too long"},
	{25, "Invalid characters in text string"},
	{26, "Dial string too long"},
	{27, "Invalid characters in dial string"},
	{30, "No network service"},
	{31, "Network timeout"},
	{32, "Network not allowed - emergency calls only"},
	{40, "Network personalization PIN required"},
	{41, "Network personalization PUK required"},
	{42, "Network subset personalization PIN required"},
	{43, "Network subset personalization PUK required"},
	{44, "Service provider personalization PIN required"},
	{45, "Service provider personalization PUK required"},
	{46, "Corporate personalization PIN required"},
	{47, "Corporate personalization PUK required"},
};

const error_row cms_error_table[] = {
	{300, "ME failure"},
	{301, "SMS ME reserved"},
	{302, "Operation not allowed"},
	{303, "Operation not supported"},
	{304, "Invalid PDU mode"},
	{305, "Invalid text mode"},
	{310, "SIM not inserted"},
	{311, "SIM pin necessary"},
	{312, "PH SIM pin necessary"},
	{313, "SIM failure"},
	{314, "SIM busy"},
	{315, "SIM wrong"},
	{316, "SIM PUK required"},
	{317, "SIM PIN2 required"},
	{318, "SIM PUK2 required"},
	{320, "Memory failure"},
	{321, "Invalid memory index"},
	{322, "Memory full"},
	{330, "SMSC address unknown"},
	{331, "No network"},
	{332, "Network timeout"},
	{500, "Unknown"},
	{512, "SIM not ready"},
	{513, "Message length exceeds"},
	{514, "Invalid request parameters"},
	{515, "ME storage failure"},
	{517, "Invalid service mode"},
	{528, "More message to send state error"},
	{529, "MO SMS is not allow"},
	{530, "GPRS is suspended"},
	{531, "ME storage full"},
};

template <size_t N>
const char *lookup(const error_row (&table)[N], int code)
{
	for (const error_row &row : table)
		if (row.code == code)
			return row.text;
	return "";
}

struct speed_row {
	int speed;
	speed_t value;
};

const speed_row speed_table[] = {
	{115200, B115200}, {19200, B19200}, {9600, B9600}, {4800, B4800},
	{2400, B2400}, {1200, B1200}, {300, B300},
};

// Reports a failure in the error-report form and closes the descriptor.
int fail_port(const char *msg, int fd)
{
	perror(msg);
	if (fd >= 0)
		close(fd);
	return -1;
}

using monotonic::now_us;

// The modem went away: its port is closed, so the next cycle opens it again.
void hang_up(modem_status &m, int err)
{
	if (err)
		fprintf(stderr, "%s: read failed: %s; port closed\n", m.port.c_str(), strerror(err));
	else
		fprintf(stderr, "%s: modem hung up; port closed\n", m.port.c_str());
	close(m.fd);
	m.fd = -1;
}

// Throws away input that waited on the port before a command is sent: the
// rest of an answer that timed out, or unsolicited result codes. Returns
// false when the port hung up.
bool discard_input(modem_status &m)
{
	tcflush(m.fd, TCIFLUSH);
	char junk[256];
	for (int i = 0; i < 64; i++) {
		struct pollfd p = {m.fd, POLLIN, 0};
		int r = poll(&p, 1, 0);
		if (r <= 0)
			return true;
		ssize_t n = read(m.fd, junk, sizeof junk);
		if (n > 0)
			continue;
		if (n < 0 && (errno == EINTR || errno == EAGAIN))
			continue;
		hang_up(m, n < 0 ? errno : 0);
		return false;
	}
	return true;
}

// A full reply buffer keeps only its partial last line; a single line that
// fills the whole buffer is dropped. A CR that ends the buffer may be the
// first half of a CR LF still to come (as in the end text "OK" CR LF): the
// line it ends is kept with it, so that the line end is found whole.
void make_room(char *reply, size_t &len)
{
	size_t end = len;
	if (end > 0 && reply[end - 1] == '\r')
		end--;
	size_t start = end;
	while (start > 0 && reply[start - 1] != '\r' && reply[start - 1] != '\n')
		start--;
	size_t keep = start > 0 ? len - start : 0;
	memmove(reply, reply + start, keep);
	len = keep;
	reply[len] = '\0';
}

// Whether `token` occurs in `reply` on a line that has ended.
bool has_ended_line(const char *reply, const char *token)
{
	const char *p = strstr(reply, token);
	return p && strpbrk(p + strlen(token), "\r\n");
}

} // namespace

const char *cme_error_text(int code)
{
	return lookup(cme_error_table, code);
}

const char *cms_error_text(int code)
{
	return lookup(cms_error_table, code);
}

bool second_field(const char *line, std::string &out)
{
	const char *p = line;
	for (int piece = 1; piece <= 2; piece++) {
		while (*p == ':')
			p++;
		if (!*p)
			return false;
		const char *e = strchr(p, ':');
		if (!e)
			e = p + strlen(p);
		if (piece == 2) {
			out.assign(p, (size_t)(e - p));
			return true;
		}
		p = e;
	}
	return false;
}

namespace {

// Records an error line: a numbered error takes the text of its table; an
// error the modem gave as text keeps the modem's text, trimmed.
void on_error(modem_status &m, const char *line, const char *(*text_of)(int))
{
	std::string field;
	const char *num = "";
	if (second_field(line, field))
		num = field.c_str();
	const char *s = num;
	while (*s == ' ' || *s == '\t')
		s++;
	if (*s == '+' || *s == '-')
		s++;
	if (*s >= '0' && *s <= '9') {
		m.sim_status = text_of(atoi(num));
		return;
	}
	const char *rest = strstr(line, "ERROR:");
	rest = rest ? rest + 6 : "";
	const char *b = rest + strspn(rest, " \t");
	size_t n = strlen(b);
	while (n > 0 && (b[n - 1] == ' ' || b[n - 1] == '\t'))
		n--;
	m.sim_status.assign(b, n);
}

} // namespace

void on_cme_error(modem_status &m, const char *line)
{
	on_error(m, line, cme_error_text);
}

void on_cms_error(modem_status &m, const char *line)
{
	on_error(m, line, cms_error_text);
}

int open_serial_port(const char *path, int speed, int data_bits, int stop_bits, char parity)
{
	int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
	if (fd < 0)
		return fail_port("file open error", -1);
	if (fcntl(fd, F_SETFL, 0) < 0)
		return fail_port("fcntl failed!", fd);
	struct termios tio;
	if (tcgetattr(fd, &tio) != 0)
		return fail_port("SetupSerial 1", fd);
	for (const speed_row &row : speed_table) {
		if (row.speed == speed) {
			cfsetispeed(&tio, row.value);
			cfsetospeed(&tio, row.value);
			break;
		}
	}
	tio.c_iflag &= ~(BRKINT | INPCK | ISTRIP | ICRNL | IXON);
	tio.c_cflag &= ~(CRTSCTS | CSIZE);
	tio.c_cflag |= CREAD | CLOCAL;
	switch (data_bits) {
	case 5: tio.c_cflag |= CS5; break;
	case 6: tio.c_cflag |= CS6; break;
	case 7: tio.c_cflag |= CS7; break;
	case 8: tio.c_cflag |= CS8; break;
	default: return fail_port("Unsupported data size", fd);
	}
	switch (parity) {
	case 'N': case 'n':
		tio.c_cflag &= ~PARENB;
		break;
	case 'O': case 'o':
		tio.c_cflag |= PARENB | PARODD;
		tio.c_iflag |= INPCK;
		break;
	case 'E': case 'e':
		tio.c_cflag &= ~PARODD;
		tio.c_cflag |= PARENB;
		tio.c_iflag |= INPCK;
		break;
	case 'S': case 's':
		tio.c_cflag &= ~(PARENB | CSTOPB);
		break;
	default:
		return fail_port("Unsupported parity", fd);
	}
	switch (stop_bits) {
	case 1: tio.c_cflag &= ~CSTOPB; break;
	case 2: tio.c_cflag |= CSTOPB; break;
	default: return fail_port("Unsupported stop bits", fd);
	}
	tio.c_oflag &= ~OPOST;
	tio.c_lflag &= ~(ICANON | ECHO | ECHOE | ISIG);
	tio.c_cc[VMIN] = 0;
	tio.c_cc[VTIME] = 10;
	if (tcsetattr(fd, TCSANOW, &tio) != 0)
		return fail_port("com set error!\n", fd);
	printf("Uart Init OK, fd(%d).\r\n", fd);
	return fd;
}

bool answer_complete(const char *reply, const char *end_full)
{
	return strstr(reply, end_full) || has_ended_line(reply, "+CME ERROR:") ||
	       has_ended_line(reply, "+CMS ERROR:") || has_ended_line(reply, "ERROR");
}

void parse_response(modem_status &m, const char *reply, const char *prefix, line_handler handler)
{
	std::string copy(reply);
	char *save = nullptr;
	for (char *line = strtok_r(&copy[0], "\r\n", &save); line; line = strtok_r(nullptr, "\r\n", &save)) {
		if (strlen(line) < 3)
			continue;
		if (strstr(line, prefix)) {
			if (handler)
				handler(m, line);
		} else if (strstr(line, "CME ERROR: ")) {
			on_cme_error(m, line);
		} else if (strstr(line, "CMS ERROR: ")) {
			on_cms_error(m, line);
		}
	}
}

void at_command(modem_status &m, const char *cmd, const char *end, int timeout_ms,
                const char *prefix, line_handler handler)
{
	if (m.fd < 0)
		return;
	char end_full[AT_COMMAND_SIZE];
	snprintf(end_full, sizeof end_full, "%s\r\n", end);
	char line[AT_COMMAND_SIZE];
	int len = snprintf(line, sizeof line, "%s\r\n", cmd);
	if (len >= (int)sizeof line)
		len = (int)sizeof line - 1;
	int64_t deadline = now_us() + (int64_t)(timeout_ms / 1000) * 1000000 + (int64_t)(timeout_ms % 1000) * 1000;

	if (!discard_input(m))
		return;
	// A port that takes nothing is not waited on past the time-out.
	struct pollfd wp = {m.fd, POLLOUT, 0};
	if (poll(&wp, 1, timeout_ms) > 0 && (wp.revents & POLLOUT)) {
		ssize_t w = write(m.fd, line, (size_t)len);
		(void)w;
	}

	char reply[AT_REPLY_SIZE];
	size_t used = 0;
	reply[0] = '\0';
	for (;;) {
		int64_t left = deadline - now_us();
		if (left <= 0)
			return;
		struct pollfd p = {m.fd, POLLIN, 0};
		int r = poll(&p, 1, (int)((left + 999) / 1000));
		if (r <= 0)
			return; // time-out, or the wait failed
		if (used == sizeof reply - 1)
			make_room(reply, used);
		ssize_t n = read(m.fd, reply + used, sizeof reply - 1 - used);
		if (n < 0 && (errno == EINTR || errno == EAGAIN))
			continue;
		if (n <= 0) {
			hang_up(m, n < 0 ? errno : 0);
			return;
		}
		// A NUL from the line would cut the text short: leave it out.
		size_t kept = used;
		for (ssize_t i = 0; i < n; i++)
			if (reply[used + (size_t)i] != '\0')
				reply[kept++] = reply[used + (size_t)i];
		used = kept;
		reply[used] = '\0';
		if (answer_complete(reply, end_full)) {
			parse_response(m, reply, prefix, handler);
			return;
		}
	}
}
