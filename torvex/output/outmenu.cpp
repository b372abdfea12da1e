#include "torvex/output/outmenu.h"
#include "torvex/input/menu.h"
#include "torvex/model/component_types.h"
#include "torvex/output/safe_file.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The first restart name from number n up that no file has, into newout;
// returns its number.
int free_restart_name(char *newout, int n)
{
    struct stat st;
    for (; n < INT_MAX; n++) {
        snprintf(newout, RESTART_NAME_SIZE, "torvex.%02d", n);
        if (lstat(newout, &st) != 0 && errno == ENOENT)
            break;
    }
    return n;
}

// How writing a restart file failed.
struct restart_failure {
    int err = 0;          // 0: written
    bool created = false; // the new file was begun
};

// Writes what fill puts into the stream as the next restart file, its name
// into newout (the name it would have had when it fails).  The file is
// written beside under a name of its own and takes the first free name once
// it is complete: no existing file (nor one another run has just made) is
// overwritten, and a file cut short (it would read as a parameter file with
// fewer components) never has a restart name.
template <typename F>
restart_failure write_restart(char *newout, F fill)
{
    restart_failure r;
    int n = free_restart_name(newout, 1);
    std::string temp;
    const int fd = util::createBeside(newout, temp, torvex_beside());
    if (fd < 0) {
        r.err = errno;
        return r;
    }
    r.created = true;
    if (FILE *f = fdopen(fd, "w")) {
        fill(f);
        const bool failed = ferror(f) != 0 || fflush(f) != 0;
        r.err = failed ? (errno ? errno : EIO) : 0;
        if (fclose(f) != 0 && !r.err)
            r.err = errno;
    } else {
        r.err = errno;
        close(fd);
    }
    while (r.err == 0) {
        r.err = util::takeFreeName(temp, newout);
        if (r.err != EEXIST)
            break;
        r.err = 0;
        n = free_restart_name(newout, n + 1);
    }
    if (r.err)
        util::discardBeside(temp);
    return r;
}

// The set-up the editor left, until a restart file is written.
enum class kept_state { none, kept, written };
kept_state kept = kept_state::none;
std::string kept_text;
char kept_name[RESTART_NAME_SIZE];
bool kept_edits = false; // its S) is 1

// The end of a process that wrote no restart file after the editor.
void write_kept_setup_at_exit()
{
    if (kept != kept_state::kept)
        return;
    if (const char *name = write_kept_setup())
        printf("\n-- The set-up from the editor is in the parameter file %s:\n   %s.\n\n", name,
               kept_setup_hint(name).c_str());
    fflush(stdout);
}

} // namespace

void keep_setup(const inpars *in, const fitpars *fpar)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    if (!f)
        return;
    menu(in, fpar, f, 0, 0, 0, 0);
    fclose(f);
    kept_text.assign(buf, len);
    free(buf);
    kept_edits = in->interact == 1;
    if (kept == kept_state::none)
        atexit(write_kept_setup_at_exit);
    kept = kept_state::kept;
}

const char *write_kept_setup()
{
    if (kept == kept_state::written)
        return kept_name;
    if (kept != kept_state::kept)
        return nullptr;
    kept = kept_state::none; // tried once
    const restart_failure r =
        write_restart(kept_name, [](FILE *f) { fputs(kept_text.c_str(), f); });
    if (r.err) {
        printf("\n-- ERROR: Cannot write the set-up from the editor to %s: %s.\n", kept_name,
               strerror(r.err));
        return nullptr;
    }
    kept = kept_state::written;
    return kept_name;
}

std::string kept_setup_hint(const char *name)
{
    // "Correct it and run it" would open the editor again, not run the fit.
    if (kept_edits)
        return format_text(
            "\"torvex %s\" opens it in the editor again (its S) is 1) to\n"
            "   correct it there; or correct it in the file and set \"S) 0\" to run\n"
            "   it without the editor",
            name);
    return format_text("correct it there and run \"torvex %s\"", name);
}

int outmenu(const fitpars *fpar, char *newout, float xoffset, float yoffset, float chisq, int ndof)
{
    // From here on the run has a restart file of its own.
    if (kept == kept_state::kept)
        kept = kept_state::none;
    const restart_failure r = write_restart(newout, [&](FILE *f) {
        input.create = 0;
        menu(&input, fpar, f, xoffset, yoffset, chisq, ndof);
    });
    if (r.err) {
        pfunc("\n-- ERROR: Cannot %s the restart file %s: %s.\n", r.created ? "write" : "create",
              newout, strerror(r.err));
        strcpy(newout, "none");
        return 1;
    }
    return 0;
}
