// The modem table from the modem inventory, and the text of the `status` reply.
#pragma once

#include "modem.h"

#include <string>

// Fills the slots of LTE1 and LTE2 from the inventory text; slots whose
// entry is missing or has no `at` (or a null one) stay inactive, as do all
// on a parse error.
void load_modems_from_text(const std::string &text, modem_status table[MAX_MODEMS]);

// Reads /var/qelm_modems.json (qelm_modems::read) and fills the table.
void load_modems(modem_status table[MAX_MODEMS]);

// The reply text: json-c's spaced form of the array of active records.
// Prints "JSON is  <text>".
std::string build_status_json(const modem_status table[MAX_MODEMS]);
