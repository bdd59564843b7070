/* The plain way out: the host's own reset is static, so it stays in its
 * file and the library's keeps the name everywhere else. */
int host_resets = 0;

static void reset(void) { ++host_resets; }

void host_clear_meters(void) { reset(); }
