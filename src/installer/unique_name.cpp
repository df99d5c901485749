/*
 * Builds random names from 36 lowercase letters and digits, using one generator that is seeded
 * once and shared by all calls.
 */
#include "installer/unique_name.h"

#include <random>

namespace qrv::installer {

std::string random_letters(int n) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static std::mt19937 gen{std::random_device{}()};
    std::uniform_int_distribution<int> pick(0, 35);
    std::string out;
    for (int i = 0; i < n; ++i) out += kLetters[pick(gen)];
    return out;
}

}  // namespace qrv::installer
