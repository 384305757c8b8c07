// The gateway's levelled log and its signal handling.
#pragma once

#include <signal.h>
#include <stddef.h>
#include <stdint.h>

#include "cfg.h"

// One log line: time stamp, message and newline in at most 1023 characters.
#define LOG_LINE_SIZE 1024
#define LOG_TIME_SIZE 32

extern char logfullname[CFG_TEXT_SIZE];

// Number of the terminating signal that arrived, 0 while none has.
extern volatile sig_atomic_t sig_flag;

int log_init(const char *logname);
int log_app(const char *path, const char *text);
void logw(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));

// "[%2.2x]" for each byte, without separators, cut to fit `size`.
void hex_dump(char *out, size_t size, const uint8_t *bytes, size_t n);

void sig_init(void);
void sig_handler(int sig);
[[noreturn]] void sig_exec(void);
void sig_segv(int sig);
void sig_bus(int sig);
