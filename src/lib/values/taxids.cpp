#include "lib/values/taxids.h"

#include <cstdio>

#include "lib/values/texts.h"

namespace qrv::lib {

namespace {

int weighted_sum(std::string_view digits, std::initializer_list<int> weights) {
    int sum = 0;
    std::size_t i = 0;
    for (int w : weights) sum += (digits[i++] - '0') * w;
    return sum;
}

}  // namespace

bool NIP_OK(std::string_view nip, bool required) {
    const std::string d = ONLY_NUM(nip);
    if (d.empty()) return !required;
    if (d.size() != 10) return false;
    const int rest = weighted_sum(d, {6, 5, 7, 2, 3, 4, 5, 6, 7}) % 11;
    return rest != 10 && rest == d[9] - '0';
}

bool PESEL_OK(std::string_view pesel, bool required) {
    const std::string d = ONLY_NUM(pesel);
    if (d.empty()) return !required;
    if (d.size() != 11) return false;
    int check = 10 - weighted_sum(d, {1, 3, 7, 9, 1, 3, 7, 9, 1, 3}) % 10;
    if (check == 10) check = 0;
    return check == d[10] - '0';
}

std::string GEN_MIKROBANK(std::string_view kind, std::string_view id) {
    if (kind != "N" && kind != "P") return "";
    const std::string d = ONLY_NUM(id);
    std::string body;
    if (kind == "N") {
        if (d.size() != 10 || !NIP_OK(d)) return "";
        body = "101000712222" + d + "00";
    } else {
        if (d.size() != 11 || !PESEL_OK(d)) return "";
        body = "101000712221" + d + "0";
    }
    // ISO 7064 MOD 97-10 over body + "PL" (25 21) + "00": the weight of each digit is its power of
    // ten modulo 97.
    static const int weights[28] = {57, 93, 19, 31, 71, 75, 56, 25, 51, 73, 17, 89, 38, 62,
                                    45, 53, 15, 50, 5,  49, 34, 81, 76, 27, 90, 9,  30, 3};
    const std::string digits = body + "2521";
    int sum = 0;
    for (std::size_t i = 0; i < digits.size(); ++i) sum += (digits[i] - '0') * weights[i];
    char check[4];
    std::snprintf(check, sizeof check, "%02d", 98 - sum % 97);
    return check + body;
}

}  // namespace qrv::lib
