#pragma once
// Whole parts, rounding of amounts, a sign with a dead band, and hours.minutes arithmetic.
// Pure functions of their arguments.
#include <initializer_list>
#include <string>

namespace qrv::lib {

// An amount counts as zero below this magnitude.
inline constexpr double prog_zera = 0.000001;

// Whole part toward zero, except that a value less than 1e-7 short of the next whole number away
// from zero is taken as that number (2.99999995 gives 3): binary error in a quotient never costs a
// whole unit.
double C_INT(double x);

// Half away from zero on the decimal value, after a nudge of 1e-12 to the magnitude.
double ROUND2(double x, int decimals = 2);

// Rounded toward plus infinity; an excess of at most 1e-12 above a multiple is ignored.
double ROUND_WGORE(double x, int decimals = 2);

// 1 above 1e-10, -1 below -1e-9, 0 in between (the band is not symmetric).
int SIGN(double x);

// A small whole number as text: one digit below 10, else its digits without blanks.
std::string SL(double n);

// Hours.minutes (h.mm) values: 7.30 is 7 h 30 min, 7.75 is 7 h 75 min.
double G1_PLUS_G2(std::initializer_list<double> values);
double G1_MINUS_G2(double g1, double g2);
double G_NORM(double g);
double G_TO_N(double g);
double N_TO_G(double n);

}  // namespace qrv::lib
