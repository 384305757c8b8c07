// Settings of the gateway: compiled defaults, command-line options and the
// UCI package modbus-rtu-to-tcp.
#include "cfg.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <uci.h>

// The settings in force. cfg_init fills in the defaults and must run first; cfg_option and
// set_uci_values then overwrite single fields, so the last writer of a field wins.
cfg_rec cfg;
const char *exename = PROGNAME;
modbus_conf_list lh_modbus_conf;

// dst must have room for CFG_TEXT_SIZE bytes. Longer text is cut to CFG_TEXT_SIZE - 1 characters,
// and the result is ended with a zero byte either way.
void cfg_copy_text(char *dst, const char *src)
{
	snprintf(dst, CFG_TEXT_SIZE, "%s", src);
}

void cfg_init(void)
{
	cfg.dbglvl = DEFAULT_DBGLVL;
	cfg_copy_text(cfg.logname, DEFAULT_LOG_NAME);
	cfg_copy_text(cfg.ttyport, DEFAULT_TTY_PORT);
	cfg.ttyspeed = DEFAULT_TTY_SPEED;
	cfg_copy_text(cfg.ttymode, DEFAULT_TTY_MODE);
	cfg.trxcntl = 0;
	cfg.trxcntl_file[0] = '\0';
	cfg_copy_text(cfg.serveraddr, DEFAULT_SERVER_ADDR);
	cfg.serverport = DEFAULT_SERVER_PORT;
	cfg.maxconn = DEFAULT_MAXCONN;
	cfg.maxtry = DEFAULT_MAXTRY;
	cfg.conntimeout = DEFAULT_CONNTIMEOUT;
	cfg.rqstpause = DEFAULT_RQSTPAUSE;
	cfg.respwait = DEFAULT_RESPWAIT;
}

void usage_print(const char *name)
{
	// The help text takes its default values from cfg, so cfg is reset first. Settings made
	// earlier are lost, and a caller that goes on running would have to set them again.
	cfg_init();
	printf("%s-%s\n\n"
	       "Usage: %s [-h] [-d] [-L logfile] [-v level] [-c cfgfile] \n"
	       "             [-p device] [-s speed] [-m mode]\n"
	       "             [-t] [-y sysfsfile] [-Y sysfsfile]\n"
	       "             [-A address] [-P port] [-C maxconn] [-N retries]\n"
	       "             [-R pause] [-W wait] [-T timeout]\n"
	       "\n"
	       "Options:\n"
	       "  -h         : this help\n"
	       "  -d         : don't daemonize\n"
	       "  -L logfile : set log file name (default %s%s, \n"
	       "               '-' for logging to STDOUT only)\n"
	       "  -v level   : set log level (0-9, default %d, 0 - errors only)\n"
	       "  -c cfgfile : read configuration from cfgfile\n"
	       "  -p device  : set serial port device name (default %s)\n"
	       "  -s speed   : set serial port speed (default %d)\n"
	       "  -m mode    : set serial port mode (default %s)\n"
	       "  -A address : set TCP server address to bind (default %s)\n"
	       "  -P port    : set TCP server port number (default %d)\n"
	       "  -t         : enable RTS RS-485 data direction control using RTS\n"
	       "  -y         : enable RTS RS-485 data direction control using sysfs file, active transmit\n"
	       "  -Y         : enable RTS RS-485 data direction control using sysfs file, active receive\n"
	       "  -C maxconn : set maximum number of simultaneous TCP connections\n"
	       "               (1-%d, default %d)\n"
	       "  -N retries : set maximum number of request retries\n"
	       "               (0-%d, default %d, 0 - without retries)\n"
	       "  -R pause   : set pause between requests in milliseconds\n"
	       "               (1-%d, default %lu)\n"
	       "  -W wait    : set response wait time in milliseconds\n"
	       "               (1-%d, default %lu)\n"
	       "  -T timeout : set connection timeout value in seconds\n"
	       "               (0-%d, default %d, 0 - no timeout)\n",
	       PROGNAME, VERSION, name, DEFAULT_LOG_DIR, DEFAULT_LOG_NAME, (int)cfg.dbglvl, cfg.ttyport,
	       (int)cfg.ttyspeed, cfg.ttymode, cfg.serveraddr, (int)cfg.serverport, MAX_MAXCONN,
	       (int)cfg.maxconn, MAX_MAXTRY, (int)cfg.maxtry, MAX_RQSTPAUSE, (unsigned long)cfg.rqstpause,
	       MAX_RESPWAIT, (unsigned long)cfg.respwait, MAX_CONNTIMEOUT, (int)cfg.conntimeout);
}

void usage(const char *name)
{
	usage_print(name);
	fflush(stdout);
	exit(0);
}

// Base 0 lets the prefix choose the base: "0x10" is 16 and "010" is 8. Text after the number is
// ignored, text without a number gives 0, and a number too large for a long long ends up at the
// type's limit.
long long cfg_number(const char *text)
{
	return strtoll(text, nullptr, 0);
}

// The value a 32-bit "%lu" shows for a number of the -R and -W options.
static unsigned long long as_ulong32(long long v)
{
	if (v < 0 && v >= INT32_MIN)
		return (uint32_t)v;
	return (unsigned long long)v;
}

static bool speed_ok(long long v);

// -s: the whole argument is a decimal number (leading blanks and a sign
// allowed) that is not 0 and fits the setting.
static bool parse_speed(const char *arg, int32_t *speed)
{
	char *end;
	// strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
	// refuse a good number.
	errno = 0;
	long long v = strtoll(arg, &end, 10);
	// end == arg means no digits were read, and a character left at end means text after the
	// number. The speed is written only after all tests pass, so a refused argument keeps the
	// former one.
	if (end == arg || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX || !speed_ok(v))
		return false;
	*speed = (int32_t)v;
	return true;
}

// Checks a mode such as "8N1" character by character and leaves storing it to cfg_option. The
// parity may be in either case; the capital letter is not written back, so "8e1" is stored as
// typed.
static bool parse_mode(const char *arg, char *err, size_t errsize)
{
	if (strlen(arg) != 3) {
		snprintf(err, errsize, "%s: -m: invalid serial port mode ('%s')", exename, arg);
		return false;
	}
	if (arg[0] != '8') {
		snprintf(err, errsize, "%s: -m: invalid serial port character size (%c, must be 8)", exename,
		         arg[0]);
		return false;
	}
	char parity = (char)toupper((unsigned char)arg[1]);
	if (parity != 'N' && parity != 'E' && parity != 'O') {
		snprintf(err, errsize, "%s: -m: invalid serial port parity (%c, must be N, E or O)", exename,
		         parity);
		return false;
	}
	if (arg[2] != '1' && arg[2] != '2') {
		snprintf(err, errsize, "%s: -m: invalid serial port stop bits (%c, must be 1 or 2)", exename,
		         arg[2]);
		return false;
	}
	return true;
}

static const struct modbus_conf_option *option_by_letter(int letter);
static bool option_value_ok(const struct modbus_conf_option &o, long long v);
static void option_set_number(const struct modbus_conf_option &o, long long v);
static void option_range_error(const struct modbus_conf_option &o, long long v, char *err, size_t errsize);

// Applies one command-line option to cfg at once, so options take effect in the order of the calls
// and a later one overrides an earlier one. Returns CFG_OPT_ERROR with a message in err,
// CFG_OPT_USAGE for -h, or CFG_OPT_OK. arg may be null only for letters that do not read it, such
// as h, d and t.
int cfg_option(int letter, const char *arg, char *err, size_t errsize)
{
	switch (letter) {
	case 'h':
		return CFG_OPT_USAGE;
	case 'd':
		break;
	case 'L':
		// A relative name goes under DEFAULT_LOG_DIR. A leading '-' empties the name, for what the
		// help text calls logging to STDOUT only.
		if (arg[0] == '/')
			cfg_copy_text(cfg.logname, arg);
		else if (arg[0] == '-')
			cfg.logname[0] = '\0';
		else
			snprintf(cfg.logname, CFG_TEXT_SIZE, "%s%s", DEFAULT_LOG_DIR, arg);
		break;
	case 'c':
		// The package's values land in cfg right here: they override options given before -c and
		// are overridden by those after it. A package that fails to load is reported by
		// cfg_read_file and is no option error.
		cfg_read_file(arg);
		break;
	case 'p':
		if (arg[0] == '/')
			cfg_copy_text(cfg.ttyport, arg);
		else
			snprintf(cfg.ttyport, CFG_TEXT_SIZE, "/dev/%s", arg);
		break;
	case 's':
		if (!parse_speed(arg, &cfg.ttyspeed)) {
			snprintf(err, errsize, "%s: -s: invalid serial port speed (%s)", exename, arg);
			return CFG_OPT_ERROR;
		}
		break;
	case 'm':
		if (!parse_mode(arg, err, errsize))
			return CFG_OPT_ERROR;
		cfg_copy_text(cfg.ttymode, arg);
		break;
	case 't':
		cfg.trxcntl = 1;
		break;
	case 'y':
	case 'Y':
		cfg.trxcntl = letter == 'y' ? 2 : 3;
		cfg_copy_text(cfg.trxcntl_file, arg);
		break;
	case 'A':
		cfg_copy_text(cfg.serveraddr, arg);
		break;
	case 'P':
		cfg.serverport = (int32_t)(uint32_t)(unsigned long long)cfg_number(arg);
		break;
	default: {
		// -v, -C, -N, -R, -W, -T: a number held to its option's range.
		const modbus_conf_option *o = option_by_letter(letter);
		if (!o) {
			snprintf(err, errsize, "%s: unknown option -%c", exename, letter);
			return CFG_OPT_ERROR;
		}
		long long v = cfg_number(arg);
		if (!option_value_ok(*o, v)) {
			option_range_error(*o, v, err, errsize);
			return CFG_OPT_ERROR;
		}
		option_set_number(*o, v);
		break;
	}
	}
	return CFG_OPT_OK;
}

/* The UCI map of the package: one section map for the type
 * "modbus_rtu_to_tcp" with the fourteen options of the settings. */

enum opt_kind { OPT_TEXT, OPT_NUMBER };

// How a value is held to what the gateway can run with.
enum opt_check {
	CHECK_NONE,
	CHECK_RANGE,   // lo .. hi
	CHECK_NONZERO, // anything but 0
};

// The setting an option fills.
enum cfg_field_kind { FIELD_TEXT, FIELD_INT8, FIELD_INT32, FIELD_UINT32 };

// One row describes an option for both sources: map_parse_section uses name, kind and offset to
// fill the section record, apply_section uses field and cfg_offset to move the value on into cfg,
// and the command line finds its row by letter. A new option needs an id, a row at that position,
// and members in both structs of the types the row states.
struct modbus_conf_option {
	modbus_conf_option_id id;
	const char *name;     // the UCI option
	opt_kind kind;        // as the section record holds it
	// Leads to a char * for OPT_TEXT and to an int32_t for OPT_NUMBER; the casts that use it
	// depend on that.
	size_t offset;        // its field in uci_modbus_conf
	cfg_field_kind field; // its setting in cfg
	size_t cfg_offset;
	char letter;          // the command-line option that takes a number, or 0
	const char *what;     // the value's name in the command line's error line
	opt_check check;
	long long lo, hi;
	bool when_set;        // a number applied only when the section holds it
};

#define CONF(field) offsetof(uci_modbus_conf, field)
#define CFG(field) offsetof(cfg_rec, field)

// Indexed by modbus_conf_option_id.
static constexpr modbus_conf_option modbus_conf_interface_options[] = {
	{CONF_DBGLVL, "dbglvl", OPT_TEXT, CONF(dbglvl), FIELD_INT8, CFG(dbglvl), 'v', "loglevel", CHECK_RANGE, 0,
	 MAX_DBGLVL, false},
	{CONF_LOGNAME, "logname", OPT_TEXT, CONF(logname), FIELD_TEXT, CFG(logname), 0, nullptr, CHECK_NONE, 0, 0,
	 false},
	{CONF_TTYPORT, "ttyport", OPT_TEXT, CONF(ttyport), FIELD_TEXT, CFG(ttyport), 0, nullptr, CHECK_NONE, 0, 0,
	 false},
	{CONF_TTYSPEED, "ttyspeed", OPT_NUMBER, CONF(ttyspeed), FIELD_INT32, CFG(ttyspeed), 0, nullptr, CHECK_NONZERO,
	 0, 0, true},
	{CONF_TTYMODE, "ttymode", OPT_TEXT, CONF(ttymode), FIELD_TEXT, CFG(ttymode), 0, nullptr, CHECK_NONE, 0, 0,
	 false},
	{CONF_TRXCNTL, "trxcntl", OPT_NUMBER, CONF(trxcntl), FIELD_INT32, CFG(trxcntl), 0, nullptr, CHECK_NONE, 0, 0,
	 false},
	{CONF_TRXCNTL_FILE, "trxcntl_file", OPT_TEXT, CONF(trxcntl_file), FIELD_TEXT, CFG(trxcntl_file), 0, nullptr,
	 CHECK_NONE, 0, 0, false},
	{CONF_SERVERADDR, "serveraddr", OPT_TEXT, CONF(serveraddr), FIELD_TEXT, CFG(serveraddr), 0, nullptr,
	 CHECK_NONE, 0, 0, false},
	{CONF_SERVERPORT, "serverport", OPT_NUMBER, CONF(serverport), FIELD_INT32, CFG(serverport), 0, nullptr,
	 CHECK_NONE, 0, 0, true},
	{CONF_MAXCONN, "maxconn", OPT_NUMBER, CONF(maxconn), FIELD_INT32, CFG(maxconn), 'C', "maxconn", CHECK_RANGE,
	 1, MAX_MAXCONN, false},
	{CONF_MAXTRY, "maxtry", OPT_NUMBER, CONF(maxtry), FIELD_INT32, CFG(maxtry), 'N', "maxtry", CHECK_RANGE, 0,
	 MAX_MAXTRY, false},
	{CONF_CONNTIMEOUT, "conntimeout", OPT_NUMBER, CONF(conntimeout), FIELD_INT32, CFG(conntimeout), 'T',
	 "connection timeout", CHECK_RANGE, 0, MAX_CONNTIMEOUT, false},
	{CONF_RQSTPAUSE, "rqstpause", OPT_NUMBER, CONF(rqstpause), FIELD_UINT32, CFG(rqstpause), 'R',
	 "inter-request pause", CHECK_RANGE, 1, MAX_RQSTPAUSE, false},
	{CONF_RESPWAIT, "respwait", OPT_NUMBER, CONF(respwait), FIELD_UINT32, CFG(respwait), 'W', "response wait time",
	 CHECK_RANGE, 1, MAX_RESPWAIT, false},
};

#undef CONF
#undef CFG

// Evaluated by the compiler. The table is indexed by id, as speed_ok does with CONF_TTYSPEED, so a
// row out of place would apply another option's rule.
static constexpr bool rows_in_id_order()
{
	for (int i = 0; i < CONF_OPTION_COUNT; i++)
		if (modbus_conf_interface_options[i].id != i)
			return false;
	return true;
}
// modbus_map passes CONF_OPTION_COUNT as the length of the table, so with a row missing
// map_parse_section would read past its end.
static_assert(sizeof(modbus_conf_interface_options) / sizeof(modbus_conf_interface_options[0]) ==
                  CONF_OPTION_COUNT,
              "one row per option");
static_assert(rows_in_id_order(), "rows indexed by modbus_conf_option_id");

static const modbus_conf_option *option_by_letter(int letter)
{
	for (const modbus_conf_option &o : modbus_conf_interface_options)
		if (o.letter != 0 && o.letter == letter)
			return &o;
	return nullptr;
}

static bool option_value_ok(const modbus_conf_option &o, long long v)
{
	switch (o.check) {
	case CHECK_RANGE:
		return v >= o.lo && v <= o.hi;
	case CHECK_NONZERO:
		return v != 0;
	case CHECK_NONE:
		break;
	}
	return true;
}

static bool speed_ok(long long v)
{
	return option_value_ok(modbus_conf_interface_options[CONF_TTYSPEED], v);
}

static void option_set_number(const modbus_conf_option &o, long long v)
{
	// cfg is written by byte offset, so the row's field kind must match the real type of the
	// member. The casts below narrow without a check; callers test the value with option_value_ok
	// first.
	char *field = (char *)&cfg + o.cfg_offset;
	switch (o.field) {
	case FIELD_INT8:
		*(int8_t *)field = (int8_t)v;
		break;
	case FIELD_INT32:
		*(int32_t *)field = (int32_t)v;
		break;
	case FIELD_UINT32:
		*(uint32_t *)field = (uint32_t)v;
		break;
	case FIELD_TEXT:
		break;
	}
}

static long long option_current(const modbus_conf_option &o)
{
	const char *field = (const char *)&cfg + o.cfg_offset;
	switch (o.field) {
	case FIELD_INT8:
		return *(const int8_t *)field;
	case FIELD_INT32:
		return *(const int32_t *)field;
	case FIELD_UINT32:
		return *(const uint32_t *)field;
	case FIELD_TEXT:
		break;
	}
	return 0;
}

// The command line's error line: an unsigned setting shows the number as
// its 32 bits read it.
static void option_range_error(const modbus_conf_option &o, long long v, char *err, size_t errsize)
{
	char value[32];
	if (o.field == FIELD_UINT32)
		snprintf(value, sizeof(value), "%llu", as_ulong32(v));
	else
		snprintf(value, sizeof(value), "%lld", v);
	snprintf(err, errsize, "%s: -%c: invalid %s value (%s, must be %lld-%lld)", exename, o.letter, o.what, value,
	         o.lo, o.hi);
}

struct uci_section_map {
	const char *type;
	uci_modbus_conf *(*alloc)(void);
	int (*init)(uci_modbus_conf *rec, const char *name);
	int (*add)(uci_modbus_conf *rec);
	const modbus_conf_option *options;
	size_t n_options;
};

static const uci_section_map modbus_map = {
	"modbus_rtu_to_tcp", modbus_section_alloc, modbus_section_init, modbus_section_add,
	modbus_conf_interface_options, CONF_OPTION_COUNT,
};

uci_modbus_conf *modbus_section_alloc(void)
{
	// Zeroed memory is needed: a null text pointer and a clear bit in number_set are what mark an
	// option the section does not hold.
	return (uci_modbus_conf *)calloc(1, sizeof(uci_modbus_conf));
}

int modbus_section_init(uci_modbus_conf *rec, const char *name)
{
	rec->next = nullptr;
	rec->name = strdup(name);
	return 0;
}

// Appends at the tail to keep the order of the sections, since set_uci_values lets a later section
// override an earlier one. The list takes over the record, and modbus_conf_free releases it.
int modbus_section_add(uci_modbus_conf *rec)
{
	rec->next = nullptr;
	if (lh_modbus_conf.tail)
		lh_modbus_conf.tail->next = rec;
	else
		lh_modbus_conf.head = rec;
	lh_modbus_conf.tail = rec;
	return 0;
}

void modbus_conf_free(void)
{
	uci_modbus_conf *rec = lh_modbus_conf.head;
	while (rec) {
		uci_modbus_conf *next = rec->next;
		// Each text member that is allocated must be listed here, or it leaks; members never
		// filled are null, which free accepts. cfg holds its own copies and is not affected.
		char *texts[] = {rec->name, rec->dbglvl, rec->logname, rec->ttyport,
		                 rec->ttymode, rec->trxcntl_file, rec->serveraddr};
		for (char *t : texts)
			free(t);
		free(rec);
		rec = next;
	}
	// Cleared so that the next modbus_section_add starts a new list instead of linking to a freed
	// record.
	lh_modbus_conf.head = lh_modbus_conf.tail = nullptr;
}

// A number option: automatic base, nothing after the number, 32 bits.
static bool option_number(const char *text, int32_t *value)
{
	char *end;
	errno = 0;
	long long v = strtoll(text, &end, 0);
	// Unlike cfg_number, this refuses the whole text when anything follows the number: "9600x"
	// gives 0, not 9600.
	if (end == text || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) {
		*value = 0;
		return false;
	}
	*value = (int32_t)v;
	return true;
}

static void map_parse_section(const uci_section_map *map, const uci::Section &sec)
{
	uci_modbus_conf *rec = map->alloc();
	if (!rec)
		return;
	map->init(rec, sec.name.c_str());
	for (size_t i = 0; i < map->n_options; i++) {
		const modbus_conf_option &o = map->options[i];
		const std::string *value = sec.get(o.name);
		if (!value)
			continue;
		char *field = (char *)rec + o.offset;
		if (o.kind == OPT_TEXT) {
			*(char **)field = strdup(value->c_str());
		} else {
			// The result is not looked at: a text that is no number leaves 0, which apply_number
			// then judges. For ttyspeed and serverport a 0 is refused, so the setting stays.
			option_number(value->c_str(), (int32_t *)field);
			// Marked as given even when the text was no number. The shift needs ids below 32;
			// there are fourteen.
			rec->number_set |= 1u << o.id;
		}
	}
	map->add(rec);
}

int cfg_read_file(const char *confdir)
{
	// Drops the sections of an earlier read, which would otherwise be applied again. If the load
	// then fails, the list is empty and set_uci_values changes nothing.
	modbus_conf_free();

	uci::Context ctx(confdir);
	const uci::Package *pkg = ctx.load("modbus-rtu-to-tcp");
	if (!pkg) {
		printf("\nError getting configuration file\n");
	} else {
		for (const uci::Section &sec : pkg->sections)
			if (sec.type == modbus_map.type)
				map_parse_section(&modbus_map, sec);
	}
	set_uci_values();
	fflush(stdout);
	return 1;
}

static const char *text_or_null(const char *t)
{
	return t ? t : "(null)";
}

static void refuse(const uci_modbus_conf *rec, const char *option, long long value, const char *range,
                   long long kept)
{
	printf("%s: section '%.*s': invalid %s value (%lld, must be %s), keeping %lld\n", exename, INTBUFSIZE,
	       rec->name, option, value, range, kept);
}

// A number from the package held as its command-line option holds it; one
// outside leaves the setting as it was. A listener port of 0 in its low 16
// bits is refused here too: the command line takes the port as given.
static void apply_number(const uci_modbus_conf *rec, const modbus_conf_option &o, long long v)
{
	char range[48];
	if (!option_value_ok(o, v)) {
		if (o.check == CHECK_RANGE)
			snprintf(range, sizeof(range), "%lld-%lld", o.lo, o.hi);
		else
			snprintf(range, sizeof(range), "non-zero");
	} else if (o.id == CONF_SERVERPORT && (v & 0xffff) == 0) {
		// 65536 is 0x10000: its low 16 bits are 0, so it is refused like 0 itself, while 65537
		// passes.
		snprintf(range, sizeof(range), "non-zero in its low 16 bits");
	} else {
		option_set_number(o, v);
		return;
	}
	refuse(rec, o.name, v, range, option_current(o));
}

// Prints the raw record, then moves it into cfg row by row. A refused value does not stop the
// rest, so a section can be applied in part.
static void apply_section(const uci_modbus_conf *rec)
{
	const int t = INTBUFSIZE;
	printf("New modbus_conf section '%.*s'\n\tdbglvl: %.*s\n\tlogname: %.*s\n\tttyport_: %.*s\n"
	       "\tttyspeed_: %d\n\tttymode_: %.*s\n\ttrxcntl_: %d\n\ttrxcntl_file_: %.*s\n"
	       "\tserveraddr: %.*s\n\tserverport: %d\n\tmaxconn: %d\n\tmaxtry: %d\n\tconntimeout: %d\n"
	       "\trqstpause: %d\n\trespwait: %d\n",
	       t, rec->name, t, text_or_null(rec->dbglvl), t, text_or_null(rec->logname), t,
	       text_or_null(rec->ttyport), (int)rec->ttyspeed, t, text_or_null(rec->ttymode),
	       (int)rec->trxcntl, t, text_or_null(rec->trxcntl_file), t, text_or_null(rec->serveraddr),
	       (int)rec->serverport, (int)rec->maxconn, (int)rec->maxtry, (int)rec->conntimeout,
	       (int)rec->rqstpause, (int)rec->respwait);

	for (const modbus_conf_option &o : modbus_conf_interface_options) {
		const char *field = (const char *)rec + o.offset;
		if (o.kind == OPT_TEXT) {
			const char *text = *(char *const *)field;
			if (!text)
				continue;
			// dbglvl is the row that is text in the record but a number in cfg, so it is converted
			// and range-checked here.
			if (o.field == FIELD_TEXT)
				cfg_copy_text((char *)&cfg + o.cfg_offset, text);
			else
				apply_number(rec, o, cfg_number(text));
		} else if (!o.when_set || (rec->number_set & (1u << o.id))) {
			// Rows with when_set false are applied even if the section lacks the option, with the
			// 0 from calloc. A missing maxconn is therefore refused by its lower limit of 1 and
			// keeps its setting, with a message, while a missing trxcntl becomes 0.
			apply_number(rec, o, *(const int32_t *)field);
		}
	}
}

// An empty list leaves cfg as it was; otherwise each section in turn writes over what the one
// before it set.
void set_uci_values(void)
{
	for (const uci_modbus_conf *rec = lh_modbus_conf.head; rec; rec = rec->next)
		apply_section(rec);
}
