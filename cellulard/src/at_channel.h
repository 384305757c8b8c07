// AT command channel: the modem's AT tty, one command at a time, the answer
// split into lines for the command's line handler, and +CME/+CMS errors.
#pragma once

#include "modem.h"

#include <string>

// Opens and configures a serial port (raw, `speed` bit/s, `data_bits`,
// `stop_bits`, parity 'N', 'O', 'E' or 'S'). Returns the descriptor, or -1
// after reporting why on standard error.
int open_serial_port(const char *path, int speed, int data_bits, int stop_bits, char parity);

// Sends `cmd` on the slot's port and gathers the answer until `end` (followed
// by CR LF) or an error result arrives, or `timeout_ms` is used up. Lines
// that hold `prefix` go to `handler` (an empty prefix takes every line); the
// others that hold +CME/+CMS errors set `sim_status`. Input already waiting
// is discarded first. A port that hangs up is closed and `fd` set to -1.
void at_command(modem_status &m, const char *cmd, const char *end, int timeout_ms,
                const char *prefix, line_handler handler);

// Splits a gathered answer into lines and dispatches them.
void parse_response(modem_status &m, const char *reply, const char *prefix, line_handler handler);

// Whether a gathered answer is complete: it holds `end_full` (the end text
// with CR LF), or an error result on a line that has ended.
bool answer_complete(const char *reply, const char *end_full);

// The second colon-separated piece of a line (a run of colons counts as
// one); false when the line has none.
bool second_field(const char *line, std::string &out);

const char *cme_error_text(int code);
const char *cms_error_text(int code);
void on_cme_error(modem_status &m, const char *line);
void on_cms_error(modem_status &m, const char *line);

// Size of the command line and reply buffers of one exchange.
enum { AT_COMMAND_SIZE = 100, AT_REPLY_SIZE = 100 };
