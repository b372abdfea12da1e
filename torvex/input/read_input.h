// The parameter file: reader and the interactive editor.  One line syntax
// serves the file named on the command line, files read from the editor
// with T, and the lines typed into the editor.
#ifndef TORVEX_INPUT_READ_INPUT_H
#define TORVEX_INPUT_READ_INPUT_H

#include "torvex/structs.h"

#include <cstdio>

// Longest line read from a file or from the editor; a longer line is
// refused as a whole (a comment line is skipped as any other).  Room for a
// key and two full file names.
constexpr int PARLINE_LEN = 4095;

// Reads the parameter file named in input->initparfile (prompting for a
// name when it is empty; without a file that opens, the editor is turned
// on, else the file's S) decides), then prints the menu and runs the
// editor while input->interact is 1; *edited (when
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
// word as a whole (with or without ")" or ":", in any case), or the part
// of the first word up to its ")" or ":" when that is a key with the first
// value attached (J)26 reads as J) 26); a line whose first word is no key
// is refused with a message (naming the file and the line of a file) and
// the list of commands, and changes nothing.  A word that begins with '#'
// and the words after it are a comment.  A line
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
// input adds none.  A type is a whole word of the list.
void checkpar(const char *line, inpars *input, fitpars *fpar, int *cur, file_reading *file);

// Reads every line of an open parameter file through checkpar, with
// totnobj as the current component number; name is the file's name, for
// the messages.  A line longer than PARLINE_LEN characters that is not a
// comment is refused.  Returns the number of lines refused.
int read_template(FILE *f, const char *name, inpars *input, fitpars *fpar);

// Reads one line from standard input into buf (at most n-1 characters, no
// newline; *cut, when given, says whether the line was longer).  Returns
// the number of characters kept, or -1 at end of input, after which the
// next call reads standard input again (a Ctrl-D on a terminal ends one
// answer, not the terminal).
int mygetline(char *buf, int n, bool *cut = nullptr);

// Reads and discards one line of standard input.
void clearbuff();

// Removes component n (1..sample->nobjs) and decrements sample->nobjs.
void del_obj(fitpars *fpar, int n, sampars *sample);

// Frees the nodes behind the list head (the head belongs to its owner).
void free_objects(fitpars *fpar);

#endif
