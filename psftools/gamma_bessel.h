// ln Γ, the regularised incomplete gamma functions and the modified Bessel
// functions of order 0 and 1, in double precision. An argument outside its
// domain is refused with one line on standard error naming the call, the
// argument and the value, and the result is NaN ("no value") unless stated.
#ifndef PSFTOOLS_GAMMA_BESSEL_H
#define PSFTOOLS_GAMMA_BESSEL_H

// ln Γ(x) for x finite and above 0 (Lanczos series, about 1e-10 relative).
double gammln(double x);

// P(a, x) by its series into gamser, ln Γ(a) into gln; a finite and above 0,
// x finite. A negative x prints "x less than 0 in routine gser (x = ...)"
// and gives P = 0 (and ln Γ(a)); any other refusal leaves both untouched.
void gser(double &gamser, double a, double x, double &gln);
// Q(a, x) by its continued fraction into gammcf, ln Γ(a) into gln; a and x
// finite and above 0 (at x = 0 the fraction would give 0, not 1); refused,
// both untouched.
void gcf(double &gammcf, double a, double x, double &gln);

// Regularised incomplete gamma functions P(a, x) and Q(a, x) = 1 - P(a, x)
// for a finite and above 0 and x finite and at least 0, to about 3e-7
// relative. Otherwise "Invalid arguments in routine gammp (a = ...)" (or
// gammq, or x = ...) on standard error, and NaN; a negative x (−inf
// included) with a valid a gives P = 0 and Q = 1, as the series does.
double gammp(double a, double x);
double gammq(double a, double x);

// Modified Bessel functions I0, I1 of any x but NaN and K0, K1 of x > 0
// (+inf included; polynomial approximations, about 2e-7 relative). bessi0
// gives 1e300 for |x| > 700, ±inf included; bessi1(±inf) is ±inf.
double bessi0(double x);
double bessi1(double x);
double bessk0(double x);
double bessk1(double x);

#endif
