// The Modbus gateway's request framing and answer handling. Clients and the
// serial line are socket pairs; the engine is driven pass by pass as its main
// loop drives it (serial timer, serial step, client step), with the time a
// pass spends waiting given by the input instead of the clock. The bus's
// busy waits are cut short through the gateway's own flag delay_abort.
//
// The input is a script: clients connect, send requests (formed or raw
// bytes) and go away; the device sends raw bytes or answers the request on
// the line (its correct answer, an exception, another unit's answer, a bad
// CRC); passes run with no time, some time or the whole serial timer spent.
// Then passes run until every request is answered.
//
// What must hold: the engine's counts stay within its frame; a request goes
// on the line at most maxtry + 1 times; a client's reply comes from its own
// unit and function (the device's answer as the device sent it, or an
// exception); a whole answer whose length can be known is taken when read,
// not at the time-out, and a time-out put off for waiting bytes is examined
// once they are read; no client is left waiting; a broadcast gets no reply.
#include "cfg.h"
#include "conn.h"
#include "engine.h"
#include "framing.h"
#include "fuzz_util.h"
#include "log.h"
#include "queue.h"
#include "tty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Script {
	const uint8_t *p;
	size_t n;
	bool empty() const { return n == 0; }
	uint8_t byte()
	{
		if (!n)
			return 0;
		n--;
		return *p++;
	}
	std::vector<uint8_t> bytes(size_t count)
	{
		count = std::min(count, n);
		std::vector<uint8_t> out(p, p + count);
		p += count;
		n -= count;
		return out;
	}
};

using Bytes = std::vector<uint8_t>;

struct Client {
	int peer = -1; // the client's end
	int sd = -1;   // the gateway's end
	bool gone = false;
	Bytes got;     // reply bytes not yet checked
	// The last request that went on the line for this client: its PDU
	// with CRC, and what the device sent after it.
	bool requested = false;
	Bytes request;
	int sends = 0;
	bool answered = false; // a reply came after the last request
};

int line = -1; // the device's end of the serial line
std::vector<Client> clients;
// Everything the device sent: a late answer to an earlier request is taken
// for the answer of a later one with the same unit and function (nothing on
// a Modbus RTU line tells them apart).
Bytes device_sent;
Bytes last_request;
// A whole answer of a length the engine can know (a byte count, a fixed
// length, an exception) was sent while awaited and alone on the line: it
// must be taken as soon as it is read, not at the time-out.
bool whole_answer_waiting = false;

bool ready(int fd, short events)
{
	struct pollfd p = {fd, events, 0};
	return poll(&p, 1, 0) == 1;
}

size_t client_bytes = 0; // sent by all clients: bounds the requests to serve

void send_all(int fd, const Bytes &b)
{
	if (b.empty())
		return;
	ssize_t r = write(fd, b.data(), b.size());
	(void)r; // a full socket buffer drops the rest, as a congested peer would
	if (fd != line)
		client_bytes += b.size();
}

Bytes with_crc(Bytes b)
{
	uint16_t crc = crc16(b.data(), unsigned(b.size()));
	b.push_back(uint8_t(crc & 0xFF));
	b.push_back(uint8_t(crc >> 8));
	return b;
}

Client *client_of(const conn_rec *c)
{
	for (Client &k : clients)
		if (!k.gone && c && k.sd == c->sd)
			return &k;
	return nullptr;
}

bool contains(const Bytes &hay, const Bytes &needle)
{
	return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

void check_engine()
{
	if (tty.byte_count > TTY_FRAME_SIZE || tty.answer_offset + tty.expected_len > TTY_FRAME_SIZE ||
	    tty.request_len > TTY_FRAME_SIZE)
		fuzz::broken("frame counts beyond the frame: count %u offset %u expected %u request %u", tty.byte_count,
		             tty.answer_offset, tty.expected_len, tty.request_len);
	if (tty.tries_left < 0 || tty.tries_left > cfg.maxtry)
		fuzz::broken("%d tries left", tty.tries_left);
}

// What the pass wrote on the line and to the clients.
void collect()
{
	uint8_t buf[4096];
	ssize_t r = read(line, buf, sizeof buf);
	if (r > 0) {
		// One write per pass, a whole request: for the client served.
		Bytes req(buf, buf + r);
		Client *k = client_of(actconn);
		if (k) {
			if (req != k->request || !k->requested || k->answered) {
				k->requested = true;
				k->request = req;
				k->sends = 0;
				k->answered = false;
			}
			if (++k->sends > cfg.maxtry + 1)
				fuzz::broken("a request went on the line %d times with %d tries", k->sends, int(cfg.maxtry));
			if (req[0] == 0)
				k->answered = true; // a broadcast: nothing comes back
		}
		last_request = req;
	}
	for (Client &k : clients) {
		if (k.gone)
			continue;
		bool open = false;
		for (conn_rec *c = queue.head; c; c = c->next)
			open = open || c->sd == k.sd;
		while ((r = read(k.peer, buf, sizeof buf)) > 0)
			k.got.insert(k.got.end(), buf, buf + r);
		// Replies: MBAP header, then unit and PDU.
		while (k.got.size() >= 6 && k.got.size() >= 6u + ((k.got[4] << 8) | k.got[5])) {
			size_t len = (k.got[4] << 8) | k.got[5];
			Bytes pdu(k.got.begin() + 6, k.got.begin() + 6 + long(len));
			k.got.erase(k.got.begin(), k.got.begin() + 6 + long(len));
			if (k.requested && k.request[0] == 0)
				fuzz::broken("a reply to a broadcast");
			if (!k.requested || k.answered)
				fuzz::broken("a reply to a client whose request did not go on the line");
			const Bytes &rq = k.request;
			if (len < 2)
				fuzz::broken("a reply of %zu bytes after its header: no unit and function", len);
			if (pdu[0] != rq[0] || (pdu[1] != rq[1] && pdu[1] != (rq[1] | 0x80)))
				fuzz::broken("reply of unit %d function %d to a request of unit %d function %d", pdu.empty() ? -1 : pdu[0],
				             pdu.size() < 2 ? -1 : pdu[1], rq[0], rq[1]);
			bool gateway_exception = len == 3 && (pdu[1] & 0x80) && (pdu[2] == MODBUS_EX_SERVER_FAILURE ||
			                                                         pdu[2] == MODBUS_EX_GATEWAY_TARGET);
			if (!gateway_exception && !contains(device_sent, with_crc(pdu)))
				fuzz::broken("a reply of %zu bytes that the device did not send", len);
			k.answered = true;
		}
		if (!open) {
			k.gone = true;
			close(k.peer);
		}
	}
}

const uint32_t DRAIN = ~0u - 1;

// One pass of the main loop; `spent` is the time its wait took (the serial
// timer's whole run for ~0u; for DRAIN none when something is ready, else
// the timer's whole run, as select waits).
void pass(uint32_t spent)
{
	bool tty_readable = ready(tty.fd, POLLIN);
	bool tty_writable = tty.state == TTY_RQST && ready(tty.fd, POLLOUT);
	struct Ready {
		conn_rec *c;
		bool in, out;
	};
	std::vector<Ready> fds;
	int count = tty_readable + tty_writable;
	for (conn_rec *c = queue.head; c; c = c->next) {
		Ready r = {c, c->state <= CONN_RQST_TAIL && ready(c->sd, POLLIN),
		           c->state == CONN_RESP && ready(c->sd, POLLOUT)};
		count += r.in + r.out;
		fds.push_back(r);
	}
	if (spent == DRAIN)
		spent = count > 0 ? 0 : ~0u;
	uint32_t elapsed = spent == ~0u ? tty.timer_us : std::min(spent, tty.timer_us);
	if (whole_answer_waiting && tty.state == TTY_RESP && !tty_readable)
		fuzz::broken("a whole answer was read, yet the exchange waits for its time-out");
	if (elapsed >= tty.timer_us)
		whole_answer_waiting = false; // the time-out path takes it

	// The serial timer.
	if (tty.timer_us != 0) {
		if (elapsed < tty.timer_us) {
			tty.timer_us -= elapsed;
		} else if (tty.state == TTY_PAUSE) {
			conn_rec *next = state_conn_search(&queue, actconn, CONN_TTY);
			if (next)
				conn_tty_start(&tty, next);
			else
				state_tty_set(&tty, TTY_READY);
		} else if (tty.state == TTY_RESP || tty.state == TTY_PROC) {
			if (tty_response_timeout(tty_readable))
				tty_writable = true;
		}
	}
	check_engine();
	bool postponed = tty.timeout_postponed;
	// The serial step.
	if (tty.state == TTY_RQST && tty_writable && tty_write_request() < 0)
		tty_readable = false;
	if (tty_readable) {
		if (tty.state == TTY_RESP)
			tty_read_answer();
		else
			tty_drop_input();
	}
	if (postponed && tty.state == TTY_RESP)
		fuzz::broken("a time-out postponed for waiting bytes was not examined once they were read");
	if (tty.state != TTY_RESP)
		whole_answer_waiting = false;
	check_engine();
	// The client step, each client once in queue order.
	if (count > 0) {
		int n = queue.count;
		conn_rec *c = queue.head;
		while (c && n-- > 0) {
			bool in = false, out = false;
			for (const Ready &r : fds)
				if (r.c == c) {
					in = r.in;
					out = r.out;
				}
			int r = 0;
			if (c->state <= CONN_RQST_TAIL && in)
				r = conn_read_request(c);
			else if (c->state == CONN_RESP && out)
				r = conn_write_response(c);
			c = r < 0 ? conn_close(c) : c->next;
		}
	}
	check_engine();
	collect();
}

void new_client()
{
	if (clients.size() >= 4)
		return;
	int sv[2];
	if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
		fuzz::broken("socketpair: %s", strerror(errno));
	fcntl(sv[0], F_SETFL, O_NONBLOCK);
	fcntl(sv[1], F_SETFL, O_NONBLOCK);
	conn_rec *c = queue_new_elem(&queue);
	c->sd = sv[0];
	snprintf(c->peer_text, sizeof(c->peer_text), "10.0.0.%zu", clients.size() + 1);
	state_conn_set(c, CONN_HEADER);
	Client k;
	k.peer = sv[1];
	k.sd = sv[0];
	clients.push_back(k);
}

Client *pick(Script &s)
{
	if (clients.empty())
		return nullptr;
	Client &k = clients[s.byte() % clients.size()];
	return k.gone ? nullptr : &k;
}

// The device's answer to the request on the line. *whole tells whether it
// is a complete answer whose length the engine can know from the request or
// from the answer: one with a byte count, a fixed-length write answer to a
// unicast request, or an exception.
Bytes answer(Script &s, bool *whole)
{
	*whole = false;
	if (last_request.size() < 4)
		return {};
	uint8_t unit = last_request[0], fc = last_request[1];
	uint8_t kind = s.byte();
	Bytes a = {unit, fc};
	switch (kind % 5) {
	case 0: { // the correct answer's form
		if ((fc >= 1 && fc <= 4) || fc == 17 || fc == 20 || fc == 21 || fc == 23) {
			Bytes data = s.bytes(s.byte());
			a.push_back(uint8_t(data.size()));
			a.insert(a.end(), data.begin(), data.end());
			*whole = a.size() + 2 <= TTY_FRAME_SIZE;
		} else if (fc == 5 || fc == 6 || fc == 15 || fc == 16) {
			a.insert(a.end(), last_request.begin() + 2, last_request.begin() + std::min<long>(6, long(last_request.size()) - 2));
			// 5 and 6 are framed by the request's length: whole when it
			// is the standard 8 bytes.
			*whole = a.size() == 6 && (fc >= 15 || last_request.size() == 8);
		} else {
			Bytes data = s.bytes(s.byte() % 32);
			a.insert(a.end(), data.begin(), data.end());
		}
		return with_crc(a);
	}
	case 1: { // an exception
		a[1] |= 0x80;
		a.push_back(s.byte());
		a = with_crc(a);
		// Resynchronisation looks for the request's unit and function only
		// (fuzz/findings/README.md): an exception whose code and CRC hold
		// that pair is taken from there, and cannot be whole.
		*whole = !(fc & 0x80);
		for (size_t i = 1; i + 1 < a.size(); i++)
			if (a[i] == unit && a[i + 1] == fc)
				*whole = false;
		return a;
	}
	case 2: { // another unit's or function's answer
		a[0] = uint8_t(unit + 1 + s.byte() % 3);
		if (kind & 8)
			a[1] = uint8_t(fc + 1);
		Bytes data = s.bytes(s.byte() % 16);
		a.insert(a.end(), data.begin(), data.end());
		return with_crc(a);
	}
	case 3: { // a bad CRC
		Bytes data = s.bytes(s.byte() % 16);
		a.insert(a.end(), data.begin(), data.end());
		a = with_crc(a);
		a.back() ^= 0x5a;
		return a;
	}
	default: { // stray bytes first
		Bytes lead = s.bytes(1 + s.byte() % 3);
		bool ignored;
		Bytes rest = answer(s, &ignored);
		lead.insert(lead.end(), rest.begin(), rest.end());
		return lead;
	}
	}
}

void reset()
{
	for (Client &k : clients)
		if (!k.gone)
			close(k.peer);
	clients.clear();
	while (queue.head) {
		close(queue.head->sd);
		queue_delete_elem(&queue, queue.head);
	}
	if (line >= 0) {
		close(line);
		close(tty.fd);
	}
	device_sent.clear();
	last_request.clear();
	client_bytes = 0;
	cfg_init();
	cfg.dbglvl = 9;
	cfg.conntimeout = 0;
	queue_init(&queue);
	actconn = nullptr;
	memset(&tty, 0, sizeof(tty));
	int sv[2];
	if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
		fuzz::broken("socketpair: %s", strerror(errno));
	fcntl(sv[0], F_SETFL, O_NONBLOCK);
	fcntl(sv[1], F_SETFL, O_NONBLOCK);
	tty.fd = sv[0];
	line = sv[1];
	tty.line_speed = 9600;
	tty.bits_per_char = 10;
	delay_abort = 1; // every busy wait of the bus ends at once
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	signal(SIGPIPE, SIG_IGN);
	log_init("");
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	reset();
	Script s{data, size};
	// Settings: tries, RS-485 direction control (its busy waits cut short).
	uint8_t setup = s.byte();
	cfg.maxtry = setup % 4;
	cfg.trxcntl = (setup >> 2) & 1;
	state_tty_set(&tty, TTY_PAUSE);
	new_client();

	for (int steps = 0; !s.empty() && steps < 200; steps++) {
		uint8_t op = s.byte();
		if (getenv("FUZZ_TRACE"))
			fprintf(stderr, "op %d (%zu left)\n", op % 9, s.n);
		switch (op % 9) {
		case 0:
			new_client();
			break;
		case 1:
			if (Client *k = pick(s))
				send_all(k->peer, s.bytes(s.byte() % 64));
			break;
		case 2:
			if (Client *k = pick(s)) {
				// A formed request: transaction, protocol 0, length, unit, PDU.
				uint8_t tid = s.byte(), unit = s.byte() % 4;
				Bytes pdu = {unit};
				Bytes body = s.bytes(1 + s.byte() % 16);
				pdu.insert(pdu.end(), body.begin(), body.end());
				Bytes rq = {0, tid, 0, 0, 0, uint8_t(pdu.size())};
				rq.insert(rq.end(), pdu.begin(), pdu.end());
				send_all(k->peer, rq);
			}
			break;
		case 3: {
			whole_answer_waiting = false; // no longer alone on the line
			Bytes b = s.bytes(s.byte() % 32);
			device_sent.insert(device_sent.end(), b.begin(), b.end());
			send_all(line, b);
			break;
		}
		case 4: {
			bool alone = tty.state == TTY_RESP && tty.byte_count == 0 && !ready(tty.fd, POLLIN);
			bool whole = false;
			Bytes b = answer(s, &whole);
			device_sent.insert(device_sent.end(), b.begin(), b.end());
			send_all(line, b);
			whole_answer_waiting = alone && whole;
			break;
		}
		case 5:
			if (Client *k = pick(s))
				shutdown(k->peer, SHUT_RDWR);
			break;
		case 6:
			pass(0);
			break;
		case 7:
			pass(~0u);
			break;
		case 8:
			pass(uint32_t(s.byte()) * 4000u);
			break;
		}
		collect();
	}

	// The device falls silent: every request must end, answered or refused.
	// A request takes at least 8 bytes and, unanswered, maxtry + 1 sends of
	// two passes each, the pause and its reading and writing.
	size_t passes = 50 + (client_bytes / 8 + clients.size()) * (2 * size_t(cfg.maxtry + 1) + 6);
	for (size_t i = 0; i < passes; i++) {
		pass(DRAIN);
		bool busy = tty.state != TTY_PAUSE && tty.state != TTY_READY;
		for (conn_rec *c = queue.head; c; c = c->next)
			busy = busy || c->state == CONN_TTY || c->state == CONN_RESP;
		if (!busy && tty.timer_us == 0)
			break;
	}
	for (conn_rec *c = queue.head; c; c = c->next)
		if (c->state == CONN_TTY || c->state == CONN_RESP)
			fuzz::broken("client %s left in state %d", c->peer_text, c->state);
	for (const Client &k : clients)
		if (!k.gone && !k.got.empty())
			fuzz::broken("a reply left incomplete");
	return 0;
}
