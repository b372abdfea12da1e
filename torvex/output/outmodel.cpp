#include "torvex/output/outmodel.h"

#include "torvex/display/display.h"
#include "torvex/fit/to_mini.h"
#include "torvex/input/readfits.h"
#include "torvex/model/mkmodel.h"
#include "torvex/output/fitlog.h"
#include "torvex/output/safe_file.h"
#include "torvex/output/writefits.h"
#include "torvex/output/writeheader.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The absolute path of the file that writing under path reaches: the file
// itself, links followed, or, for one that does not exist yet (a dangling
// link too), the place where it would be made.  Empty when its folder does
// not exist.
std::string place_of(const std::string &path, int links = 0)
{
    if (char *real = realpath(path.c_str(), nullptr)) {
        std::string place = real;
        free(real);
        return place;
    }
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "./" : path.substr(0, slash + 1);
    struct stat st;
    if (links < 40 && lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::string target(static_cast<size_t>(PATH_MAX), '\0');
        const ssize_t n = readlink(path.c_str(), &target[0], target.size());
        if (n <= 0)
            return "";
        target.resize(static_cast<size_t>(n));
        return place_of(target[0] == '/' ? target : folder + target, links + 1);
    }
    char *real = realpath(folder.c_str(), nullptr);
    if (!real)
        return "";
    std::string place = real;
    free(real);
    if (place.back() != '/')
        place += '/';
    return place + path.substr(slash == std::string::npos ? 0 : slash + 1);
}

// Where the block goes: the file of the name, or through a symbolic link
// the file the link leads to (made there when it does not exist yet, the
// link staying a link).  A pipe or a device is written where it stands,
// never replaced by a file.
struct output_place {
    std::string path; // empty: a link into a folder that does not exist
    bool in_place = false;
    bool pipe = false;
    bool loop = false; // a link that leads round in a loop, to no place
};

output_place output_place_of(const std::string &root)
{
    output_place place;
    struct stat st;
    if (lstat(root.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && stat(root.c_str(), &st) != 0 &&
        errno == ELOOP) {
        place.loop = true;
        return place;
    }
    place.path = lstat(root.c_str(), &st) == 0 && S_ISLNK(st.st_mode) ? place_of(root) : root;
    if (!place.path.empty() && stat(place.path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISDIR(st.st_mode)) {
        place.in_place = true;
        place.pipe = S_ISFIFO(st.st_mode);
    }
    return place;
}

// The block could not be written: what there is of the new one is removed,
// and an earlier file of the name stays as it was.
int output_lost(const std::string &temp, const output_place &place)
{
    if (!temp.empty())
        util::discardBeside(temp);
    struct stat st;
    if (place.in_place)
        pfunc("\n-- ERROR: The output image %s could not be written whole into the %s.\n",
              input.output, place.pipe ? "pipe" : "device");
    else if (!place.path.empty() && stat(place.path.c_str(), &st) == 0)
        pfunc("\n-- ERROR: The output image %s could not be written; the earlier file of\n"
              "   that name is left as it was.\n",
              input.output);
    else
        pfunc("\n-- ERROR: The output image %s could not be written; no file of that name\n"
              "   is made.\n",
              input.output);
    return OUTPUT_LOST;
}

// Says at once, before the process waits, that it waits for a reader of
// the pipe that the block goes into.
void say_waiting_for_reader()
{
    pfunc("\n-- The output image %s is a pipe that nothing reads yet: waiting for a\n"
          "   reader to take the block.\n",
          input.output);
    show_now();
}

// Copies the complete block temp into the pipe or device where it stands.
// Returns 0 or errno.
int copy_in_place(const std::string &temp, const output_place &place)
{
    const int out = util::openInPlace(place.path, 0, say_waiting_for_reader);
    if (out < 0)
        return errno;
    const int in = open(temp.c_str(), O_RDONLY | O_CLOEXEC);
    int err = in < 0 ? errno : 0;
    std::vector<char> buffer(1 << 16);
    while (err == 0) {
        const ssize_t n = read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            err = n < 0 ? errno : 0;
            break;
        }
        err = util::writeWhole(out, buffer.data(), static_cast<size_t>(n));
    }
    if (in >= 0)
        close(in);
    if (close(out) != 0 && err == 0)
        err = errno;
    return err;
}

// Writes the block into the file named name (a new file).  Returns the
// number of header cards that failed, or OUTPUT_LOST.
int write_block(const std::string &name, fitpars *fpar, image *d, image *model, double chisq,
                int ndof, int offx, int offy, fit_end end)
{
    snprintf(model->name, sizeof model->name, "%s", name.c_str());
    if (input.create == 1) {
        int hdu = writefits(nullptr, model, "model", 0, input.output);
        return hdu ? writeheader(model, fpar, chisq, ndof, hdu, offx, offy, end, input.output)
                   : OUTPUT_LOST;
    }

    // The data file's header is the template of the data section's HDU.
    std::string phead = d->name;
    image section = *d;
    snprintf(section.name, sizeof section.name, "%s", name.c_str());
    if (writefits(phead.c_str(), &section, "original image", 0, input.output) == 0)
        return OUTPUT_LOST;

    // The model's HDU is the one writefits reports: when the template could
    // not be read, the data section went into the primary HDU and the model
    // is the second, not the third.
    int hdu = writefits(phead.c_str(), model, "model", 1, input.output);
    int failures = hdu ? writeheader(model, fpar, chisq, ndof, hdu, offx, offy, end, input.output)
                       : OUTPUT_LOST;
    if (failures == OUTPUT_LOST)
        return OUTPUT_LOST;

    image residual = section;
    residual.z = matrix(1, d->naxes[2], 1, d->naxes[1]);
    subimg(d, model, &residual);
    hdu = writefits(phead.c_str(), &residual, "residual map", 1, input.output);
    free_matrix(residual.z, 1, d->naxes[2], 1, d->naxes[1]);
    return hdu ? failures : OUTPUT_LOST;
}

} // namespace

int outblock(fitpars *fpar, image *d, image *model, double chisq, int ndof, int offx, int offy,
             fit_end end)
{
    // Written beside the output under a name of its own, and put in its
    // place only once it is whole: a write that fails (a full disk, a
    // file-size limit) leaves an earlier output as it was.  A pipe or a
    // device takes the block whole, made first in the current folder.
    // The name is a plain file name: check_output refused, before the fit,
    // every name that CFITSIO reads as more than one.
    const output_place place = output_place_of(input.output);
    if (place.path.empty()) {
        pfunc("\n-- ERROR: The output image %s is a symbolic link\n   %s.\n", input.output,
              place.loop ? "that leads round in a loop" : "into a folder that does not exist");
        return output_lost("", place);
    }
    const size_t slash = place.path.rfind('/');
    const std::string beside =
        place.in_place ? place.path.substr(slash == std::string::npos ? 0 : slash + 1) : place.path;
    std::string temp;
    const int fd = util::createBeside(beside, temp, torvex_beside());
    if (fd < 0) {
        pfunc("\n-- ERROR: Cannot make a file %s the output image %s: %s.\n",
              place.in_place ? "in the current folder for" : "beside", input.output,
              strerror(errno));
        return output_lost("", place);
    }
    close(fd);
    int failures = OUTPUT_LOST;
    if (temp.size() <= static_cast<size_t>(FILENAME_LEN))
        failures = write_block(temp, fpar, d, model, chisq, ndof, offx, offy, end);
    else
        pfunc("\n-- ERROR: The name of the file beside the output image %s is longer than %d\n"
              "   characters.\n",
              input.output, FILENAME_LEN);
    snprintf(model->name, sizeof model->name, "%s", input.output);
    if (failures == OUTPUT_LOST)
        return output_lost(temp, place);
    if (place.in_place) {
        if (int err = copy_in_place(temp, place)) {
            pfunc("\n-- ERROR: Cannot write the output image into %s: %s.\n", input.output,
                  strerror(err));
            return output_lost(temp, place);
        }
        util::discardBeside(temp);
    } else if (int err = util::replaceWith(temp, place.path)) {
        pfunc("\n-- ERROR: Cannot put the output image in place of %s: %s.\n", input.output,
              strerror(err));
        return output_lost(temp, place);
    }
    return failures;
}

namespace {

bool same_file(const struct stat &a, const char *name)
{
    struct stat b;
    if (!*name || strcmp(name, "none") == 0)
        return false;
    return stat(fits_root(name).c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Creates a small FITS file under a scratch name in folder, ending in
// ending, extends it by an image as the block is, and removes it again.
// Returns 0, or CFITSIO's status with its messages on the stack.
int try_output(const std::string &folder, const std::string &ending)
{
    std::string scratch;
    const int fd = util::createBeside(folder, scratch, torvex_beside(ending));
    if (fd < 0)
        return FILE_NOT_CREATED;
    close(fd);
    fitsfile *f = nullptr;
    int status = 0;
    long one[2] = {1, 1};
    float pixel = 0;
    ffinit(&f, ("!" + scratch).c_str(), &status);
    ffcrim(f, FLOAT_IMG, 2, one, &status);
    ffppr(f, TFLOAT, 1, 1, &pixel, &status);
    int st = 0;
    if (f)
        ffclos(f, status ? &st : &status);
    f = nullptr;
    if (status == 0 && ffopen(&f, scratch.c_str(), READWRITE, &status) == 0) {
        ffcrim(f, FLOAT_IMG, 2, one, &status);
        ffppr(f, TFLOAT, 1, 1, &pixel, &status);
        st = 0;
        ffclos(f, status ? &st : &status);
    }
    util::discardBeside(scratch);
    return status;
}

// Why the pipe, device or other file that is no regular file at path cannot
// take the block where it stands, or null.
const char *not_in_place(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return nullptr;
    if (S_ISSOCK(st.st_mode))
        return "it is a socket, which takes no file";
    if (access(path.c_str(), W_OK) != 0)
        return S_ISFIFO(st.st_mode) ? "it is a pipe that may not be written"
                                    : "it is a device that may not be written";
    return nullptr;
}

// The folder where the run makes its restart file and a new fit.log (and
// the block of a pipe or device output) must take new files.  Returns 0,
// or 1 after a message.
int check_current_folder()
{
    std::string scratch;
    const int fd = util::createBeside("./", scratch, torvex_beside(".check"));
    if (fd >= 0) {
        close(fd);
        util::discardBeside(scratch);
        return 0;
    }
    const int err = errno;
    char *cwd = getcwd(nullptr, 0);
    pfunc("\n-- ERROR: The current folder %s takes no new file (%s):\n"
          "   the run writes its restart file torvex.NN and %s there.  Run torvex in\n"
          "   a folder that you may write.\n\n",
          cwd ? cwd : ".", strerror(err), FIT_LOG);
    free(cwd);
    return 1;
}

// A fit.log that the summary cannot be appended to (a folder, a file or
// pipe that may not be written) is refused before the fit.  Returns 0, or 1
// after a message.
int check_log()
{
    struct stat st;
    if (stat(FIT_LOG, &st) != 0)
        return 0; // made by the run, in the current folder
    // Only a file that may not be written is a matter of permission; a
    // folder or a socket never takes the summary, however it is allowed.
    const bool folder = S_ISDIR(st.st_mode), socket = S_ISSOCK(st.st_mode);
    const char *why = folder                       ? "it is a folder"
                      : socket                     ? "it is a socket"
                      : access(FIT_LOG, W_OK) != 0 ? "it may not be written"
                                                   : nullptr;
    if (!why)
        return 0;
    const char *mend = folder || socket ? "Move it away, or run torvex in another folder"
                                        : "Allow writing it, or move it away";
    pfunc("\n-- ERROR: The log %s, to which every run appends its summary, cannot take\n"
          "   it: %s.  %s.\n\n",
          FIT_LOG, why, mend);
    return 1;
}

// The name of the run's input that the existing output file out is, with
// what it is, or null.
const char *input_named(const inpars &in, const struct stat &out, const char **what)
{
    const struct {
        const char *what;
        const char *name;
    } inputs[] = {
        {"data image", in.data},
        {"sigma image", in.sigma},
        {"PSF image", in.psf},
        {"diffusion kernel", in.kernel},
        {"bad-pixel mask", in.badpix},
        {"constraint file", in.constraints},
        {"parameter file", in.initparfile},
    };
    for (const auto &i : inputs) {
        if (same_file(out, i.name)) {
            *what = i.what;
            return i.name;
        }
    }
    return nullptr;
}

// True when writing under a and under b would reach one file: the same
// file when both exist (also through a hard link), else the same place.
bool same_target(const std::string &a, const std::string &b)
{
    struct stat sa, sb;
    const bool ea = stat(a.c_str(), &sa) == 0, eb = stat(b.c_str(), &sb) == 0;
    if (ea || eb)
        return ea && eb && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    const std::string place = place_of(a);
    return !place.empty() && place == place_of(b);
}

} // namespace

int check_output(const inpars &in)
{
    // Neither would show before the fit: CFITSIO only fails on the block.
    const std::string root = fits_root(in.output);
    if (root.empty()) {
        pfunc("\n-- ERROR: No output image is named (B).  Choose an output name (B).\n\n");
        return 1;
    }
    // A file that does not exist yet is neither a folder nor an input.
    struct stat st;
    const bool exists = stat(root.c_str(), &st) == 0;
    if (exists) {
        if (S_ISDIR(st.st_mode)) {
            pfunc("\n-- ERROR: The output image %s is a folder.  "
                  "Choose another output name (B).\n\n",
                  in.output);
            return 1;
        }
        const char *what = nullptr;
        if (const char *name = input_named(in, st, &what)) {
            pfunc("\n-- ERROR: The output image %s is the %s %s, which writing the\n"
                  "   output would destroy.  Choose another output name (B).\n\n",
                  in.output, what, name);
            return 1;
        }
        // The block is renamed over it, which would not ask for its write
        // protection: the user's guard against replacing it.
        if (S_ISREG(st.st_mode) && access(root.c_str(), W_OK) != 0) {
            pfunc("\n-- ERROR: The output image %s is write-protected and may not be\n"
                  "   replaced.  Choose another output name (B), or allow writing it.\n\n",
                  in.output);
            return 1;
        }
    }
    // The run appends its entry to the log after writing the output.
    if (same_target(root, FIT_LOG)) {
        pfunc("\n-- ERROR: The output image %s is the log %s, to which every run appends\n"
              "   its summary.  Choose another output name (B).\n\n",
              in.output, FIT_LOG);
        return 1;
    }
    // A link that leads nowhere would take the summary into whatever file
    // of that name the run makes: its restart file, for one.
    struct stat log;
    if (lstat(FIT_LOG, &log) == 0 && S_ISLNK(log.st_mode) && stat(FIT_LOG, &log) != 0) {
        std::string target(static_cast<size_t>(PATH_MAX), '\0');
        const ssize_t n = readlink(FIT_LOG, &target[0], target.size());
        target.resize(n > 0 ? static_cast<size_t>(n) : 0);
        pfunc("\n-- ERROR: The log %s, to which every run appends its summary, is a\n"
              "   symbolic link to %s, which does not exist.  Remove the link, or make it\n"
              "   lead to an existing file.\n\n",
              FIT_LOG, target.c_str());
        return 1;
    }
    // Appending the summary to an input would corrupt it.
    const char *what = nullptr;
    const char *name = stat(FIT_LOG, &log) == 0 ? input_named(in, log, &what) : nullptr;
    if (name) {
        pfunc("\n-- ERROR: The log %s, to which every run appends its summary, is the\n"
              "   %s %s.  Move %s away, or remove it.\n\n",
              FIT_LOG, what, name, FIT_LOG);
        return 1;
    }
    if (check_log() != 0 || check_current_folder() != 0)
        return 1;
    // Such a name may pass the trial below, which writes under a plain name
    // made of it (!out.fits, stdout), and fail, or write elsewhere (to the
    // terminal), only once the fit is done.
    if (const char *why = fits_special_name(in.output)) {
        pfunc("\n-- ERROR: The output image %s cannot be written as the file of that name:\n"
              "   %s.  Choose another output name (B).\n\n",
              in.output, why);
        return 1;
    }
    // The block is made beside the file it replaces (through a link, the
    // file the link leads to), keeping the output's ending, so that CFITSIO
    // treats it as it would the output (a compressed out.fits.gz, say); a
    // pipe or a device takes it whole, made first in the current folder.
    const output_place place = output_place_of(root);
    if (place.path.empty()) {
        pfunc("\n-- ERROR: The output image %s is a symbolic link\n"
              "   %s.  Choose another output name (B).\n\n",
              in.output,
              place.loop ? "that leads round in a loop" : "into a folder that does not exist");
        return 1;
    }
    if (const char *why = place.in_place ? not_in_place(place.path) : nullptr) {
        pfunc("\n-- ERROR: The output image %s cannot be written:\n"
              "   %s.  Choose another output name (B).\n\n",
              in.output, why);
        return 1;
    }
    const size_t slash = place.path.rfind('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    const int status = place.in_place
                           ? try_output("./", "")
                           : try_output(place.path.substr(0, base), "." + place.path.substr(base));
    if (status) {
        char reason[FLEN_STATUS];
        ffgerr(status, reason);
        // The library's messages name the scratch file, not the output.
        ffcmsg();
        pfunc("\n-- ERROR: The output image %s cannot be written (%s).\n"
              "   Choose another output name (B).\n\n",
              in.output, reason);
        return 1;
    }
    return 0;
}

int outmodel(fitpars *fpar, convpars *cpar, image *d, image *model, derivs *df, double chisq,
             int ndof, int offx, int offy)
{
    mkmodel(model, df, fpar, cpar, 1);
    return outblock(fpar, d, model, chisq, ndof, offx, offy);
}
