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

cfg_rec cfg;
const char *exename = PROGNAME;
modbus_conf_list lh_modbus_conf;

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

// -s: the whole argument is a decimal number (leading blanks and a sign
// allowed) that is not 0 and fits the setting.
static bool parse_speed(const char *arg, int32_t *speed)
{
	char *end;
	errno = 0;
	long long v = strtoll(arg, &end, 10);
	if (end == arg || *end != '\0' || errno == ERANGE || v == 0 || v < INT32_MIN || v > INT32_MAX)
		return false;
	*speed = (int32_t)v;
	return true;
}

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

int cfg_option(int letter, const char *arg, char *err, size_t errsize)
{
	long long v;

	switch (letter) {
	case 'h':
		return CFG_OPT_USAGE;
	case 'd':
		break;
	case 'L':
		if (arg[0] == '/')
			cfg_copy_text(cfg.logname, arg);
		else if (arg[0] == '-')
			cfg.logname[0] = '\0';
		else
			snprintf(cfg.logname, CFG_TEXT_SIZE, "%s%s", DEFAULT_LOG_DIR, arg);
		break;
	case 'v':
		v = cfg_number(arg);
		if (v < 0 || v > MAX_DBGLVL) {
			snprintf(err, errsize, "%s: -v: invalid loglevel value (%lld, must be 0-%d)", exename, v,
			         MAX_DBGLVL);
			return CFG_OPT_ERROR;
		}
		cfg.dbglvl = (int8_t)v;
		break;
	case 'c':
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
	case 'C':
		v = cfg_number(arg);
		if (v < 1 || v > MAX_MAXCONN) {
			snprintf(err, errsize, "%s: -C: invalid maxconn value (%lld, must be 1-%d)", exename, v,
			         MAX_MAXCONN);
			return CFG_OPT_ERROR;
		}
		cfg.maxconn = (int32_t)v;
		break;
	case 'N':
		v = cfg_number(arg);
		if (v < 0 || v > MAX_MAXTRY) {
			snprintf(err, errsize, "%s: -N: invalid maxtry value (%lld, must be 0-%d)", exename, v,
			         MAX_MAXTRY);
			return CFG_OPT_ERROR;
		}
		cfg.maxtry = (int32_t)v;
		break;
	case 'R':
		v = cfg_number(arg);
		if (v < 1 || v > MAX_RQSTPAUSE) {
			snprintf(err, errsize, "%s: -R: invalid inter-request pause value (%llu, must be 1-%d)",
			         exename, as_ulong32(v), MAX_RQSTPAUSE);
			return CFG_OPT_ERROR;
		}
		cfg.rqstpause = (uint32_t)v;
		break;
	case 'W':
		v = cfg_number(arg);
		if (v < 1 || v > MAX_RESPWAIT) {
			snprintf(err, errsize, "%s: -W: invalid response wait time value (%llu, must be 1-%d)",
			         exename, as_ulong32(v), MAX_RESPWAIT);
			return CFG_OPT_ERROR;
		}
		cfg.respwait = (uint32_t)v;
		break;
	case 'T':
		v = cfg_number(arg);
		if (v < 0 || v > MAX_CONNTIMEOUT) {
			snprintf(err, errsize, "%s: -T: invalid connection timeout value (%lld, must be 0-%d)",
			         exename, v, MAX_CONNTIMEOUT);
			return CFG_OPT_ERROR;
		}
		cfg.conntimeout = (int32_t)v;
		break;
	default:
		snprintf(err, errsize, "%s: unknown option -%c", exename, letter);
		return CFG_OPT_ERROR;
	}
	return CFG_OPT_OK;
}

/* The UCI map of the package: one section map for the type
 * "modbus_rtu_to_tcp" with the fourteen options of the settings. */

enum opt_kind { OPT_TEXT, OPT_NUMBER };

struct modbus_conf_option {
	const char *name;
	opt_kind kind;
	size_t offset;
};

static const modbus_conf_option modbus_conf_interface_options[] = {
	{"dbglvl", OPT_TEXT, offsetof(uci_modbus_conf, dbglvl)},
	{"logname", OPT_TEXT, offsetof(uci_modbus_conf, logname)},
	{"ttyport", OPT_TEXT, offsetof(uci_modbus_conf, ttyport)},
	{"ttyspeed", OPT_NUMBER, offsetof(uci_modbus_conf, ttyspeed)},
	{"ttymode", OPT_TEXT, offsetof(uci_modbus_conf, ttymode)},
	{"trxcntl", OPT_NUMBER, offsetof(uci_modbus_conf, trxcntl)},
	{"trxcntl_file", OPT_TEXT, offsetof(uci_modbus_conf, trxcntl_file)},
	{"serveraddr", OPT_TEXT, offsetof(uci_modbus_conf, serveraddr)},
	{"serverport", OPT_NUMBER, offsetof(uci_modbus_conf, serverport)},
	{"maxconn", OPT_NUMBER, offsetof(uci_modbus_conf, maxconn)},
	{"maxtry", OPT_NUMBER, offsetof(uci_modbus_conf, maxtry)},
	{"conntimeout", OPT_NUMBER, offsetof(uci_modbus_conf, conntimeout)},
	{"rqstpause", OPT_NUMBER, offsetof(uci_modbus_conf, rqstpause)},
	{"respwait", OPT_NUMBER, offsetof(uci_modbus_conf, respwait)},
};

// Rows of the table above whose presence matters beyond their value.
enum { ROW_TTYSPEED = 3, ROW_SERVERPORT = 8 };

struct uci_section_map {
	const char *type;
	uci_modbus_conf *(*alloc)(void);
	int (*init)(uci_modbus_conf *rec, const char *name);
	int (*add)(uci_modbus_conf *rec);
	const modbus_conf_option *options;
	size_t n_options;
};

static const uci_section_map modbus_map = {
	"modbus_rtu_to_tcp",
	modbus_section_alloc,
	modbus_section_init,
	modbus_section_add,
	modbus_conf_interface_options,
	sizeof(modbus_conf_interface_options) / sizeof(modbus_conf_interface_options[0]),
};

uci_modbus_conf *modbus_section_alloc(void)
{
	return (uci_modbus_conf *)calloc(1, sizeof(uci_modbus_conf));
}

int modbus_section_init(uci_modbus_conf *rec, const char *name)
{
	rec->next = nullptr;
	rec->name = strdup(name);
	return 0;
}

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
		char *texts[] = {rec->name, rec->dbglvl, rec->logname, rec->ttyport,
		                 rec->ttymode, rec->trxcntl_file, rec->serveraddr};
		for (char *t : texts)
			free(t);
		free(rec);
		rec = next;
	}
	lh_modbus_conf.head = lh_modbus_conf.tail = nullptr;
}

// A number option: automatic base, nothing after the number, 32 bits.
static bool option_number(const char *text, int32_t *value)
{
	char *end;
	errno = 0;
	long long v = strtoll(text, &end, 0);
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
			option_number(value->c_str(), (int32_t *)field);
			rec->number_set |= 1u << i;
		}
	}
	map->add(rec);
}

int cfg_read_file(const char *confdir)
{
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

// A number option held to the range of its command-line option; one outside
// it leaves the setting as it was.
static bool in_range(const uci_modbus_conf *rec, const char *option, long long value, long long lo,
                     long long hi, long long kept)
{
	if (value >= lo && value <= hi)
		return true;
	char range[32];
	snprintf(range, sizeof(range), "%lld-%lld", lo, hi);
	refuse(rec, option, value, range, kept);
	return false;
}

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

	if (rec->dbglvl) {
		long long v = cfg_number(rec->dbglvl);
		if (in_range(rec, "dbglvl", v, 0, MAX_DBGLVL, cfg.dbglvl))
			cfg.dbglvl = (int8_t)v;
	}
	if (rec->logname)
		cfg_copy_text(cfg.logname, rec->logname);
	if (rec->ttyport)
		cfg_copy_text(cfg.ttyport, rec->ttyport);
	if (rec->ttymode)
		cfg_copy_text(cfg.ttymode, rec->ttymode);
	if (rec->trxcntl_file)
		cfg_copy_text(cfg.trxcntl_file, rec->trxcntl_file);
	if (rec->serveraddr)
		cfg_copy_text(cfg.serveraddr, rec->serveraddr);

	if (rec->number_set & (1u << ROW_TTYSPEED)) {
		if (rec->ttyspeed != 0)
			cfg.ttyspeed = rec->ttyspeed;
		else
			refuse(rec, "ttyspeed", rec->ttyspeed, "non-zero", cfg.ttyspeed);
	}
	cfg.trxcntl = rec->trxcntl;
	if (rec->number_set & (1u << ROW_SERVERPORT)) {
		if ((rec->serverport & 0xffff) != 0)
			cfg.serverport = rec->serverport;
		else
			refuse(rec, "serverport", rec->serverport, "non-zero in its low 16 bits", cfg.serverport);
	}
	if (in_range(rec, "maxconn", rec->maxconn, 1, MAX_MAXCONN, cfg.maxconn))
		cfg.maxconn = rec->maxconn;
	if (in_range(rec, "maxtry", rec->maxtry, 0, MAX_MAXTRY, cfg.maxtry))
		cfg.maxtry = rec->maxtry;
	if (in_range(rec, "conntimeout", rec->conntimeout, 0, MAX_CONNTIMEOUT, cfg.conntimeout))
		cfg.conntimeout = rec->conntimeout;
	if (in_range(rec, "rqstpause", rec->rqstpause, 1, MAX_RQSTPAUSE, cfg.rqstpause))
		cfg.rqstpause = (uint32_t)rec->rqstpause;
	if (in_range(rec, "respwait", rec->respwait, 1, MAX_RESPWAIT, cfg.respwait))
		cfg.respwait = (uint32_t)rec->respwait;
}

void set_uci_values(void)
{
	for (const uci_modbus_conf *rec = lh_modbus_conf.head; rec; rec = rec->next)
		apply_section(rec);
}
