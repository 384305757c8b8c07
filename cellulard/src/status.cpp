// The modem table and the reply text of the `cellular` `status` method.
#include "status.h"

#include "qelm_modems.h"

#include <json-c/json.h>

#include <cstdio>

namespace {

const size_t PORT_MAX = 31;

} // namespace

void load_modems_from_text(const std::string &text, modem_status table[MAX_MODEMS])
{
	qelm_modems::Entries inventory(text);
	for (size_t i = 0; i < qelm_modems::MODEM_COUNT; i++) {
		const char *id = qelm_modems::modem_ids[i];
		json_object *entry = inventory.entry(id), *at;
		// The port is the text form of `at`; a JSON null names none.
		if (!entry || !json_object_object_get_ex(entry, "at", &at) || !at)
			continue;
		// The slot number follows the order of modem_ids, so a modem without an entry leaves its
		// slot inactive and later ones do not move up. As i indexes table directly, MODEM_COUNT
		// must not exceed MAX_MODEMS.
		modem_status &m = table[i];
		m.port = std::string("/dev/") + json_object_get_string(at);
		// The prefix takes 5 of the 31 characters, so a name keeps at most its first 26.
		if (m.port.size() > PORT_MAX)
			m.port.resize(PORT_MAX);
		m.device = id;
		// With -1 the first update_modem opens the port and sends the set-up commands.
		m.fd = -1;
		m.active = true;
	}
}

void load_modems(modem_status table[MAX_MODEMS])
{
	std::string text;
	if (qelm_modems::read(text))
		load_modems_from_text(text, table);
}

std::string build_status_json(const modem_status table[MAX_MODEMS])
{
	json_object *arr = json_object_new_array();
	for (int i = 0; i < MAX_MODEMS; i++) {
		const modem_status &m = table[i];
		if (!m.active)
			continue;
		json_object *o = json_object_new_object();
		auto str = [o](const char *key, const std::string &v) {
			json_object_object_add(o, key, json_object_new_string_len(v.data(), (int)v.size()));
		};
		str("imei", m.imei);
		json_object_object_add(o, "rssi", json_object_new_int(m.rssi));
		str("net_type", m.net_type);
		str("registration", m.registration);
		json_object_object_add(o, "registration_code", json_object_new_int(m.registration_code));
		str("data_connectivity", m.data_connectivity);
		str("roaming", m.roaming);
		str("plmn_description", m.plmn_description);
		str("plmn_code", m.plmn_code);
		str("device", m.device);
		str("port", m.port);
		str("band", m.band);
		str("sim_status", m.sim_status);
		json_object_array_add(arr, o);
	}
	// The text json-c returns belongs to arr, so it is copied into a std::string before
	// json_object_put frees the array together with the records added to it.
	std::string text = json_object_to_json_string_ext(arr, JSON_C_TO_STRING_SPACED);
	printf("JSON is  %s\n", text.c_str());
	json_object_put(arr);
	return text;
}
