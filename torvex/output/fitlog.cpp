#include "torvex/output/fitlog.h"

#include "torvex/display/display.h"
#include "torvex/fit/countdown.h"
#include "torvex/model/component_types.h"
#include "torvex/model/pa.h"
#include "torvex/output/outmenu.h"
#include "torvex/output/safe_file.h"

#include <cerrno>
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
    n = 1;
    for (const fitpars *p = fpar; p; p = p->next, n++)
        for (int k = 1; k <= NSLOTS; k++)
            if (p->held[k] == HELD_LIMIT)
                fprintf(ftype,
                        " Component %d (%s) held at a limit that torvex imposes: parameter %d\n"
                        "   at %g.\n",
                        n, p->objtype, k, static_cast<double>(p->a[k]));
    n = 1;
    for (const fitpars *p = fpar; p; p = p->next, n++)
        if (p->outside > 0)
            fprintf(ftype,
                    " Component %d (%s) ended %.0f pixels outside the image, farther than its\n"
                    "   size: not measured by the data.\n",
                    n, p->objtype, static_cast<double>(p->outside));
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

// Says at once, before the process waits, what it waits for.
void say_waiting_for_reader()
{
    pfunc("\n-- The log %s is a pipe that nothing reads yet: waiting for a reader to\n"
          "   take the summary of this run.\n",
          FIT_LOG);
    show_now();
}

void say_waiting_for_lock()
{
    pfunc("\n-- Waiting for %s: another run holds its lock while it appends its summary.\n",
          FIT_LOG);
    show_now();
}

// Appends the entry to the log open on fd (O_APPEND), under a lock, so that
// runs that end at the same time take turns and no entry is lost.  An entry
// that cannot be written whole (a full disk, a file-size limit) is cut off
// again, so that the log stays as it was.  Returns 0 or errno.
int append_entry(int fd, const std::string &entry)
{
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            return errno;
        say_waiting_for_lock();
        while (flock(fd, LOCK_EX) != 0)
            if (errno != EINTR)
                return errno;
    }
    struct stat st;
    if (fstat(fd, &st) != 0)
        return errno;
    int err = util::writeWhole(fd, entry.data(), entry.size());
    if (err == 0 && fsync(fd) != 0 && errno != EINVAL)
        err = errno;
    if (err && ftruncate(fd, st.st_size) != 0)
        return errno;
    return err;
}

// Writes a new log, holding only the entry, beside file and gives it that
// name only while no file has it.  Returns 0 or errno (EEXIST: a log was
// made meanwhile), *begun telling whether the new file was made; nothing of
// it is left after a failure.
int new_log(const std::string &file, const std::string &entry, bool *begun)
{
    std::string temp;
    const int fd = util::createBeside(file, temp, torvex_beside());
    *begun = fd >= 0;
    if (fd < 0)
        return errno;
    int err = util::writeWhole(fd, entry.data(), entry.size());
    if (close(fd) != 0 && err == 0)
        err = errno;
    if (err == 0)
        err = util::takeFreeName(temp, file);
    if (err)
        util::discardBeside(temp);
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
    // The entry, made whole in memory before anything is written.
    char *text = nullptr;
    size_t length = 0;
    FILE *mem = open_memstream(&text, &length);
    if (!mem) {
        pfunc("\n-- ERROR: Cannot write fit.log: %s.  The summary of this run is not logged.\n",
              strerror(errno));
        return 1;
    }
    fprintpar(lowx, lowy, fpar, mem, newout, sig, chisq, ndof, output_written, end);
    fclose(mem);
    const std::string entry(text, length);
    free(text);

    struct stat st;
    const bool exists = stat(file.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or a pipe is written to as it is; it cannot be replaced.
        const int fd = util::openInPlace(file, O_APPEND, say_waiting_for_reader);
        if (fd < 0) {
            pfunc("\n-- ERROR: Cannot open fit.log for appending: %s.  The summary of this run\n"
                  "   is not logged.\n",
                  strerror(errno));
            return 1;
        }
        int err = util::writeWhole(fd, entry.data(), entry.size());
        if (close(fd) != 0 && err == 0)
            err = errno;
        if (err) {
            pfunc("\n-- ERROR: Cannot write fit.log: %s.\n", strerror(err));
            return 1;
        }
        return 0;
    }

    // An existing log is appended to where it stands (through a link, the
    // file it leads to), so that it keeps its owner, its links and its
    // protection: a log that may not be written is refused.  A new one takes
    // its name only once whole.
    int err = 0;
    bool begun = false;
    for (int tries = 0; tries < 100; tries++) {
        const int fd = open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd >= 0) {
            begun = true;
            err = append_entry(fd, entry);
            close(fd);
            break;
        }
        if (errno != ENOENT) {
            err = errno;
            break;
        }
        err = new_log(file, entry, &begun);
        if (err != EEXIST)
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
