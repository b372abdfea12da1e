// The terminal database, asked before a curses screen is made.
#ifndef TORVEX_DISPLAY_TERMINFO_H
#define TORVEX_DISPLAY_TERMINFO_H

// Whether the terminal database describes the terminal type (null: the one
// TERM names) for the terminal on fd.  Leaves nothing set up.  Asked before
// newterm, which on a terminal it refuses keeps the screen it began to make.
bool terminal_known(const char *type, int fd);

#endif
