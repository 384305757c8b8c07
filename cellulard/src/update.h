// One modem's part of a polling cycle, and the parsers of its answers.
#pragma once

#include "modem.h"

#include <string>

// Opens the slot's port when it is not open (and sets the modem up), then
// asks the seven questions and updates the record. When `stopping` is given
// and says so, no further question is asked.
void update_modem(modem_status &m, bool (*stopping)() = nullptr);

// Splits a parameter text at commas (a run of commas counts as one) into at
// most four parameters; returns how many there are.
int split_fields(const std::string &text, std::string out[4]);

void parse_cpin(modem_status &m, const char *line);
void parse_imei(modem_status &m, const char *line);
void parse_csq(modem_status &m, const char *line);
void parse_creg(modem_status &m, const char *line);
void parse_cops(modem_status &m, const char *line);
void parse_cgatt(modem_status &m, const char *line);
void parse_qnwinfo(modem_status &m, const char *line);

// The +CREG status in words ("registered home", ...; "error" for unknown codes).
const char *registration_text(int code);
