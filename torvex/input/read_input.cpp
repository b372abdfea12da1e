#include "torvex/input/read_input.h"
#include "torvex/input/menu.h"

#include "torvex/input/checkpars.h"
#include "util/number_text.h"
#include "torvex/model/component_types.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <sys/stat.h>
#include <type_traits>
#include <vector>

// The scan widths below ("%4095s") are PARLINE_LEN.
static_assert(PARLINE_LEN == 4095, "scan widths must follow the line length");

namespace {

// One line of at most n-1 characters, without its newline; the rest of a
// longer line is read and dropped, and *cut says so.  -1 at end of input
// before any character.
int read_line(FILE *f, char *buf, int n, bool *cut)
{
    int len = 0, c;
    bool any = false;
    *cut = false;
    while ((c = getc(f)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        if (len < n - 1)
            buf[len++] = static_cast<char>(c);
        else
            *cut = true;
    }
    buf[len] = '\0';
    return any ? len : -1;
}

void refuse(file_reading *file, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Reports a refused line, with the name of its file and its number there
// when it comes from a file, which counts it; a line typed into the editor
// is reported as it stands.
void refuse(file_reading *file, const char *fmt, ...)
{
    if (file) {
        printf("-- Parameter file %s, line %d: ", file->name, file->line);
        if (file->last_refused != file->line) {
            file->refused_lines++;
            file->last_refused = file->line;
        }
    } else {
        printf("-- ");
    }
    va_list ap;
    va_start(ap, fmt);
    vprintf(fmt, ap);
    va_end(ap);
    printf("\n");
}

// Copies a file name into its field unless it is too long for it.
void set_name(char *field, const char *word, char key, file_reading *file)
{
    if (strlen(word) > static_cast<size_t>(FILENAME_LEN)) {
        refuse(file, "%c) File name longer than %d characters refused.", key, FILENAME_LEN);
        return;
    }
    strcpy(field, word);
}

// The words of a line after its key, split at white space (a carriage
// return that ends the lines of a file written elsewhere too), up to a word
// that begins with '#': the comment of a line that gives no value there,
// such as the "D)" of a file without a PSF as the menu writes it.
std::vector<std::string> value_words(const char *line)
{
    std::vector<std::string> words;
    bool key = true;
    for (const char *p = line; *p;) {
        while (*p && isspace(static_cast<unsigned char>(*p)))
            p++;
        const char *start = p;
        while (*p && !isspace(static_cast<unsigned char>(*p)))
            p++;
        if (p == start || (!key && *start == '#'))
            break;
        if (!key)
            words.emplace_back(start, p);
        key = false;
    }
    return words;
}

// Reads a word as a number into the float it fills; 1e300 reads (as the
// infinity that the float makes of it) for the caller to refuse as a number
// that is not finite.
util::NumberRead read_real(const std::string &word, float *value)
{
    const util::NumberRead r = util::readNumber(word, value);
    return r == util::NumberRead::range ? util::NumberRead::ok : r;
}

// What a word refused where a whole number is wanted must be.
const char *whole_wanted(util::NumberRead r)
{
    return r == util::NumberRead::range ? "a whole number within the range of an int" : "a whole number";
}

// The message for a line that gives fewer values than its key takes: who
// is the key (with the component of a component line), what the values
// are.
void refuse_short(file_reading *file, const std::string &who, int n, const char *what, int given)
{
    const std::string takes = n == 1 ? "a value" : std::to_string(n) + " values";
    const std::string gives = given == 0 ? "none" : std::to_string(given);
    refuse(file, "%s takes %s (%s); the line gives %s, refused.", who.c_str(), takes.c_str(), what,
           gives.c_str());
}

// What the values of a setting are, for the message of a line that gives
// too few.
const char *setting_takes(char key)
{
    switch (key) {
    case 'E':
        return "the PSF oversampling factor";
    case 'H':
        return "xmin xmax ymin ymax";
    case 'I':
        return "x y";
    case 'J':
        return "the magnitude zeropoint";
    case 'K':
        return "dx dy";
    case 'L':
        return "a whole number";
    default:
        return "0 or 1";
    }
}

// Reads the n values of a setting line (the words after its key) into v:
// whole numbers in the range of int when whole, else numbers that a float
// holds (1e300 does not; J and K are floats).  Every value word must read
// as its number whole; the words after the n values are a comment.
// Returns true, or false after a message when the line is refused: a value
// word is not its number (the first such is named), or the line gives
// fewer than n values.
bool setting_values(const char *line, char key, int n, bool whole, double *v, file_reading *file)
{
    const std::vector<std::string> words = value_words(line);
    const int given = static_cast<int>(words.size());
    for (int i = 0; i < n && i < given; i++) {
        const char *w = words[i].c_str();
        if (whole) {
            int x = 0;
            const util::NumberRead r = util::readWhole(words[i], &x);
            if (r != util::NumberRead::ok) {
                refuse(file, "%c) The value must be %s; %s refused.", key, whole_wanted(r), w);
                return false;
            }
            v[i] = x;
        } else {
            float x = 0;
            if (read_real(words[i], &x) != util::NumberRead::ok) {
                refuse(file, "%c) The value must be a number; %s refused.", key, w);
                return false;
            }
            if (!std::isfinite(x)) {
                refuse(file, "%c) The value must be a finite number; %s refused.", key, w);
                return false;
            }
            v[i] = x;
        }
    }
    if (given < n) {
        refuse_short(file, std::string(1, key) + ")", n, setting_takes(key), given);
        return false;
    }
    return true;
}

// Reads the value of a one-value setting line into *to, a whole number for
// an int field; a refused line leaves it as it was.
template <class T>
void read_setting(const char *line, char key, T *to, file_reading *file)
{
    double v[1];
    if (setting_values(line, key, 1, std::is_integral<T>::value, v, file))
        *to = static_cast<T>(v[0]);
}

// A switch of a setting line: 0 or 1 (what each means is said by choices,
// for the message); any other value is refused and the switch keeps its
// value.
void read_switch(const char *line, char key, const char *choices, int *to, file_reading *file)
{
    double v[1];
    if (!setting_values(line, key, 1, true, v, file))
        return;
    if (v[0] != 0 && v[0] != 1) {
        refuse(file, "%c) The value must be %s; %d refused.", key, choices, static_cast<int>(v[0]));
        return;
    }
    *to = static_cast<int>(v[0]);
}

// One value of a component or command line: a number (f) or a whole number
// (i), with the word it was read from in *text when text is given; on a
// component line, slot is the parameter it belongs to (0 for Z).
struct field {
    float *f;
    int *i;
    std::string *text;
    int slot;
};
field real(float *f, std::string *text = nullptr, int slot = 0)
{
    return {f, nullptr, text, slot};
}
field whole(int *i, std::string *text = nullptr, int slot = 0)
{
    return {nullptr, i, text, slot};
}

// The component a component line changes, for the messages of its words.
struct component_line {
    int number;
    const fitpars *p;
};

// The message for a refused word of a component line: the component by
// number and type, the slot (0: the output option Z), why, and the word as
// the line writes it.
void refuse_word(const component_line &on, int slot, const char *why, const std::string &word,
                 file_reading *file)
{
    const std::string place =
        slot > 0 ? "parameter " + std::to_string(slot) : std::string("output option Z");
    refuse(file, "Component %d (%s), %s: %s; '%s' refused.", on.number, on.p->objtype,
           place.c_str(), why, word.c_str());
}

// Reads the values after the key of a component or command line into the
// fields, in order, each from a word that must read as its number whole:
// numbers into floats, whole numbers by read_whole; the words after them
// are a comment.  what says what the values are, for a line that gives too
// few.  Returns true, or false after a message when the line is refused: a
// word is not its number (the first such is named), or the line gives fewer
// values than there are fields (the fields read are then set; the caller
// restores them).  The message names the component of a component line
// (on), else the key.
bool read_fields(const char *line, const char *key, std::initializer_list<field> fields,
                 const char *what, file_reading *file, const component_line *on = nullptr)
{
    const std::vector<std::string> words = value_words(line);
    size_t k = 0;
    for (const field &f : fields) {
        if (k == words.size())
            break;
        const std::string &word = words[k++];
        if (f.f) {
            if (read_real(word, f.f) != util::NumberRead::ok) {
                if (on)
                    refuse_word(*on, f.slot, "The value must be a number", word, file);
                else
                    refuse(file, "%s) The value must be a number; %s refused.", key, word.c_str());
                return false;
            }
        } else {
            const util::NumberRead r = util::readWhole(word, f.i);
            if (r != util::NumberRead::ok) {
                if (!on) {
                    refuse(file, "%s) The value must be %s; %s refused.", key, whole_wanted(r),
                           word.c_str());
                } else {
                    const std::string why =
                        std::string(f.slot > 0 ? "The fit switch" : "The output option") +
                        " must be " + whole_wanted(r);
                    refuse_word(*on, f.slot, why.c_str(), word, file);
                }
                return false;
            }
        }
        if (f.text)
            *f.text = word;
    }
    if (k < fields.size()) {
        std::string who = std::string(key) + ")";
        if (on)
            who = "Component " + std::to_string(on->number) + " (" + on->p->objtype + "), " + who;
        refuse_short(file, who, static_cast<int>(fields.size()), what, static_cast<int>(k));
        return false;
    }
    return true;
}

// The component with number cur, or null after a message when there is
// none.
fitpars *current_obj(fitpars *fpar, int cur, const char *line, file_reading *file)
{
    if (cur < 1 || cur > sample.nobjs) {
        refuse(file, "No object number %d to change; line refused: %s", cur, line);
        return nullptr;
    }
    fitpars *p = fpar;
    for (int i = 1; i < cur && p->next; i++)
        p = p->next;
    return p;
}

// The key of a line: its first word when that is a key as a whole, upper
// or lower case, with or without a closing ")" or ":" (A), a), A, A:).  A
// word that only begins with a key (11), 1a), 01), Alpha) is none: read as
// that key, it would put its values where the user did not mean them.
// Returns the key in upper case ("A", "10"), "#" for a comment or
// separator line, and "" for a word that is no key.
std::string key_of(const char *word)
{
    if (word[0] == '#' || word[0] == '=')
        return "#";
    std::string key(word);
    if (!key.empty() && (key.back() == ')' || key.back() == ':'))
        key.pop_back();
    for (char &c : key)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    static const char *const keys[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K",
                                       "L", "M", "N", "O", "P", "Q", "R", "S", "T", "X", "Z",
                                       "0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
    for (const char *k : keys)
        if (key == k)
            return key;
    return "";
}

// A line whose first word is a key with its first value attached (J)26,
// 3)15.5 1: the key is whole, up to its ")" or ":"), with a blank put
// between the two, so that the value is read as the value it is rather than
// the word as a key that does not exist.  Any other line as it stands.
std::string with_key_apart(const char *line)
{
    const char *start = line;
    while (*start && isspace(static_cast<unsigned char>(*start)))
        start++;
    const char *end = start;
    while (*end && !isspace(static_cast<unsigned char>(*end)))
        end++;
    const std::string word(start, end);
    const size_t close = word.find_first_of("):");
    if (!key_of(word.c_str()).empty() || close == std::string::npos || close + 1 == word.size() ||
        key_of(word.substr(0, close + 1).c_str()).empty())
        return line;
    std::string apart(line);
    apart.insert(static_cast<size_t>(start - line) + close + 1, " ");
    return apart;
}

// True for a line that is a comment as a whole (its first word begins with
// '#' or '=', the separators of the menu).
bool comment_line(const char *line)
{
    char word[PARLINE_LEN + 1];
    return sscanf(line, " %4095s", word) == 1 && key_of(word) == "#";
}

// The answer to a line typed into the editor that was cut: refused whole,
// like one of a file.
void print_cut_line()
{
    printf("-- Line longer than %d characters refused as a whole.\n", PARLINE_LEN);
}

void print_help()
{
    printf("\n");
    printf("Your options are: \n");
    printf("  [ ] Enter parameter number/letter followed by value(s)\n");
    printf("  [M number] Modify object number parameters \n");
    printf("  [N] Add new object \n");
    printf("  [R] Redisplay the parameter menu \n");
    printf("  [T] Read in initial parameter template file \n");
    printf("  [X number] Delete object number \n");
    printf("  [Q] Quit menu and go on to fitting \n");
    printf("\n");
}

void print_open_failure()
{
    printf("\nError reading template parameter file....\n");
    printf("Enter in the parameters manually. \n");
}

// The answer to a word at the type prompt that names no type.
void print_types(const char *word)
{
    int n = 0;
    const component_type *types = component_types(&n);
    printf("-- Unknown object type \"%s\".  The types are:", word);
    for (int i = 0; i < n; i++)
        printf(" %s%s", types[i].word, i + 1 < n ? "," : ".");
    printf("\n   An empty line adds no object.\n");
}

// Key 0 or N: a new component of the named type at the end of the list.
void add_object(const char *line, fitpars *fpar, int *cur, file_reading *file)
{
    char word[PARLINE_LEN + 1] = "";
    if (sscanf(line, " %*s %4095s", word) != 1)
        word[0] = '\0';
    if (file)
        file->skipping = false;
    while (!find_component_type(word)) {
        if (file) {
            // A file that names a type wrongly is refused as a whole: a fit
            // without that component is a fit nobody asked for.
            refuse(file, "Unknown object type \"%s\": the object and its parameter lines are "
                         "skipped.",
                   word);
            // The lines that follow must not change another component, and
            // the current one stays a component that exists.
            file->skipping = true;
            return;
        }
        // An unknown word is answered, and an empty line leaves: the prompt
        // must not take the lines meant for the editor.
        if (word[0])
            print_types(word);
        printf("\nEnter new object name: ");
        char answer[PARLINE_LEN + 1];
        bool cut = false;
        if (mygetline(answer, sizeof answer, &cut) < 0) {
            printf("\n");
            return; // end of input (Ctrl-D): nothing is added
        }
        if (cut) {
            print_cut_line();
            word[0] = '\0';
            continue;
        }
        if (sscanf(answer, " %4095s", word) != 1) {
            printf("-- No object added.\n");
            return;
        }
    }

    fitpars *last = fpar;
    while (last->next)
        last = last->next;
    if (objtype_is(last->objtype, "none")) {
        *last = fitpars{}; // the empty list head starts afresh
    } else {
        last->next = new fitpars{};
        last = last->next;
    }
    strcpy(last->objtype, word);
    for (int k = 1; k <= NSLOTS; k++)
        last->lacking[k] = true; // until a line gives it
    totnobj++;
    sample.nobjs++;
    // In a file the lines that follow belong to the new component (after
    // "M n" the counter no longer points at the last one).  The editor keeps
    // its current component: the new one is edited after "M n".
    if (file)
        *cur = sample.nobjs;
    printf("\n");
}

// Opens a parameter file to read, or returns null with errno set: a folder
// opens as a file does, but no line can be read from it, so that it would
// read as a file that gives nothing.
FILE *open_parameter_file(const char *name)
{
    FILE *f = fopen(name, "r");
    struct stat st;
    if (f && fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        fclose(f);
        errno = EISDIR;
        return nullptr;
    }
    return f;
}

// Key T: the name is always asked for on standard input.  The file adds to
// the editor's set-up; the editor goes on until it is left, whatever the
// file's S) says (the files torvex writes say 0 unless they were written
// from the editor).
void read_further_file(inpars *input, fitpars *fpar, int *cur)
{
    printf("Enter template file name: ");
    char name[PARLINE_LEN + 1];
    bool cut = false;
    const int len = mygetline(name, sizeof name, &cut);
    if (len < 0)
        printf("\n"); // end of input (Ctrl-D): no file
    if (len <= 0)
        return;
    if (cut || strlen(name) > static_cast<size_t>(FILENAME_LEN)) {
        printf("-- File name longer than %d characters refused.\n", FILENAME_LEN);
        return;
    }
    FILE *f = open_parameter_file(name);
    if (!f) {
        print_open_failure();
        return;
    }
    const int interact = input->interact;
    read_template(f, name, input, fpar);
    fclose(f);
    input->interact = interact;
    *cur = totnobj;
}

// Component lines 1 to 10 and Z.
void set_parameter(const char *line, const char *key, fitpars *fpar, int *cur, file_reading *file)
{
    fitpars *p = current_obj(fpar, *cur, line, file);
    if (!p)
        return;
    // A component with a position gives x and y on line 1; the sky gives its
    // level there and its slope along x on line 2.
    const bool positioned = has_position(p->objtype);
    const fitpars before = *p;
    const component_line on{*cur, &before};
    // The words the values and fit switches were read from, by slot: a
    // refusal shows what the line says (1e300, not the inf a float makes of
    // it).
    std::string said[NSLOTS + 1], switched[NSLOTS + 1], option;
    const auto value = [&](int k) { return real(&p->a[k], &said[k], k); };
    const auto flag = [&](int k) { return whole(&p->ia[k], &switched[k], k); };
    const char *const pair = "a value and its fit switch";
    bool read = true;
    if (key[0] == 'Z') {
        read = read_fields(line, "Z", {whole(&p->outtype, &option, 0)}, "the output option", file,
                           &on);
    } else if (key[0] == '1' && key[1] == '0') {
        read = read_fields(line, "10", {value(10), flag(10)}, pair, file, &on);
    } else if (key[0] == '1') {
        if (positioned)
            read =
                read_fields(line, "1", {value(SLOT_X), value(SLOT_Y), flag(SLOT_X), flag(SLOT_Y)},
                            "x y and their fit switches", file, &on);
        else
            read = read_fields(line, "1", {value(1), flag(1)}, pair, file, &on);
    } else if (key[0] == '2') {
        if (!positioned)
            read = read_fields(line, "2", {value(2), flag(2)}, pair, file, &on);
    } else {
        // 3 to 9.  Line 8 is slot 8 of every type: the axis ratio of those
        // that have one, checked as such below, and a value without meaning
        // for the sky and the point source, whose completion leaves it out.
        const int k = key[0] - '0';
        const char label[2] = {key[0], '\0'};
        read = read_fields(line, label, {value(k), flag(k)}, pair, file, &on);
    }
    if (!read) {
        *p = before; // a line with a refused value changes nothing
        return;
    }
    // A value no profile can render, a fit switch other than 0 (fixed) and
    // 1 (free), and an output option other than 0 and 1, are refused, and
    // with them the whole line: the component keeps what it had.  A slot the
    // type does not fit may keep the -1 that completion gives it, as a
    // restart file writes it.
    bool refused = false;
    if (p->outtype != before.outtype && p->outtype != 0 && p->outtype != 1) {
        refuse_word(on, 0, "The output option must be 0 (subtract) or 1 (do not subtract)", option,
                    file);
        refused = true;
    }
    const component_type *t = find_component_type(p->objtype);
    for (int k = 1; k <= NSLOTS; k++) {
        const int f = p->ia[k];
        if (f == before.ia[k] || f == 0 || f == 1 ||
            (f == -1 && t && t->slot[k].use != slot_use::parameter))
            continue;
        refuse_word(on, k, "The fit switch must be 0 (fixed) or 1 (free)", switched[k], file);
        refused = true;
    }
    for (int k = 1; k <= NSLOTS; k++) {
        // Every value the line gives, also one equal to what the slot held:
        // a new component's sizes hold 0 until a line gives them, so that
        // "4) 0 1" would otherwise pass here and be refused only after the
        // whole file, without its file and line.
        if (said[k].empty())
            continue;
        // 0 passes where completion replaces it (the King alpha).
        if (const char *why = slot_problem(p->objtype, k, p->a[k], false)) {
            refuse_word(on, k, why, said[k], file);
            refused = true;
        }
    }
    if (refused) {
        *p = before;
        return;
    }
    if (key[0] == '8' && p->a[SLOT_Q] == 1.0f)
        p->a[SLOT_Q] = 0.999999f;
    for (int k = 1; k <= NSLOTS; k++)
        if (!said[k].empty())
            p->lacking[k] = false;
}

} // namespace

int mygetline(char *buf, int n, bool *cut)
{
    fflush(stdout); // the prompt must be visible before we wait
    bool longer = false;
    const int len = read_line(stdin, buf, n, &longer);
    if (cut)
        *cut = longer;
    // On a terminal the end of input is one Ctrl-D, which answers the prompt
    // it was typed at: the next prompt reads the terminal again.  (At the end
    // of a file or a pipe the next read ends at once all the same.)
    if (len < 0)
        clearerr(stdin);
    return len;
}

void clearbuff()
{
    int c;
    while ((c = getchar()) != EOF && c != '\n') {
    }
}

void checkpar(const char *text, inpars *input, fitpars *fpar, int *cur, file_reading *file)
{
    const std::string apart = with_key_apart(text);
    const char *line = apart.c_str();
    char word[PARLINE_LEN + 1];
    if (sscanf(line, " %4095s", word) != 1)
        return; // blank line
    const std::string k = key_of(word);
    const char *key = k.c_str();
    const std::vector<std::string> names = value_words(line);

    char w1[PARLINE_LEN + 1];
    int n = 0;
    double v[4];
    switch (key[0]) {
    case 'A':
    case 'B':
    case 'C':
    case 'F':
    case 'G':
        if (!names.empty()) {
            char *field = key[0] == 'A'   ? input->data
                          : key[0] == 'B' ? input->output
                          : key[0] == 'C' ? input->sigma
                          : key[0] == 'F' ? input->badpix
                                          : input->constraints;
            set_name(field, names[0].c_str(), key[0], file);
        }
        break;
    case 'D':
        if (!names.empty())
            set_name(input->psf, names[0].c_str(), 'D', file);
        if (names.size() >= 2)
            set_name(input->kernel, names[1].c_str(), 'D', file);
        break;
    // Numeric settings: a line gives every value of its key, each a word
    // that reads whole as its number, or it is refused and changes nothing.
    case 'E':
        if (setting_values(line, 'E', 1, true, v, file)) {
            if (v[0] < 1)
                refuse(file, "E) The PSF oversampling factor must be 1 or more; %d refused.",
                       static_cast<int>(v[0]));
            else
                input->sampfac = static_cast<int>(v[0]);
        }
        break;
    case 'H':
        if (setting_values(line, 'H', 4, true, v, file))
            write_section(input->imgsect,
                          section_bounds{static_cast<int>(v[0]), static_cast<int>(v[1]),
                                         static_cast<int>(v[2]), static_cast<int>(v[3])});
        break;
    case 'I':
        if (setting_values(line, 'I', 2, true, v, file)) {
            // A box of no pixels convolves nothing, silently.  0 0 is the box
            // of a file that gives none, as the menu writes it.
            const bool none = v[0] == 0 && v[1] == 0;
            for (int i = 0; i < 2 && !none; i++) {
                if (v[i] < 1) {
                    refuse(file,
                           "I) The convolution box must be 1 pixel or more in x and y; %d "
                           "refused.",
                           static_cast<int>(v[i]));
                    return;
                }
            }
            input->convbox[1] = static_cast<int>(v[0]);
            input->convbox[2] = static_cast<int>(v[1]);
        }
        break;
    case 'J':
        read_setting(line, 'J', &input->magzpt, file);
        break;
    case 'K':
        // The area of a pixel sets the zeropoint of the surface brightnesses:
        // of 0, below 0 or beyond a float, King and Nuker components would
        // render as nothing, or as numbers that are none.
        if (setting_values(line, 'K', 2, false, v, file)) {
            for (int i = 0; i < 2; i++) {
                if (v[i] <= 0) {
                    refuse(file, "K) The plate scale must be above 0 in x and y; %g refused.",
                           v[i]);
                    return;
                }
            }
            const float area = static_cast<float>(v[0]) * static_cast<float>(v[1]);
            if (!(area > 0) || !std::isfinite(area)) {
                refuse(file,
                       "K) The pixel area dx*dy must lie within the range of a float; %g %g "
                       "refused.",
                       v[0], v[1]);
                return;
            }
            input->d[1] = static_cast<float>(v[0]);
            input->d[2] = static_cast<float>(v[1]);
        }
        break;
    case 'L':
        read_setting(line, 'L', &input->coerr, file);
        break;
    case 'M':
        if (read_fields(line, "M", {whole(&n)}, "a component number", file)) {
            if (n < 1 || n > sample.nobjs) {
                refuse(file, "M) There is no object number %d (objects: %d).", n, sample.nobjs);
            } else {
                *cur = n;
                if (file)
                    file->skipping = false;
            }
        }
        break;
    case 'O':
        if (sscanf(line, " %*s %4095s", w1) == 1) {
            // The word whole: any other would run a display the user did not
            // ask for.
            if (strcmp(w1, "both") == 0 || strcmp(w1, "regular") == 0 ||
                strcmp(w1, "curses") == 0)
                strcpy(input->device, w1);
            else
                refuse(file, "O) The display must be regular, curses or both; %s refused.", w1);
        }
        break;
    // Switches: another value would neither fit nor only create the model
    // (P), nor start or skip the editor as asked (S).
    case 'P':
        read_switch(line, 'P', "0 (fit) or 1 (create the model only)", &input->create, file);
        break;
    case 'S':
        read_switch(line, 'S', "0 (no editor) or 1 (start the editor)", &input->interact, file);
        break;
    case 'X':
        if (read_fields(line, "X", {whole(&n)}, "a component number", file)) {
            if (n < 1 || n > sample.nobjs) {
                refuse(file, "X) There is no object number %d (objects: %d).", n, sample.nobjs);
                break;
            }
            del_obj(fpar, n, &sample);
            totnobj = sample.nobjs;
            if (*cur > sample.nobjs)
                *cur = sample.nobjs;
        }
        break;
    case 'Z':
        if (!file || !file->skipping)
            set_parameter(line, key, fpar, cur, file);
        break;
    case '0':
    case 'N':
        add_object(line, fpar, cur, file);
        break;
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
        if (!file || !file->skipping)
            set_parameter(line, key, fpar, cur, file);
        break;
    case 'T':
        read_further_file(input, fpar, cur);
        break;
    case '#':
    case 'Q':
    case 'R':
        break;
    default:
        // No key: the line is refused whole, where it stands.
        if (file)
            printf("-- Parameter file %s, line %d refused (unknown key \"%s\"): %s\n", file->name,
                   file->line, word, line);
        else
            printf("-- Line refused (unknown key \"%s\"): %s\n", word, line);
        print_help();
        break;
    }
}

int read_template(FILE *f, const char *name, inpars *input, fitpars *fpar)
{
    char line[PARLINE_LEN + 1];
    file_reading file;
    file.name = name;
    bool cut = false;
    while (read_line(f, line, sizeof line, &cut) >= 0) {
        file.line++;
        // What was cut off may be a value: the rest alone would set another.
        if (cut && !comment_line(line))
            refuse(&file, "The line is longer than %d characters; refused as a whole.",
                   PARLINE_LEN);
        else
            checkpar(line, input, fpar, &totnobj, &file);
    }
    return file.refused_lines;
}

void del_obj(fitpars *fpar, int n, sampars *sample)
{
    if (n == 1) {
        // The head belongs to main and cannot be freed: the second component
        // moves into it, and its node goes.
        if (fitpars *second = fpar->next) {
            *fpar = *second;
            delete second;
        } else {
            strcpy(fpar->objtype, "none");
        }
    } else {
        fitpars *prev = fpar;
        for (int i = 2; i < n && prev->next; i++)
            prev = prev->next;
        fitpars *gone = prev->next;
        if (!gone)
            return;
        prev->next = gone->next;
        delete gone;
    }
    sample->nobjs--;
}

void free_objects(fitpars *fpar)
{
    delete_list(fpar->next);
    fpar->next = nullptr;
}

int read_input(inpars *input, fitpars *fpar, bool *edited)
{
    strcpy(fpar->objtype, "none");
    fpar->next = nullptr;

    bool named = input->initparfile[0] != '\0';
    bool have_name = named;
    if (!named) {
        printf("Enter template file name: ");
        char name[PARLINE_LEN + 1];
        bool cut = false;
        int len = mygetline(name, sizeof name, &cut);
        if (len < 0)
            printf("\n"); // end of input (Ctrl-D): no file
        if (cut || len > FILENAME_LEN) {
            printf("-- File name longer than %d characters refused.\n", FILENAME_LEN);
            len = 0;
        }
        if (len > 0)
            strcpy(input->initparfile, name);
        have_name = len > 0;
    }

    if (have_name) {
        FILE *f = open_parameter_file(input->initparfile);
        if (!f && named) {
            if (errno == EISDIR)
                fprintf(stderr,
                        "torvex: the parameter file \"%s\" is a folder; it cannot be read as a "
                        "file.\n",
                        input->initparfile);
            else
                fprintf(stderr, "torvex: cannot open the parameter file \"%s\": %s\n",
                        input->initparfile, strerror(errno));
            return 1;
        }
        if (!f) {
            print_open_failure();
            strcpy(input->initparfile, "none");
            have_name = false;
        } else {
            const int refused = read_template(f, input->initparfile, input, fpar);
            const int failed = ferror(f) ? errno : 0;
            fclose(f);
            if (failed) {
                fflush(stdout);
                fprintf(stderr, "torvex: cannot read the parameter file \"%s\": %s\n",
                        input->initparfile, strerror(failed));
                return 1;
            }
            // A value left where the refused line found it is one nobody
            // chose: the file is corrected first.
            if (refused > 0) {
                printf("\n-- Correct the parameter file %s (%d line%s refused, named above);\n"
                       "   quitting now.\n\n",
                       input->initparfile, refused, refused > 1 ? "s" : "");
                fflush(stdout);
                return 1;
            }
        }
    }

    // Without a file, the set-up is made in the editor; a file says with its
    // S) whether to edit it (0 when it gives none).
    if (!have_name)
        input->interact = 1;

    // The editor: the menu is shown once in every run, and again on R.
    int cur = totnobj;
    bool redisplay = true;
    while (redisplay) {
        redisplay = false;
        menu(input, fpar, stdout, 0, 0, 0, 0);
        while (input->interact == 1) {
            if (edited)
                *edited = true;
            printf("Currently modifying object number:  %d \n", cur);
            printf("Enter item, initial value(s), fit switch(es) ==> ");
            char line[PARLINE_LEN + 1];
            bool cut = false;
            if (mygetline(line, sizeof line, &cut) < 0) {
                printf("\n"); // end of input quits the editor
                break;
            }
            if (cut && !comment_line(line)) {
                print_cut_line();
                continue;
            }
            checkpar(line, input, fpar, &cur, nullptr);
            char word[PARLINE_LEN + 1] = "";
            sscanf(with_key_apart(line).c_str(), " %4095s", word);
            const std::string key = key_of(word);
            if (key == "Q")
                break;
            if (key == "R") {
                redisplay = true;
                break;
            }
        }
    }
    return 0;
}
