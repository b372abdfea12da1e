/*
 * Records a run in the header of one HDU of the output file through CFITSIO: the input settings,
 * then each component's parameters as "value +/- uncertainty", then the fit statistics.
 * writeheader opens the file, moves to the HDU and hands it to a cards writer; objects_head uses
 * the same writer on an HDU the caller already has open. Every card goes through cards, so one
 * failed card is reported and counted but does not stop the rest. The count of failed cards is the
 * result, unless opening or closing the file fails.
 */
#include "torvex/output/writeheader.h"

#include "torvex/model/component_types.h"
#include "torvex/output/writefits.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <type_traits>

namespace {

// Writes cards into the current HDU.  A card that fails is reported with
// CFITSIO's reason and counted; the status is cleared so that the cards
// after it are still written.
class cards {
public:
    cards(fitsfile *f) : f_(f) {}

    void comment(const char *text)
    {
        int status = 0;
        ffpcom(f_, text, &status);
        check(status, "COMMENT");
    }
    void text(const std::string &key, const std::string &value, const char *comment)
    {
        int status = 0;
        // Values longer than one card continue on CONTINUE cards; the
        // LONGSTRN card announces the convention once per header.
        if (value.size() > 68 && !longstrn_) {
            ffplsw(f_, &status);
            check(status, "LONGSTRN");
            longstrn_ = true;
            // Clears the LONGSTRN status so that the value card is judged on its own.
            status = 0;
        }
        ffukls(f_, key.c_str(), value.c_str(), comment, &status);
        check(status, key.c_str());
    }
    // A floating value that is not finite has no FITS form: the card is
    // kept with an undefined value.
    template <typename T>
    void number(const char *key, T value, const char *comment)
    {
        int status = 0;
        // The CFITSIO type code follows T. An int is always finite, so it always takes the ffuky
        // branch.
        int type = std::is_same<T, double>::value  ? TDOUBLE
                   : std::is_same<T, float>::value ? TFLOAT
                                                   : TINT;
        static_assert(std::is_same<T, double>::value || std::is_same<T, float>::value ||
                          std::is_same<T, int>::value,
                      "a FITS number card holds a double, a float or an int");
        if (std::isfinite(static_cast<double>(value)))
            ffuky(f_, type, key, &value, comment, &status);
        else
            ffukyu(f_, key, comment, &status);
        check(status, key);
    }
    int failures() const { return failures_; }

private:
    void check(int status, const char *key)
    {
        if (status == 0)
            return;
        char reason[FLEN_STATUS];
        ffgerr(status, reason);
        pfunc("-- ERROR: Cannot write the header card %s: %s\n", key, reason);
        // Clears CFITSIO's message stack so that a failed card's messages do not show up in a
        // later report.
        ffcmsg();
        failures_++;
    }

    fitsfile *f_;
    bool longstrn_ = false;
    int failures_ = 0;
};

// The cards of one component: the type word, then a card for every slot the
// type names, "value +/- uncertainty".  A component without a position of
// its own (the sky) is centred on the reference point instead.
void object_cards(cards &out, const fitpars *p, int n, int offx, int offy)
{
    // The COMP_n card is written even for an unknown type word, and then the component gets no
    // further cards.
    out.text(format_text("COMP_%i", n), p->objtype, "Object type");
    const component_type *t = find_component_type(p->objtype);
    if (!t)
        return;
    if (t->kind == component_kind::plane) {
        out.text(format_text("%i_XCENT", n), format_text("%-.4f", xskycent + offx),
                 "X center [pixel]");
        out.text(format_text("%i_YCENT", n), format_text("%-.4f", yskycent + offy),
                 "Y center [pixel]");
    }
    for (int j = 1; j <= NSLOTS; j++) {
        const slot_desc &s = t->slot[j];
        // A slot without a label belongs to no parameter of this type and gets no card.
        if (!s.label)
            continue;
        float v = p->a[j];
        // Only the position slots are shifted. For example, a[SLOT_X] = 25.3 with offx = 100 is
        // written as 125.3.
        if (t->kind != component_kind::plane)
            v += j == SLOT_X ? offx : j == SLOT_Y ? offy : 0;
        out.text(format_text("%i_%s", n, s.label),
                 significant_text(v) + " +/- " + significant_text(p->sig[j]),
                 slot_comment(s).c_str());
    }
}

int write_objects(cards &out, const fitpars *fpar, int offx, int offy)
{
    int n = 0;
    for (const fitpars *p = fpar; p; p = p->next) {
        // Components are numbered from 1, in list order.
        object_cards(out, p, ++n, offx, offy);
        out.comment("------------------------");
    }
    // This is the writer's running total, so it includes failures from cards written before the
    // objects.
    return out.failures();
}

} // namespace

int objects_head(const fitpars *fpar, fitsfile *f, int offx, int offy)
{
    cards out(f);
    return write_objects(out, fpar, offx, offy);
}

int writeheader(const image *img, const fitpars *fpar, double chisq, int ndof, int hdu, int offx,
                int offy, fit_end end, const char *shown)
{
    if (!shown)
        shown = img->name;
    fitsfile *f = nullptr;
    int status = 0;
    // If ffopen fails, f may still be null, which report_write_failure accepts. If ffmahd fails,
    // the open file is closed there.
    if (ffopen(&f, img->name, READWRITE, &status) || ffmahd(f, hdu, nullptr, &status)) {
        pfunc("\n Can't append to image header %s!\n", shown);
        report_write_failure(f, status);
        return OUTPUT_LOST;
    }

    cards out(f);
    out.comment(" ");
    out.comment("========== TORVEX Input Parameters ==========");
    out.comment("");
    out.text("INITFILE", input.initparfile, "TORVEX input file");
    out.text("DATAIN", input.data, "Input data image");
    out.text("SIGMA", input.sigma, "Input sigma image");
    out.text("PSF", input.psf, "Convolution PSF");
    out.text("CONSTRNT", input.constraints, "Parameter constraint file");
    out.text("MASK", input.badpix, "Input mask image");
    out.text("FITSECT", input.imgsect, "Image section fitted");
    out.text("CBOXCENT", format_text("%-.2f, %-.2f", input.cboxcent[1], input.cboxcent[2]),
             "Convolution box center");
    out.text("CONVBOX", format_text("%i, %i", input.convbox[1], input.convbox[2]),
             "Convolution box size");
    out.number("MAGZPT", input.magzpt, "Magnitude zeropoint");
    out.comment("========== TORVEX Final Parameters ==========");
    // Failures in the object cards are not lost: they stay in out's count, which is returned at
    // the end.
    write_objects(out, fpar, offx, offy);
    out.number("Chisq", chisq, "Chi^2 of fit");
    out.number("NDOF", ndof, "Degrees of Freedom");
    // When ndof is 0, the quotient is not finite, so Chi2nu is written with an undefined value.
    out.number("Chi2nu", static_cast<float>(chisq / ndof), "Reduced Chi^2");
    // When fit_end_words gives null, no FITEND card is written.
    if (const char *words = fit_end_words(end))
        out.text("FITEND", words, "How the fit ended");
    out.comment("=============================================");
    out.comment(" ");

    status = 0;
    // Cards may not have reached the file if closing fails, so the file counts as lost whatever
    // the card failures were.
    if (ffclos(f, &status)) {
        pfunc("-- ERROR: Cannot finish the header of %s:\n", shown);
        report_write_failure(nullptr, status);
        return OUTPUT_LOST;
    }
    return out.failures();
}
