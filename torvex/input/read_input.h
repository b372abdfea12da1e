// The parameter file: reader and the interactive editor.  One line syntax
// serves the file named on the command line, files read from the editor
// with T, and the lines typed into the editor.
#ifndef TORVEX_INPUT_READ_INPUT_H
#define TORVEX_INPUT_READ_INPUT_H

#include "torvex/structs.h"

#include <cstdio>

// Longest line kept from a file or from the editor; the rest of a longer
// line is dropped with a notice.  Room for a key and two full file names.
constexpr int PARLINE_LEN = 4095;

// Reads the parameter file named in input->initparfile (prompting for a
// name when it is empty, which also turns the editor on), then prints the
// menu and runs the editor while input->interact is 1; *edited (when
// given) becomes true once the editor has asked for a line.  Returns 0, or
// 1 when a file named on the command line cannot be opened or is a folder,
// when the file cannot be read (each after a message on standard error),
// or when it has refused lines (each named as it is read, then a message
// on standard output); the editor does not run then.
int read_input(inpars *input, fitpars *fpar, bool *edited = nullptr);

// What checkpar keeps while it reads one file: its name and the number of
// the line (for the messages), whether the lines of a component of an
// unknown type are being skipped, and the lines refused so far (a line
// with a value refused, not one with an unknown key).
struct file_reading {
    const char *name = "";
    int line = 0;
    bool skipping = false;
    int refused_lines = 0;
    int last_refused = 0; // the number of the line counted last
};

// Applies one parameter-file or editor line.  *cur is the current
// component number (1-based).  file is the state of the file the line
// comes from, null for a line typed into the editor.  The key is the first
// word as a whole (with or without ")" or ":", in any case); a line whose
// first word is no key is refused with a message (naming the file and the
// line of a file) and the list of commands, and changes nothing.  A line
// gives every value its key takes, each a word that reads whole as the
// number of its slot (a float, a whole number, a switch 0 or 1); words
// after them are a comment.  A line that gives fewer, a value word that is
// not its number (14,5  2x  one) and a value outside its range are refused
// with a message that names the file, the line and the word (file given),
// counted in file, and the line changes nothing.  In a
// file, an unknown component type is reported and its block skipped (until
// the next component or "M n") rather than asked for on standard input,
// and a component added becomes the current one; in the editor it does
// not, and the type is asked for until a word names one (each other word
// answered with the list of the types) or an empty line or the end of the
// input adds none.
void checkpar(const char *line, inpars *input, fitpars *fpar, int *cur, file_reading *file);

// Reads every line of an open parameter file through checkpar, with
// totnobj as the current component number; name is the file's name, for
// the messages.  Returns the number of lines refused.
int read_template(FILE *f, const char *name, inpars *input, fitpars *fpar);

// Reads one line from standard input into buf (at most n-1 characters, no
// newline).  Returns the number of characters kept, or -1 at end of input.
int mygetline(char *buf, int n);

// Reads and discards one line of standard input.
void clearbuff();

// Removes component n (1..sample->nobjs) and decrements sample->nobjs.
void del_obj(fitpars *fpar, int n, sampars *sample);

// Frees the nodes behind the list head (the head belongs to its owner).
void free_objects(fitpars *fpar);

#endif
