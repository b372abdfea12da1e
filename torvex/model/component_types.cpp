/*
 * Defines the table of model component types (nuker, Sersic, exponential disk, de Vaucouleurs,
 * King, PSF, Gaussian, Moffat, sky) and the lookups built on it. Each type lists its render
 * function, brightness kind, the description of every parameter slot (label, comment text,
 * parameter-file menu text, names, validity test, whether it scales with size, whether its line
 * may be left out) and the layouts of its printed lines. The small builders near the top compose
 * those slot descriptions, and profile() adds the centre, axis ratio, position angle and diskiness
 * that every ellipse profile shares. Callers find a type by its word, then use the slot
 * descriptions to check values, map names to slots, flip axes and print the lines through the text
 * helpers at the end.
 */
#include "torvex/model/component_types.h"

#include "torvex/model/nuker.h"
#include "torvex/model/profiles.h"
#include "torvex/model/sersic.h"
#include "torvex/model/sky.h"
#include "torvex/psf/psfunc.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

namespace {

// Builders of the slots that several types share.
slot_desc param(const char *label, const char *meaning, const char *unit, const char *menu,
                const char *names = nullptr)
{
    // The names are a list of words separated by spaces; named_slot takes any one of them as the
    // slot's name.
    slot_desc s;
    s.use = slot_use::parameter;
    s.label = label;
    s.meaning = meaning;
    s.unit = unit;
    s.menu = menu;
    s.names = names;
    return s;
}

// slot_problem calls valid only after it has rejected non-finite values, so a test never sees NaN
// or an infinity from there; problem is the text it returns when the test fails.
slot_desc limited(slot_desc s, bool (*valid)(float), const char *problem)
{
    s.valid = valid;
    s.problem = problem;
    return s;
}

// A size slot is a length along the major axis: swap_axes multiplies it by the axis ratio when
// that ratio is above 1.
slot_desc sized(slot_desc s)
{
    s.size = true;
    return s;
}

// An optional slot needs no line in the parameter file (slot_needs_line).
slot_desc optional(slot_desc s)
{
    s.optional = true;
    return s;
}

// A slot the type does not use; its parameter-file line (when menu is not
// null) shows a placeholder.
slot_desc unused(const char *menu = nullptr)
{
    // Only the menu text is set, so the slot keeps every other field of a default slot_desc.
    slot_desc s;
    s.menu = menu;
    return s;
}

constexpr const char *DASHES = "     ----- ";

bool positive(float v)
{
    return v > 0;
}
bool not_zero(float v)
{
    return v != 0;
}

// The slots of every component with a position.
slot_desc centre_x(const char *menu)
{
    return param("XCENT", "X center", "pixel", menu, "x");
}
slot_desc centre_y()
{
    return param("YCENT", "Y center", "pixel", nullptr, "y");
}
slot_desc total_mag(const char *menu)
{
    return param("MAG", "Total magnitude", nullptr, menu, "mag");
}
// Its names "q b/a" give it two names, "q" and "b/a".
const slot_desc AXIS_RATIO = optional(
    limited(param("AR", "Axis ratio (b/a)", nullptr, "  axis ratio (b/a)  ", "q b/a"), positive,
            "The axis ratio must be above 0"));
const slot_desc POSITION_ANGLE = optional(
    param("PA", "Position Angle (PA)", "Degrees: Up=0, Left=90", "  position angle (PA) ", "pa"));
// C = c + 2 must stay clearly above 0 (ellipse_exponent), and c below
// kMaxDiskiness.
const slot_desc DISKINESS = optional(limited(
    param("C", "Diskiness (<0) or Boxiness (>0)", nullptr, "  diskiness(-)/boxiness(+)", "c"),
    [](float v) { return !(v + 2 < kMinEllipseExponent) && v <= kMaxDiskiness; },
    "The diskiness/boxiness must be from -1.9 to 1000"));
const slot_desc EFFECTIVE_RADIUS =
    sized(limited(param("Re", "Effective radius Re", "pixels", "      R_e", "re"), positive,
                  "R_e must be above 0"));
const slot_desc FWHM = sized(limited(param("FWHM", "FWHM", "pixels", "     FWHM           "),
                                     not_zero, "The FWHM must not be 0"));

// The parameter-file comments of the position line: the types differ by a
// trailing blank.
constexpr const char *POSITION = "   position x, y";
// Used by the psf, gaussian and moffat types; POSITION by the others.
constexpr const char *POSITION_ = "   position x, y ";

// The printed lines: the iteration line, and the value and uncertainty
// lines of fit.log.
struct print_lines {
    print_layout iteration, log_value, log_error;
};

print_layout layout(const char *head, std::initializer_list<print_field> fields)
{
    // Entries the list leaves empty keep a null format, which is where print_line stops, so the
    // list must fit in field with room for that end.
    print_layout l{head, {}};
    int i = 0;
    for (const print_field &f : fields)
        l.field[i++] = f;
    return l;
}

// The head is formatted by the caller; print_line receives it as text and appends the fields.
constexpr const char *ITERATION_HEAD = " %-9s: (%6.2f, %6.2f)";
constexpr const char *LOG_HEAD = " %-9s: (%-.2f, %-.2f)";
constexpr const char *ERROR_HEAD = " %-12s (%-.2f, %-.2f)";

// Lines whose value and uncertainty lines in fit.log have the same fields.
print_lines same_log_fields(const print_layout &iteration, std::initializer_list<print_field> log)
{
    // The uncertainty line uses ERROR_HEAD, so its head column is wider than that of the value
    // line.
    return {iteration, layout(LOG_HEAD, log), layout(ERROR_HEAD, log)};
}

// The lines of two sizes (Sersic, Moffat) and of one (exponential disk,
// de Vaucouleurs).
print_lines size_and_shape_lines()
{
    // Fields print slots 3, 4, 5, 8, 9 and 10 in turn; a field with slot 0 prints its format as
    // plain text, here the end of the line.
    return same_log_fields(layout(ITERATION_HEAD, {{3, "  %7.2f"},
                                                   {4, " %8.2f"},
                                                   {5, " %7.2f"},
                                                   {8, "  %6.2f"},
                                                   {9, "  %6.2f"},
                                                   {10, " %6.2f"},
                                                   {0, "\n"}}),
                           {{3, "   %-5.2f"},
                            {4, "   %-5.2f"},
                            {5, "   %-5.2f"},
                            {8, "   %-5.2f"},
                            {9, "  %-5.2f"},
                            {10, "  %-5.2f"},
                            {0, "\n"}});
}
print_layout size_iteration()
{
    // The "----" field takes the place of slot 5, which these types do not have, so their columns
    // line up with the types of two sizes.
    return layout(ITERATION_HEAD, {{3, "  %7.2f"},
                                   {4, " %8.2f"},
                                   {0, "    ----"},
                                   {8, "  %6.2f"},
                                   {9, "  %6.2f"},
                                   {10, " %6.2f"},
                                   {0, "\n"}});
}
print_lines size_lines()
{
    return same_log_fields(size_iteration(), {{3, "   %-6.2f"},
                                              {4, "  %-6.2f"},
                                              {8, "  %-6.2f"},
                                              {9, "  %-6.2f"},
                                              {10, "  %-6.2f"},
                                              {0, "\n"}});
}

// A light profile on the generalised ellipse: centre, slots 3 to 7 of its
// own, axis ratio, position angle and diskiness.
component_type profile(const char *word, brightness bright, component_function render,
                       const char *position, std::initializer_list<slot_desc> own,
                       const print_lines &lines)
{
    // The own slots fill from SLOT_MAG upward and the remaining slots before SLOT_Q print DASHES.
    // own must end before SLOT_Q: a slot beyond that would be overwritten by the axis ratio,
    // position angle and diskiness set next.
    component_type t{word, component_kind::profile, bright,          render,
                     {},   lines.iteration,         lines.log_value, lines.log_error};
    t.slot[SLOT_X] = centre_x(position);
    t.slot[SLOT_Y] = centre_y();
    int k = SLOT_MAG;
    for (const slot_desc &s : own)
        t.slot[k++] = s;
    for (; k < SLOT_Q; k++)
        t.slot[k] = unused(DASHES);
    t.slot[SLOT_Q] = AXIS_RATIO;
    t.slot[SLOT_PA] = POSITION_ANGLE;
    t.slot[SLOT_C] = DISKINESS;
    return t;
}

// find_component_type scans this table in order and returns the first match, and component_types
// hands it out as it stands.
const component_type TYPES[] = {
    profile("nuker", brightness::surface, nuker, POSITION,
            {param("MU", "Surface brightness at Rb", nullptr, "     mu(Rb)", "mag"),
             sized(limited(param("Rb", "Break radius Rb", "pixels", "      Rb", "rb"), positive,
                           "The Nuker break radius must be above 0")),
             param("alpha", "alpha", nullptr, "     alpha ", "alpha"),
             param("beta", "beta", nullptr, "      beta ", "beta"),
             limited(
                 param("gamma", "gamma", nullptr, "     gamma ", "gamma"),
                 [](float v) { return v < 2; },
                 "The Nuker gamma must be below 2 (its central light is infinite "
                 "otherwise)")},
            {layout(ITERATION_HEAD, {{3, "  %5.2f"},
                                     {4, " %7.2f"},
                                     {5, " %5.2f"},
                                     {6, " %4.2f"},
                                     {7, " %4.2f"},
                                     {8, "  %5.2f"},
                                     {9, " %5.2f"},
                                     {10, " %5.2f"},
                                     {0, "\n"}}),
             layout(LOG_HEAD, {{3, "  %-4.2f"},
                               {4, "  %-6.2f"},
                               {5, "  %-4.2f"},
                               {6, " %-4.2f"},
                               {7, " %-4.2f"},
                               {8, "  %-4.2f"},
                               {9, "  %-5.2f"},
                               {10, " %-5.2f"},
                               {0, "\n"}}),
             layout(ERROR_HEAD, {{3, "  %-4.2f"},
                                 {4, "  %-6.2f"},
                                 {5, " %-4.2f"},
                                 {6, "  %-4.2f"},
                                 {7, "  %-4.2f"},
                                 {8, "  %-4.2f"},
                                 {9, "  %-5.2f"},
                                 {10, "  %-5.2f"},
                                 {0, "\n"}})}),

    // Below the start of the kappa table (2n = 0.11) kappa turns negative.
    profile("sersic", brightness::magnitude, sersic, POSITION,
            {total_mag("  total magnitude "), EFFECTIVE_RADIUS,
             limited(
                 param("n", "Sersic index", nullptr, "  exponent (de Vaucouleurs = 4) ", "n"),
                 [](float v) { return !(v < 0.055f); }, "The Sersic index must be 0.055 or more")},
            size_and_shape_lines()),

    profile("expdisk", brightness::magnitude, exponential, POSITION,
            {total_mag("  total magnitude "),
             sized(limited(param("Rs", "Scalelength", "pixels", "      Rs ", "rs"), positive,
                           "Rs must be above 0"))},
            size_lines()),

    // The Sersic profile of index 4.
    [] {
        component_type t =
            profile("devauc", brightness::magnitude, sersic, POSITION,
                    {total_mag("  total magnitude "), EFFECTIVE_RADIUS}, size_lines());
        // A preset slot holds its value and is not a parameter, so slot_needs_line asks no line
        // for it and slot_problem never excuses a zero in it.
        t.slot[SLOT_SERSIC_N].use = slot_use::preset;
        t.slot[SLOT_SERSIC_N].value = 4;
        return t;
    }(),

    [] {
        component_type t =
            profile("king", brightness::surface, king, POSITION,
                    {param("MU0", "Surface brightness of I0, not the centre", nullptr, "     mu(0) ", "mag"),
                     sized(limited(param("Rc", "Core radius Rc", "pixels", "      Rc "), not_zero,
                                   "The King core radius must not be 0")),
                     sized(param("Rt", "Tidal radius Rt", "pixels", "      Rt ")),
                     limited(param("alpha", "alpha", nullptr, "    alpha ", "alpha"), positive,
                             "The King alpha must be above 0")},
                    {layout(ITERATION_HEAD, {{3, "  %7.2f"},
                                             {4, " %6.2f"},
                                             {5, " %6.2f"},
                                             {6, " %5.2f"},
                                             {8, " %5.2f"},
                                             {9, " %6.2f"},
                                             {10, " %6.2f"},
                                             {0, "\n"}}),
                     layout(" %-9s: (%6.2f, %6.2f)", {{3, "  %5.2f"},
                                                      {4, "  %6.2f"},
                                                      {5, "  %6.2f"},
                                                      {6, " %5.2f"},
                                                      {8, " %5.2f"},
                                                      {9, " %6.2f"},
                                                      {10, " %6.2f"},
                                                      {0, "\n"}}),
                     layout(ERROR_HEAD, {{3, "   %-6.2f"},
                                         {4, "  %-6.2f"},
                                         {5, "  %-5.2f"},
                                         {6, " %-5.2f"},
                                         {8, " %-5.2f"},
                                         {9, "  %-5.2f"},
                                         {10, "  %-5.2f"},
                                         {0, "\n"}})});
        // An alpha of 0 becomes 2 on completion.
        t.slot[SLOT_KING_ALPHA].value = 2;
        // With value 2, slot_needs_line asks no line for alpha, and slot_problem lets an alpha of
        // 0 pass until completion: king alpha 0 with completed false gives null, with completed
        // true "The King alpha must be above 0".
        return t;
    }(),

    // The PSF image itself, scaled to the magnitude.  Its axis-ratio flag
    // is kept at 0, as every axis-ratio flag below 0.01 is.
    [] {
        component_type t =
            profile("psf", brightness::magnitude, psfunc, POSITION_, {total_mag("   magnitude ")},
                    {layout(ITERATION_HEAD,
                            {{3, "  %7.2f"}, {0, "     ----    ----    ----    ----   ----\n"}}),
                     layout(LOG_HEAD, {{3, "   %-6.2f"}, {0, "   \n"}}),
                     layout(ERROR_HEAD, {{3, "   %-6.2f"}, {0, "\n"}})});
        // A point is not a profile, so swap_axes leaves its slots alone.
        t.kind = component_kind::point;
        t.slot[SLOT_Q] = unused(AXIS_RATIO.menu);
        // The axis-ratio slot is marked fixed but keeps its menu text, so its parameter-file line
        // shows a placeholder, as do those of the position angle and diskiness.
        t.slot[SLOT_Q].use = slot_use::fixed;
        t.slot[SLOT_PA] = unused(POSITION_ANGLE.menu);
        t.slot[SLOT_C] = unused(DISKINESS.menu);
        return t;
    }(),

    profile("gaussian", brightness::magnitude, gaussian, POSITION_,
            {total_mag("   magnitude "), FWHM},
            same_log_fields(size_iteration(), {{3, "   %-6.2f"},
                                               {4, "   %-6.2f"},
                                               {8, "   %-6.2f"},
                                               {9, "   %-6.2f"},
                                               {10, "  %-6.2f"},
                                               {0, "\n"}})),

    profile("moffat", brightness::magnitude, moffat, POSITION_,
            {total_mag("   magnitude        "), FWHM,
             limited(
                 param("POW", "Powerlaw", nullptr, "   powerlaw "), [](float v) { return v > 1; },
                 "The Moffat power law must be above 1 (its total flux is infinite "
                 "otherwise)")},
            size_and_shape_lines()),

    // A plane through the level at the reference point (xskycent,
    // yskycent), whose slots are the level and its slopes.
    [] {
        // The value and uncertainty lines of fit.log print the same three slots with the same
        // formats, so one list serves both.
        const std::initializer_list<print_field> log = {
            {1, "   %-5.2e"}, {2, "   %-5.2e"}, {3, "   %-5.2e"}, {0, "\n"}};
        component_type t{"sky",
                         component_kind::plane,
                         brightness::none,
                         sky,
                         {},
                         layout(" sky      : [%6.2f, %6.2f]",
                                {{1, "  %7.2e"}, {2, "   %-5.2e"}, {3, "   %-5.2e"}, {0, "\n"}}),
                         layout(" sky      : [%-.2f, %-.2f]", log),
                         layout("                          ", log)};
        t.slot[SLOT_SKY] = param("SKY", "Sky background", "ADUs",
                                 "  sky background at center of fitting region  ", "sky");
        t.slot[SLOT_DSKY_DX] =
            optional(param("DSKYDX", "x sky gradient", "ADUs", "  dsky/dx (sky gradient in x) "));
        t.slot[SLOT_DSKY_DY] =
            optional(param("DSKYDY", "y sky gradient", "ADUs", "  dsky/dy (sky gradient in y) "));
        return t;
    }(),
};

// The count that component_types reports, taken from the table itself so that adding a type keeps
// it right.
constexpr int NTYPES = sizeof TYPES / sizeof TYPES[0];

} // namespace

const component_type *find_component_type(const char *word)
{
    // The match is by objtype_is; null when no type matches.
    for (const component_type &t : TYPES)
        if (objtype_is(word, t.word))
            return &t;
    return nullptr;
}

const component_type *component_types(int *n)
{
    *n = NTYPES;
    return TYPES;
}

void swap_axes(const component_type &t, float *a)
{
    // Only a profile whose axis ratio is above 1 changes; a NaN ratio fails the test and changes
    // nothing. Example: Re 10, q 2, PA 30 become Re 20, q 0.5, PA 120, the same ellipse with a and
    // b exchanged. a is indexed by slot, 1 to NSLOTS.
    const float q = a[SLOT_Q];
    if (t.kind != component_kind::profile || !(q > 1))
        return;
    for (int s = 1; s <= NSLOTS; s++)
        if (t.slot[s].size)
            a[s] *= q;
    a[SLOT_Q] = 1 / q;
    a[SLOT_PA] += 90;
}

bool has_position(const char *word)
{
    const component_type *t = find_component_type(word);
    // A word that names no type counts as having a position; only a plane (the sky) has none.
    return !t || t->kind != component_kind::plane;
}

int named_slot(const char *type, const char *name)
{
    const component_type *t = find_component_type(type);
    if (!t)
        return 0;
    // The length must match exactly, so a name such as "r" does not match a slot named "re"; the
    // comparison is case-sensitive.
    const size_t wanted = strlen(name);
    for (int k = 1; k <= NSLOTS; k++) {
        for (const char *n = t->slot[k].names; n && *n;) {
            const size_t len = strcspn(n, " ");
            if (len == wanted && strncmp(name, n, len) == 0)
                return k;
            // Skips the word and the spaces after it. Example: for "q b/a" and the name "b/a", the
            // word "q" has length 1, not 3, so n moves 2 characters to "b/a", which matches and
            // gives SLOT_Q.
            n += len + strspn(n + len, " ");
        }
    }
    // 0 when the type is unknown or no slot has that name; slot numbers start at 1.
    return 0;
}

bool slot_needs_line(const slot_desc &s)
{
    // A parameter with a value set on completion (the King alpha) or marked optional may be left
    // out of the parameter file.
    return s.use == slot_use::parameter && !s.optional && s.value == 0;
}

const char *slot_problem(const char *type, int slot, float value, bool completed)
{
    // This test comes first, so it also applies to unknown types and to slots out of range, which
    // otherwise give null.
    if (!std::isfinite(value))
        return "The value must be a finite number";
    const component_type *t = find_component_type(type);
    if (!t || slot < 1 || slot > NSLOTS)
        return nullptr;
    const slot_desc &s = t->slot[slot];
    if (!s.valid || s.valid(value))
        return nullptr;
    // A zero written for a parameter whose completion value is not 0 stands for that value, so it
    // passes until completion has replaced it.
    if (!completed && value == 0 && s.value != 0 && s.use == slot_use::parameter)
        return nullptr; // completion gives it its value
    return s.problem;
}

std::string slot_comment(const slot_desc &s)
{
    // Example: the effective radius gives "Effective radius Re [pixels]"; a slot with neither
    // meaning nor unit gives an empty string.
    std::string c = s.meaning ? s.meaning : "";
    if (s.unit)
        c += std::string(" [") + s.unit + "]";
    return c;
}

std::string format_text(const char *fmt, ...)
{
    va_list ap, aq;
    va_start(ap, fmt);
    // The first vsnprintf uses up ap, so the second pass needs a copy taken beforehand.
    va_copy(aq, ap);
    // With a null buffer vsnprintf only counts; a negative count (an output error) gives an empty
    // string.
    int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string s(n > 0 ? n : 0, '\0');
    if (n > 0)
        vsnprintf(&s[0], n + 1, fmt, aq);
    va_end(aq);
    return s;
}

std::string exact_text(float v, int min_decimals)
{
    // NaN and infinities print as %f shows them.
    if (!std::isfinite(v))
        return format_text("%.*f", min_decimals, static_cast<double>(v));
    // The fewest decimals, from min_decimals up to 9, that read back as the same float. Example:
    // 0.1f with min_decimals 2 gives "0.10", since strtof of "0.10" is 0.1f.
    for (int decimals = min_decimals; decimals <= 9; decimals++) {
        std::string t = format_text("%.*f", decimals, static_cast<double>(v));
        if (strtof(t.c_str(), nullptr) == v)
            return t;
    }
    // Nine significant digits tell every float from its neighbours.
    std::string t;
    // A value too small for 9 decimals, such as 1e-12f (it prints as "0.000000000", which reads
    // back as 0), falls through to %g, where one digit gives "1e-12".
    for (int digits = 1; digits <= 9; digits++) {
        t = format_text("%.*g", digits, static_cast<double>(v));
        if (strtof(t.c_str(), nullptr) == v)
            break;
    }
    return t;
}

std::string significant_text(double v)
{
    const double m = std::fabs(v);
    // Zero, non-finite values and magnitudes of 0.1 or more keep four decimals.
    if (!std::isfinite(v) || m == 0 || m >= 0.1)
        return format_text("%.4f", v);
    const int exponent = static_cast<int>(std::floor(std::log10(m)));
    // Below 0.1 four significant digits are kept: 0.0123 has exponent -2, so 5 decimals print
    // "0.01230"; 3e-5 has exponent -5 and prints "3.000e-05".
    if (exponent >= -4)
        return format_text("%.*f", 3 - exponent, v);
    return format_text("%.3e", v);
}

std::string print_line(const print_layout &l, const std::string &head, const double *values)
{
    std::string line = head;
    for (const print_field &f : l.field) {
        if (!f.format)
            break;
        // Each format takes one double, values[f.slot], so values must reach the highest slot of
        // the layout.
        line += f.slot == 0 ? format_text("%s", f.format) : format_text(f.format, values[f.slot]);
    }
    return line;
}
