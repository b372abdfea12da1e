// The restart file "torvex.NN": a parameter file of the current components.
#ifndef TORVEX_OUTPUT_OUTMENU_H
#define TORVEX_OUTPUT_OUTMENU_H

#include "torvex/structs.h"

#include <string>

// Room for "torvex." and any int.
constexpr int RESTART_NAME_SIZE = 32;

// Writes the components as a new restart file with menu, the positions
// shifted by the offsets, and puts its name into newout (at least
// RESTART_NAME_SIZE bytes).  The name is "torvex.%02d" with the first
// number from 1 up that names no existing file.  The file is written
// beside under a name of its own and takes that name only once it is
// complete, and only while no file has it: an existing file is never
// overwritten, even by a concurrent run, and a file cut short never has a
// restart name.  Sets input.create to 0 so that the file asks for a fit.
// Returns 0, or 1 after a message when the file cannot be written (newout
// is then "none", and no part of the file is left).
int outmenu(const fitpars *fpar, char *newout, float xoffset, float yoffset, float chisq, int ndof);

// Keeps the set-up as the editor left it (the settings in and the
// components from fpar, as the menu writes them), so that a run that ends
// before it writes a restart file (a display that cannot be set up, a value
// refused at completion, an image that cannot be used) does not lose what
// was typed: unless outmenu writes a restart file first, the set-up is
// written as the next restart file by write_kept_setup, or else at the end
// of the process, with a message that names it.
void keep_setup(const inpars *in, const fitpars *fpar);

// Writes the kept set-up as the next restart file, once (the settings as
// typed, P included), and returns its name; null when nothing is kept, or
// after a message on standard output when the file cannot be written.
const char *write_kept_setup();

// How to go on from the kept set-up named name, for the messages that name
// it: a set-up left with S) 1 opens the editor again when it is run, one
// with S) 0 runs as it stands.
std::string kept_setup_hint(const char *name);

#endif
