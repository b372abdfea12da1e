/*
 * Asks setupterm whether the terminal type is described, then frees the entry it loaded.
 */
#include "torvex/display/terminfo.h"

#include <curses.h>
#include <term.h>

bool terminal_known(const char *type, int fd)
{
    int err = 0;
    if (setupterm(type, fd, &err) != OK)
        return false;
    del_curterm(cur_term);
    return true;
}
