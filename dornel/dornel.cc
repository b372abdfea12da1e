// dornel: estimates the sky background of FITS images and subtracts it.
//
//   dornel [options] image.fits ...
//
// Every image comes with its error image "e." + name in the same folder.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "dornel/blank_pixels.h"
#include "dornel/file_names.h"
#include "dornel/get_sky.h"
#include "dornel/options.h"
#include "dornel/parameter.h"
#include "dornel/sky_error.h"
#include "dornel/spline_sky.h"
#include "orv/MArray.h"
#include "orv/fits/fits.h"
#include "orv/fits/fits_data.h"
#include "util/command_line_reader.h"
#include "util/config_file_reader.h"
#include "util/file_replacement.h"
#include "util/option_parser.h"

namespace {

// Status of a run that stopped at a file it could not process.
constexpr int kFileFailed = 2;

// A parser with the options declared into it; the options go with it.
struct OptionSet {
    explicit OptionSet(util::OptionReader *reader) : parser(reader) {}
    ~OptionSet() { parser.deleteOptions(); }
    OptionSet(const OptionSet &) = delete;
    OptionSet &operator=(const OptionSet &) = delete;
    util::OptionParser parser;
};

// A file the run may write: its name, what it holds, and whether the prefix
// is part of its name.
struct Output {
    std::string name;
    const char *what;
    bool prefixed;
};

// The files read and written for one input name.
struct FileNames {
    std::string dir, base;
    std::string image, error;                    // inputs
    std::string sky, subtracted, errorCopy, cut; // outputs
    std::vector<Output> outputs;                 // every file the run may write

    FileNames(const std::string &name, const Parameter &p)
    {
        const std::size_t slash = name.rfind('/');
        dir = slash == std::string::npos ? "" : name.substr(0, slash + 1);
        base = name.substr(dir.size());
        image = name;
        error = inFront(name, "e.");
        sky = inFront(name, "sky_");
        subtracted = dir + p.prefix + base;
        // Beside the image it belongs to, also when the prefix names a folder.
        errorCopy = inFront(subtracted, "e.");
        cut = inFront(name, "cut_");
        outputs = {{sky, "sky model", false},
                   {subtracted, "sky-subtracted image", true},
                   {errorCopy, "copy of the error image", true}};
        if (!p.spline || (p.kappa != 0 && p.verbose > 0))
            outputs.push_back({cut, "clipped image", false});
        if (p.spline && p.verbose > 0)
            outputs.push_back({inFront(name, "sky_binspline-"), "reduced sky", false});
        if (p.spline && p.verbose > 2) {
            outputs.push_back({inFront(name, "sky_binspline_bin-"), "bin image", false});
            outputs.push_back({inFront(name, "sky_binspline_median-"), "median image", false});
        }
    }
};

// One spelling per file: "./a.fits", "a.fits" and a path through a link to
// the folder all name the same file.
std::string fileKey(const std::string &name)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path absolute = fs::absolute(name, ec);
    if (ec)
        return name;
    const fs::path canonical = fs::weakly_canonical(absolute, ec);
    return ec ? absolute.lexically_normal().string() : canonical.string();
}

// Why a file of that name cannot be written, or "" when it can. A new or
// regular file is written beside its place and renamed in: the folder of
// the file it lands as (through a symbolic link, the folder of the file the
// link leads to) must exist and take new files, and an existing file must
// not be write-protected. A device is written where it stands; a pipe
// cannot take a FITS file (fits), only the configuration file.
std::string unwritable(const std::string &name, bool fits)
{
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_directory(name, ec))
        return "it is a folder";
    const util::FileTarget target = util::writeTarget(name);
    struct stat st;
    const bool exists = ::stat(target.path.c_str(), &st) == 0;
    if (!exists && errno == ELOOP)
        return "it is a symbolic link that leads round in a loop";
    if (!target.replace) {
        if (fits && exists && S_ISFIFO(st.st_mode))
            return "it is a pipe, which cannot take a FITS file";
        // A FITS file is opened for reading and writing, a configuration
        // file for writing only.
        if (::access(name.c_str(), fits ? R_OK | W_OK : W_OK) != 0)
            return "the file may not be written";
        return "";
    }
    const fs::path path(target.path);
    const fs::path folder = path.has_parent_path() ? path.parent_path() : fs::path(".");
    if (!fs::is_directory(folder, ec))
        return "there is no folder " + folder.string();
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return "the folder " + folder.string() + " takes no new files";
    if (exists && ::access(target.path.c_str(), W_OK) != 0)
        return "the file is write-protected";
    return "";
}

// The file a name stands for: its device and inode when it exists, so that a
// hard link or a symbolic link is seen as the file it leads to; the spelled
// out path (fileKey) of a file still to be made. A symbolic link that leads
// nowhere yet stands for the place it leads to, where writing through it
// makes the file (and where another output may make one).
std::string fileIdentity(const std::string &name)
{
    struct stat st;
    if (::stat(name.c_str(), &st) == 0)
        return "inode " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    return "path " + fileKey(util::writeTarget(name).path);
}

// No output may replace an input (image, error image, configuration file
// read) or another output of the run: an empty prefix, the prefixes "sky_",
// "cut_" and "e.", an image named together with an output of another, or an
// output name that is a link to an input would do so. Every output must be
// writable (unwritable), so that no image gets only some of its outputs. The
// configuration file to write (configOut, "" for none) must be writable, and
// must not replace an image, an error image or an existing FITS file, nor be
// replaced by an output; it may replace the one read, which is read first.
// Returns the complaint, naming both files of a clash and pointing at the
// prefix only where it makes one of the names, or "" when the names are
// sound.
std::string checkNames(const std::list<std::string> &files, const std::string &configRead,
                       const std::string &configOut, const Parameter &p)
{
    // file identity -> the input's name and what it is
    std::map<std::string, std::pair<std::string, std::string>> inputs;
    // file identity -> the output and the image it belongs to
    std::map<std::string, std::pair<Output, std::string>> outputs;
    std::set<std::string> seen;
    std::vector<FileNames> distinct;
    for (const std::string &f : files) {
        FileNames names(f, p);
        // The same name in the same folder, however spelled, writes the same
        // outputs. Not the file the name leads to: a link to an image has
        // outputs named after the link.
        if (!seen.insert(fileKey(names.dir + ".") + "/" + names.base).second)
            continue;
        inputs.emplace(fileIdentity(names.image), std::make_pair(names.image, "image"));
        inputs.emplace(fileIdentity(names.error), std::make_pair(names.error, "error image"));
        distinct.push_back(std::move(names));
    }
    std::error_code ec;
    const std::string readKey = !configRead.empty() && std::filesystem::exists(configRead, ec)
                                    ? fileIdentity(configRead)
                                    : std::string();
    if (!readKey.empty())
        inputs.emplace(readKey, std::make_pair(configRead, "configuration file"));
    const std::string prefixAdvice = "; choose another prefix (now '" + p.prefix + "')";
    const auto describe = [](const Output &out, const std::string &image) {
        return "the " + std::string(out.what) + " " + out.name + " of " + image;
    };
    for (const FileNames &names : distinct) {
        for (const Output &out : names.outputs) {
            const std::string key = fileIdentity(out.name);
            const auto input = inputs.find(key);
            if (input != inputs.end())
                return describe(out, names.image) + " would overwrite the input " +
                       input->second.second + " " + input->second.first +
                       (out.prefixed ? prefixAdvice : "");
            const auto written = outputs.emplace(key, std::make_pair(out, names.image));
            if (!written.second) {
                const Output &first = written.first->second.first;
                return describe(out, names.image) + " would overwrite " +
                       describe(first, written.first->second.second) +
                       (out.prefixed || first.prefixed ? prefixAdvice : "");
            }
            const std::string why = unwritable(out.name, true);
            if (!why.empty())
                return "the output file " + out.name + " cannot be written: " + why;
        }
    }

    if (configOut.empty())
        return "";
    const std::string key = fileIdentity(configOut);
    const auto input = inputs.find(key);
    if (input != inputs.end() && key != readKey)
        return "the configuration file " + configOut + " would overwrite the input file " +
               input->second.first;
    const auto output = outputs.find(key);
    if (output != outputs.end())
        return "the configuration file " + configOut + " would be overwritten by the output file " +
               output->second.first.name;
    const std::string why = unwritable(configOut, false);
    if (!why.empty())
        return "the configuration file " + configOut + " cannot be written: " + why;
    // A configuration file name typed where an image name was meant must not
    // destroy that image. Only a regular file is read: reading a pipe or a
    // terminal would wait for what may never come.
    struct stat st;
    if (::stat(configOut.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return "";
    std::ifstream existing(configOut, std::ios::binary);
    char head[9] = {};
    if (existing.read(head, sizeof head) && std::string(head, sizeof head) == "SIMPLE  =")
        return "the configuration file " + configOut + " would overwrite the FITS file " +
               configOut;
    return "";
}

// Settings that no sky can be computed with.
std::string checkSettings(const Parameter &p)
{
    if (p.order < 0)
        return "option order must not be negative (it is " + std::to_string(p.order) + ")";
    if (p.intervall < 0)
        return "option intervall must not be negative (it is " + std::to_string(p.intervall) + ")";
    if (p.medrad < 0)
        return "option medrad must not be negative (it is " + std::to_string(p.medrad) + ")";
    return "";
}

// Writes data under the header of the input it was made from.
void write(const std::string &name, const orv::FitsHeader &header,
           const orv::MArray<float, 2> &data)
{
    std::cout << "Saving file: " << name << std::endl;
    orv::FitsOut out(name, header, false, false);
    out << data;
}

// Reads an input image into a. What the FITS layer refuses is reported with
// the file's name and role, which most of its messages do not give.
void readInput(const std::string &name, const char *role, std::unique_ptr<orv::FitsIn> &in,
               orv::MArray<float, 2> &a)
{
    try {
        in = std::make_unique<orv::FitsIn>(name, true, false);
        *in >> a;
    } catch (const orv::FitsUnsupportedException &e) {
        throw SkyError("the " + std::string(role) + " " + name + " cannot be read: " +
                       e.getMessage() + "; convert it to BITPIX -64, -32 or 32");
    } catch (const orv::FitsException &e) {
        const std::string why = e.what();
        if (why.find("'" + name + "'") != std::string::npos)
            throw;
        throw SkyError(
            "the " + std::string(role) + " " + name +
            " cannot be read as a two-dimensional FITS image (repair or replace it): " + why);
    }
}

// Reads the image, its error image, models and subtracts the sky, and
// writes the outputs.
void processFile(const std::string &name, Parameter &work)
{
    const FileNames names(name, work);
    std::unique_ptr<orv::FitsIn> imageStream, errorStream;
    orv::MArray<float, 2> image, err;
    readInput(names.image, "image", imageStream, image);
    readInput(names.error, "error image", errorStream, err);
    orv::FitsIn &imageIn = *imageStream, &errorIn = *errorStream;
    const int nx = imageIn.getNaxis(1), ny = imageIn.getNaxis(2);
    if (err.length(1) != image.length(1) || err.length(2) != image.length(2))
        throw SkyError("the error image " + names.error + " has " + std::to_string(err.length(1)) +
                       " x " + std::to_string(err.length(2)) + " pixels, the image " + names.image +
                       " has " + std::to_string(image.length(1)) + " x " +
                       std::to_string(image.length(2)));

    // The undefined pixels of integer images (BLANK) are blank pixels: left
    // out of the sky, and blank in the outputs. A pixel without an error
    // cannot be weighed or clipped, so the sky leaves it out as well.
    const float blank = work.spline ? 0.0f : work.nan;
    setPixels(image, blankPixels(imageIn), blank);
    const std::vector<std::size_t> noError = blankPixels(errorIn);
    setPixels(err, noError, blank);
    orv::MArray<float, 2> data = image;
    if (!noError.empty()) {
        data.makeReference(orv::MArray<float, 2>(image.shape()));
        data = image;
        setPixels(data, noError, blank);
    }
    orv::MArray<float, 2> sky(image.shape());

    try {
        if (work.spline) {
            spline_sky(data, err, sky, names.dir, names.base, work);
        } else {
            sky = data;
            get_sky(sky, err, static_cast<double>(work.nan), work.kappa, nx, ny, names.cut,
                    work.radius, work.order, work.tresh);
        }
    } catch (const SkyError &e) {
        throw SkyError(name + ": " + e.what()); // say which file
    }

    image = orv::merge(image == blank, blank, image - sky);

    write(names.sky, imageIn, sky);
    write(names.subtracted, imageIn, image);
    write(names.errorCopy, errorIn, err);
    std::cout << std::endl;
}

int run(int argc, char **argv)
{
    std::cout << std::endl;
    std::string configName;
    bool haveConfig = false, configNameMissing = false;
    for (int i = 0; i < argc; ++i) {
        std::cout << argv[i] << ' ';
        if (std::string(argv[i]) == "--read_config_file") {
            haveConfig = true;
            configNameMissing = i + 1 >= argc;
            if (!configNameMissing)
                configName = argv[i + 1];
        }
    }
    std::cout << std::endl << std::endl;
    if (configNameMissing) {
        std::cerr << std::endl
                  << "EXCEPTION: option --read_config_file needs a file name" << std::endl;
        return 1;
    }

    OptionDefaults defaults = builtinDefaults();
    Parameter config, cmdline;
    std::unique_ptr<util::ConfigFileReader> configReader;
    std::unique_ptr<OptionSet> configOptions;
    if (haveConfig) {
        std::cout << "reading config file: " << configName << std::endl << std::endl;
        std::error_code ec;
        if (!std::ifstream(configName).is_open() || std::filesystem::is_directory(configName, ec))
            std::cerr << "Warning: cannot open config file " << configName
                      << "; reading it as empty (built-in defaults)" << std::endl;
        try {
            configReader = std::make_unique<util::ConfigFileReader>(configName);
            configOptions = std::make_unique<OptionSet>(configReader.get());
            declare_options(configOptions->parser, config, defaults);
            configOptions->parser.parseOptions();
            defaults = defaults_from(config);
        } catch (const util::UException &e) {
            std::cerr << std::endl << "EXCEPTION: " << e.what() << std::endl;
            return 1;
        }
    }

    util::CommandLineReader reader(argc, argv);
    OptionSet commandLine(&reader);
    util::OptionParser &parser = commandLine.parser;
    try {
        declare_options(parser, cmdline, defaults);
    } catch (const util::UException &e) {
        std::cerr << std::endl << "EXCEPTION: " << e.what() << std::endl;
    }
    try {
        parser.parseOptions();
    } catch (const util::UException &e) {
        // A mistyped option must not run with settings nobody asked for.
        std::cerr << "Caught exception : " << e.what() << std::endl;
        parser.printUsage(std::cout);
        std::cout << std::endl;
        return 1;
    }

    try {
        std::cout << parser << std::endl;
        const std::list<std::string> files = reader.fileArguments();
        Parameter work = cmdline;

        if (argc < 2) {
            parser.printUsage(std::cerr);
            std::cerr << "dornel: sky background estimation and subtraction for FITS images"
                      << std::endl;
            std::cerr << "written by the dornel developers" << std::endl;
            return 255;
        }
        const auto noInputFile = [&parser] {
            parser.printUsage(std::cout);
            std::cout << "Error: Please enter input file!" << std::endl;
            return 1;
        };
        const std::string &configOut = cmdline.write_config_file;
        if (files.empty() && configOut.empty())
            return noInputFile();
        // Everything is checked before anything is written, the configuration
        // file included: a refused run leaves every file as it was.
        std::string complaint = checkSettings(work);
        if (complaint.empty())
            complaint = checkNames(files, haveConfig ? configName : "", configOut, work);
        if (!complaint.empty()) {
            std::cerr << "Error: " << complaint << "!" << std::endl;
            return 1;
        }
        if (!configOut.empty()) {
            std::cout << "writing config file: " << configOut << std::endl << std::endl;
            parser.writeConfig(configOut, true, true);
        }
        // The settings alone may be written without an image.
        if (files.empty())
            return noInputFile();

        for (const std::string &file : files)
            processFile(file, work);
    } catch (const std::exception &e) {
        std::cout << std::endl;
        std::cerr << "EXCEPTION: " << e.what() << std::endl;
        return kFileFailed;
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    // A file-size limit then fails the write (EFBIG) instead of killing the
    // run: the failure is reported, and the earlier file stays in place.
    std::signal(SIGXFSZ, SIG_IGN);
    return run(argc, argv);
}
