// Settings of the gateway: compiled defaults, command-line options and the
// UCI package modbus-rtu-to-tcp.
#pragma once

#include <stdint.h>
#include <stddef.h>

#define PROGNAME "modbus-rtu-to-tcp"
#define VERSION "0.4.1"

// Every text setting holds at most 1023 characters and its terminator.
#define INTBUFSIZE 1023
#define CFG_TEXT_SIZE (INTBUFSIZE + 1)

#define DEFAULT_LOG_DIR "/var/log/"
#define DEFAULT_LOG_NAME "mbus.log"
#define DEFAULT_TTY_PORT "/dev/ttyS0"
#define DEFAULT_TTY_SPEED 19200
#define DEFAULT_TTY_MODE "8N1"
#define DEFAULT_SERVER_ADDR "0.0.0.0"
#define DEFAULT_SERVER_PORT 502
#define DEFAULT_MAXCONN 32
#define DEFAULT_MAXTRY 3
#define DEFAULT_CONNTIMEOUT 60
#define DEFAULT_RQSTPAUSE 100
#define DEFAULT_RESPWAIT 500
#define DEFAULT_DBGLVL 2

#define MAX_DBGLVL 9
#define MAX_MAXCONN 128
#define MAX_MAXTRY 15
#define MAX_RQSTPAUSE 10000
#define MAX_RESPWAIT 10000
#define MAX_CONNTIMEOUT 1000

#define CFG_OPTSTRING "dhty:Y:v:L:p:s:m:A:P:C:N:R:W:T:c:"

struct cfg_rec {
	int8_t dbglvl;
	char logname[CFG_TEXT_SIZE];
	char ttyport[CFG_TEXT_SIZE];
	int32_t ttyspeed;
	char ttymode[CFG_TEXT_SIZE];
	int32_t trxcntl;
	char trxcntl_file[CFG_TEXT_SIZE];
	char serveraddr[CFG_TEXT_SIZE];
	int32_t serverport;
	int32_t maxconn;
	int32_t maxtry;
	int32_t conntimeout;
	uint32_t rqstpause;
	uint32_t respwait;
};

extern cfg_rec cfg;

// The program name: the first argument after its last "/".
extern const char *exename;

// The fourteen options of the package, in the order of the settings: the
// rows of the option table that the command line and the package share.
enum modbus_conf_option_id {
	CONF_DBGLVL,
	CONF_LOGNAME,
	CONF_TTYPORT,
	CONF_TTYSPEED,
	CONF_TTYMODE,
	CONF_TRXCNTL,
	CONF_TRXCNTL_FILE,
	CONF_SERVERADDR,
	CONF_SERVERPORT,
	CONF_MAXCONN,
	CONF_MAXTRY,
	CONF_CONNTIMEOUT,
	CONF_RQSTPAUSE,
	CONF_RESPWAIT,
	CONF_OPTION_COUNT
};

// One section of type modbus_rtu_to_tcp of the package, as read. Absent
// texts are null; absent or malformed numbers are 0 (`number_set` tells
// which number options the section holds at all: bit 1 << id).
struct uci_modbus_conf {
	uci_modbus_conf *next;
	char *name;
	char *dbglvl;
	char *logname;
	char *ttyport;
	int32_t ttyspeed;
	char *ttymode;
	int32_t trxcntl;
	char *trxcntl_file;
	char *serveraddr;
	int32_t serverport;
	int32_t maxconn;
	int32_t maxtry;
	int32_t conntimeout;
	int32_t rqstpause;
	int32_t respwait;
	unsigned number_set;
};

struct modbus_conf_list {
	uci_modbus_conf *head;
	uci_modbus_conf *tail;
};

extern modbus_conf_list lh_modbus_conf;

void cfg_init(void);
// Prints the usage text with the compiled defaults (and leaves cfg at them).
void usage_print(const char *exename);
[[noreturn]] void usage(const char *exename);

// Applies one command-line option to cfg. Returns CFG_OPT_OK, CFG_OPT_USAGE
// for -h, or CFG_OPT_ERROR with the error line (without newline) in err.
enum { CFG_OPT_OK = 0, CFG_OPT_USAGE = 1, CFG_OPT_ERROR = -1 };
int cfg_option(int letter, const char *arg, char *err, size_t errsize);

int cfg_read_file(const char *confdir);
void set_uci_values(void);
void modbus_conf_free(void);

// Section-map operations used while the package is parsed.
uci_modbus_conf *modbus_section_alloc(void);
int modbus_section_init(uci_modbus_conf *rec, const char *name);
int modbus_section_add(uci_modbus_conf *rec);

// Reads a number with automatic base; characters after it are ignored.
long long cfg_number(const char *text);
// Copies a text setting, cut at 1023 characters.
void cfg_copy_text(char *dst, const char *src);
