/*
 * Keeps the text of each option's default in one table indexed by the enum, so that the same
 * defaults can come from fixed values or from a filled Parameter. builtinDefaults gives the fixed
 * text, and defaults_from turns the values of a Parameter back into text. declare_options
 * registers every option with the parser, binding each one to its field of p and taking its
 * default from whichever table it is given. All three functions use the same enum, so the tables
 * and the declarations stay aligned by index.
 */
#include "dornel/options.h"

#include "dornel/conversions.h"
#include "util/option.h"
#include "util/stringfac.h"

namespace {
// The position of each option in OptionDefaults::text; builtinDefaults, declare_options and
// defaults_from all index by it, so a new option needs an entry in all three.
enum {
    kSpline,
    kGalcenter,
    kOrder,
    kRadius,
    kIntervall,
    kMedrad,
    kVerbose,
    kNan,
    kKappa,
    kTresh,
    kPrefix,
    kReadConfig,
    kWriteConfig
};
} // namespace

OptionDefaults builtinDefaults()
{
    OptionDefaults d;
    d.text[kSpline] = "false";
    d.text[kGalcenter] = "1070,1077";
    d.text[kOrder] = "2";
    d.text[kRadius] = "0";
    d.text[kIntervall] = "8";
    d.text[kMedrad] = "0";
    d.text[kVerbose] = "0";
    d.text[kNan] = "0.";
    d.text[kKappa] = "0.";
    d.text[kTresh] = "1000.";
    d.text[kPrefix] = "s";
    d.text[kReadConfig] = "";
    d.text[kWriteConfig] = "";
    return d;
}

// The parser writes each parsed value through the pointer given here into p; an option that is not
// given keeps the text of t as its value.
void declare_options(util::OptionParser &parser, Parameter &p, const OptionDefaults &defaults)
{
    const std::string *t = defaults.text;
    parser.addOption(new util::BoolOption("spline", t[kSpline].c_str(), "spline", 's', &p.spline));
    // The count 2 makes galcenter take two integers, written into p.galcenter[0] and
    // p.galcenter[1], matching the two values in its default text.
    parser.addOption(new util::IntArrayOption("galcenter", t[kGalcenter].c_str(),
                                              "galaxy center (spline)", 'g', 2, p.galcenter));
    parser.addOption(new util::IntOption("order", t[kOrder].c_str(), "order", 'o', &p.order));
    parser.addOption(
        new util::IntOption("radius", t[kRadius].c_str(), "cutting radius", 'r', &p.radius));
    parser.addOption(new util::IntOption("intervall", t[kIntervall].c_str(), "intervall (spline)",
                                         'i', &p.intervall));
    parser.addOption(new util::IntOption("medrad", t[kMedrad].c_str(), "median radius (spline)",
                                         'm', &p.medrad));
    parser.addOption(
        new util::IntOption("verbose", t[kVerbose].c_str(), "verbose level", 'v', &p.verbose));
    // NaN is the natural blank of the float images the program writes.
    parser.addOption(new util::FloatOption("nan", t[kNan].c_str(), "not a number", 'n', &p.nan,
                                           util::NanValue::accepted));
    parser.addOption(
        new util::DoubleOption("kappa", t[kKappa].c_str(), "clipping factor kappa (both skies)", 'k', &p.kappa));
    parser.addOption(new util::DoubleOption("tresh", t[kTresh].c_str(), "treshold", 't', &p.tresh));
    parser.addOption(
        new util::StringOption("prefix", t[kPrefix].c_str(), "prefix of the sky-subtracted image", 'p', &p.prefix));
    parser.addOption(new util::StringOption("read_config_file", t[kReadConfig].c_str(),
                                            "input config filename", 0, &p.read_config_file));
    parser.addOption(new util::StringOption("write_config_file", t[kWriteConfig].c_str(),
                                            "output config filename", 0, &p.write_config_file));
}

OptionDefaults defaults_from(const Parameter &p)
{
    OptionDefaults d;
    d.text[kSpline] = bool2str(p.spline);
    d.text[kGalcenter] = int2str(p.galcenter[0]) + ", " + int2str(p.galcenter[1]);
    d.text[kOrder] = int2str(p.order);
    d.text[kRadius] = int2str(p.radius);
    d.text[kIntervall] = int2str(p.intervall);
    d.text[kMedrad] = int2str(p.medrad);
    d.text[kVerbose] = int2str(p.verbose);
    // The values must reach the command-line pass unchanged: six digits
    // (double2str) where they say all, more where they do not.
    d.text[kNan] = util::exactText(p.nan);
    d.text[kKappa] = util::exactText(p.kappa);
    d.text[kTresh] = util::exactText(p.tresh);
    d.text[kPrefix] = p.prefix;
    // The config file names are never carried over from p, so the defaults built here name no file
    // to read or write.
    d.text[kReadConfig] = "";
    d.text[kWriteConfig] = "";
    return d;
}
