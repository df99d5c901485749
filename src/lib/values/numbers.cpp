#include "lib/values/numbers.h"

#include <algorithm>
#include <cmath>

#include "platform/runtime/numfmt.h"

namespace qrv::lib {

double C_INT(double x) {
    const double whole = std::trunc(x);
    if (std::round(x) == whole) return whole;
    return x > 0 ? std::trunc(x + 0.0000001) : std::trunc(x - 0.0000001);
}

double ROUND2(double x, int decimals) {
    if (x > 0) return rt::round_decimal(x + 1e-12, decimals);
    if (x < 0) return -rt::round_decimal(-x + 1e-12, decimals);
    return 0;
}

double ROUND_WGORE(double x, int decimals) {
    double m = 1;
    for (int i = 1; i <= decimals; ++i) m *= 10;
    const double y = x * m;
    const double k = C_INT(y);
    return y - k > 1e-12 ? (k + 1) / m : k / m;
}

int SIGN(double x) {
    if (x > 0.0000000001) return 1;
    if (x < -0.000000001) return -1;
    return 0;
}

std::string SL(double n) {
    if (n >= 0 && n < 10) return std::string(1, static_cast<char>('0' + static_cast<int>(n)));
    // Wider than the usual five characters when it must be: a number is never cut to asterisks.
    std::string s = rt::STR(n, 20, 0);
    return s.substr(s.find_first_not_of(' '));
}

namespace {

double minutes(double g) {
    const double h = C_INT(g);
    return h * 60 + 100 * (g - h);
}

// Whole hours and whole minutes of a count of minutes, as h.mm.
double to_hmm(double total) {
    double mm = C_INT(std::fmod(total, 60));
    if (mm == 60 || mm == -60) mm = 0;  // the forgiven remainder: the hour carries it
    const double hh = C_INT(total / 60);
    return hh + mm / 100;
}

}  // namespace

double G1_PLUS_G2(std::initializer_list<double> values) {
    double sum = 0;
    for (double g : values) sum += minutes(g);
    return to_hmm(sum);
}

double G1_MINUS_G2(double g1, double g2) {
    const double sign = g1 < g2 ? -1 : 1;
    return sign * to_hmm(std::fabs(minutes(g1) - minutes(g2)));
}

double G_NORM(double g) {
    const double h = C_INT(g);
    const double m = C_INT((g - h) * 100);
    if (m < 60) return g;
    const double c = C_INT(m / 60);
    const double r = std::max(m - 60 * c, 0.0);
    return h + c + r / 100;
}

double G_TO_N(double g) {
    const double h = C_INT(g);
    return h + C_INT((g - h) * 100) / 60;
}

double N_TO_G(double n) {
    const double h = C_INT(n);
    return h + ROUND2((n - h) * 60 / 100);
}

}  // namespace qrv::lib
