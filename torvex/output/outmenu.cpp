#include "torvex/output/outmenu.h"
#include "torvex/input/menu.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

// Creates the next restart file, its name into newout; returns its
// descriptor, or -1 with errno set.  Creating with O_EXCL claims the name
// in the same step that finds it free, so no existing file (nor one
// another run has just made) is overwritten.
int create_restart(char *newout)
{
    int fd = -1;
    for (int n = 1; n < INT_MAX; n++) {
        snprintf(newout, RESTART_NAME_SIZE, "torvex.%02d", n);
        fd = open(newout, O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd >= 0 || errno != EEXIST)
            break;
    }
    return fd;
}

// The set-up the editor left, until a restart file is written.
enum class kept_state { none, kept, written };
kept_state kept = kept_state::none;
std::string kept_text;
char kept_name[RESTART_NAME_SIZE];

// The end of a process that wrote no restart file after the editor.
void write_kept_setup_at_exit()
{
    if (kept != kept_state::kept)
        return;
    if (const char *name = write_kept_setup())
        printf("\n-- The set-up from the editor is in the parameter file %s: correct it there\n"
               "   and run \"torvex %s\".\n\n",
               name, name);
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
    const int fd = create_restart(kept_name);
    int err = fd < 0 ? errno : 0;
    if (fd >= 0) {
        if (FILE *f = fdopen(fd, "w")) {
            const bool cut = fputs(kept_text.c_str(), f) == EOF;
            err = cut ? errno : 0;
            if (fclose(f) != 0 && !err)
                err = errno;
        } else {
            err = errno;
            close(fd);
        }
    }
    if (err) {
        printf("\n-- ERROR: Cannot write the set-up from the editor to %s: %s.\n", kept_name,
               strerror(err));
        if (fd >= 0)
            remove(kept_name); // a file cut short would read as a smaller set-up
        return nullptr;
    }
    kept = kept_state::written;
    return kept_name;
}

int outmenu(const fitpars *fpar, char *newout, float xoffset, float yoffset, float chisq, int ndof)
{
    // From here on the run has a restart file of its own.
    if (kept == kept_state::kept)
        kept = kept_state::none;
    int fd = create_restart(newout);
    if (fd < 0) {
        pfunc("\n-- ERROR: Cannot create the restart file %s: %s.\n", newout, strerror(errno));
        strcpy(newout, "none");
        return 1;
    }
    FILE *f = fdopen(fd, "w");
    bool failed = !f;
    if (f) {
        input.create = 0;
        menu(&input, fpar, f, xoffset, yoffset, chisq, ndof);
        failed = ferror(f) != 0;
        failed = fclose(f) != 0 || failed;
    } else {
        close(fd);
    }
    if (failed) {
        pfunc("\n-- ERROR: Cannot write the restart file %s: %s.\n", newout, strerror(errno));
        // A file cut short reads as a parameter file with fewer components.
        remove(newout);
        strcpy(newout, "none");
        return 1;
    }
    return 0;
}
