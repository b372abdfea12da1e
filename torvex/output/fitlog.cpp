#include "torvex/output/fitlog.h"

#include "torvex/fit/countdown.h"
#include "torvex/model/component_types.h"
#include "torvex/model/pa.h"
#include "torvex/output/outmenu.h"
#include "torvex/output/safe_file.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

void fprintpar(int lowx, int lowy, fitpars *fpar, FILE *ftype, const char *newout,
               const double *sig, double chisq, int ndof, bool output_written, fit_end end)
{
    const char *rule =
        "-----------------------------------------------------------------------------\n";
    // sqrt of chi^2/nu rounded to single precision, as the fit scales them.
    double scale = sqrt(static_cast<double>(static_cast<float>(chisq / ndof)));

    fprintf(ftype, "%s\n", rule);
    fprintf(ftype, "Input image     : %s%s \n", input.data, input.imgsect);
    fprintf(ftype, "Init. par. file : %s \n", input.initparfile);
    fprintf(ftype, "Restart file    : %s \n", newout);
    fprintf(ftype, "Output image    : %s%s \n\n", input.output,
            output_written ? "" : " (not written)");

    int base = 0; // index of slot 0 of the current component in sig
    for (fitpars *p = fpar; p; p = p->next, base += NSLOTS) {
        p->a[SLOT_PA] = pa(p->a[SLOT_PA]);
        const component_type *t = find_component_type(p->objtype);
        if (!t)
            continue;
        double e[NSLOTS + 1];
        for (int k = 1; k <= NSLOTS; k++) {
            // An uncertainty of 0 (fixed, or a run without a fit) stays 0
            // even when the scale is not finite.
            e[k] = sig[base + k] == 0 ? 0.0 : sig[base + k] * scale;
        }
        const std::string error = t->kind == component_kind::plane
                                      ? t->log_error.head
                                      : format_text(t->log_error.head, "", e[SLOT_X], e[SLOT_Y]);
        fputs(value_line(*t, t->log_value, *p, lowx, lowy).c_str(), ftype);
        fputs(print_line(t->log_error, error, e).c_str(), ftype);
    }

    fprintf(ftype, " Chi^2 = %.5f,  ndof = %d\n", chisq, ndof);
    fprintf(ftype, " Chi^2/nu = %.3f \n", chisq / ndof);
    if (const char *words = fit_end_words(end))
        fprintf(ftype, " Fit ended: %s\n", words);
    if (end == fit_end::no_step_accepted)
        fprintf(ftype, " No step of the fit lowered Chi^2: start values, not a fit.\n");
    // A held value is not a result, whatever its uncertainty of 0 suggests.
    int n = 1;
    for (const fitpars *p = fpar; p; p = p->next, n++)
        for (int why : {HELD_UNSEEN, HELD_FAINT}) {
            std::string slots;
            int count = 0;
            for (int k = 1; k <= NSLOTS; k++)
                if (p->held[k] == why)
                    slots += (count++ ? ", " : "") + std::to_string(k);
            if (count > 0)
                fprintf(ftype, " Component %d (%s) held, not fitted: parameter%s %s\n   (%s).\n", n,
                        p->objtype, count > 1 ? "s" : "", slots.c_str(),
                        why == HELD_FAINT ? "its light is lost in the noise"
                        : count > 1       ? "Chi^2 does not change with them"
                                          : "Chi^2 does not change with it");
        }
    fprintf(ftype, "\n%s", rule);
}

namespace {

// The file that appending to FIT_LOG reaches: FIT_LOG itself, or the file a
// symbolic link of that name leads to (so that the link stays); empty for a
// link that leads nowhere.
std::string log_file()
{
    struct stat st;
    if (lstat(FIT_LOG, &st) != 0 || !S_ISLNK(st.st_mode))
        return FIT_LOG;
    char *real = realpath(FIT_LOG, nullptr);
    if (!real)
        return "";
    std::string file = real;
    free(real);
    return file;
}

// Copies the file open on fd, from its start, to the end of f; returns 0
// or errno.
int copy_into(int fd, FILE *f)
{
    char buf[65536];
    for (off_t at = 0;;) {
        const ssize_t n = pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        if (fwrite(buf, 1, static_cast<size_t>(n), f) != static_cast<size_t>(n))
            return errno ? errno : EIO;
        at += n;
    }
}

// Opens the regular file at path and locks it against other runs that add
// their entry at the same time; -1 with errno set (ENOENT: there is none).
// A log that another run replaced while this one waited for the lock is
// opened again: the new file is the log.
int lock_log(const std::string &path)
{
    for (;;) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return -1;
        if (flock(fd, LOCK_EX) != 0) {
            const int err = errno;
            close(fd);
            errno = err;
            return -1;
        }
        struct stat held, now;
        if (fstat(fd, &held) == 0 && stat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
            held.st_ino == now.st_ino)
            return fd;
        close(fd);
    }
}

// Writes the log beside file, the earlier log (open on old, -1 for none)
// followed by the entry that write makes, and puts it in the place of file:
// replacing the earlier log, or taking the name of a log that does not
// exist yet only while no file has it.  Returns 0 or errno (EEXIST: a log
// was made meanwhile), *begun telling whether the new file was made;
// nothing of it is left after a failure.
template <typename F>
int write_log(const std::string &file, int old, F write, bool *begun)
{
    std::string temp;
    const int fd = create_beside(file, &temp);
    *begun = fd >= 0;
    if (fd < 0)
        return errno;
    int err = 0;
    if (FILE *f = fdopen(fd, "w")) {
        if (old >= 0)
            err = copy_into(old, f);
        if (err == 0) {
            write(f);
            if (ferror(f) != 0 || fflush(f) != 0)
                err = errno ? errno : EIO;
        }
        if (fclose(f) != 0 && err == 0)
            err = errno;
    } else {
        err = errno;
        close(fd);
    }
    if (err == 0)
        err = old >= 0 ? replace_with(temp, file) : take_free_name(temp, file);
    if (err)
        unlink(temp.c_str());
    return err;
}

} // namespace

int fitlog(int lowx, int lowy, fitpars *fpar, const char *newout, const double *sig, double chisq,
           int ndof, bool output_written, fit_end end)
{
    const std::string file = log_file();
    if (file.empty()) {
        pfunc("\n-- ERROR: %s is a symbolic link to a file that does not exist.  The summary\n"
              "   of this run is not logged.\n",
              FIT_LOG);
        return 1;
    }
    struct stat st;
    const bool exists = stat(file.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a pipe is written to as it is; it cannot be replaced.
        FILE *log = fopen(file.c_str(), "a");
        if (!log) {
            pfunc("\n-- ERROR: Cannot open fit.log for appending: %s.  The summary of this run\n"
                  "   is not logged.\n",
                  strerror(errno));
            return 1;
        }
        fprintpar(lowx, lowy, fpar, log, newout, sig, chisq, ndof, output_written, end);
        bool failed = ferror(log) != 0;
        if (fclose(log) != 0 || failed) {
            pfunc("\n-- ERROR: Cannot write fit.log: %s.\n", strerror(errno));
            return 1;
        }
        return 0;
    }

    // The log with the new entry is written beside it and replaces it once
    // it is whole: an entry that cannot be written leaves the log as it was
    // rather than with a part of an entry at its end.  Runs that end at the
    // same time take turns (the lock), so that no entry is lost.
    int err = 0;
    bool begun = false;
    for (int tries = 0; tries < 100; tries++) {
        const int old = lock_log(file);
        if (old < 0 && errno != ENOENT) {
            err = errno;
            break;
        }
        err = write_log(
            file, old,
            [&](FILE *f) {
                fprintpar(lowx, lowy, fpar, f, newout, sig, chisq, ndof, output_written, end);
            },
            &begun);
        if (old >= 0)
            close(old);
        if (err != EEXIST || old >= 0)
            break;
    }
    if (err && !begun) {
        pfunc("\n-- ERROR: Cannot open fit.log for appending: %s.  The summary of this run\n"
              "   is not logged.\n",
              strerror(err));
        return 1;
    }
    if (err) {
        pfunc("\n-- ERROR: Cannot write fit.log: %s.  The log is left as it was; the summary\n"
              "   of this run is not logged.\n",
              strerror(err));
        return 1;
    }
    return 0;
}
