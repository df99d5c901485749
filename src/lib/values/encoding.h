#pragma once
// Small encoders on 8-bit character codes: a complement, a base-56 reader, a repeating-key
// scrambler with its bit helpers, and a position-weighted checksum.
#include <string>
#include <string_view>

namespace qrv::lib {

// The secrets of the encoders are settings rather than constants of the code, so an installation
// may use its own. Text scrambled under one key is read back only under the same key.
struct CodingSettings {
    // 56 distinct digits and Latin letters: the character at position k is the base-56 digit k-1.
    std::string ko_alfabet = "23456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnpqrstuvwxyz";
    // 21 printable ASCII characters.
    std::string klucz_kodowania = "Qr7#vK!m2Z@pX9&wT4^bN";
};

// Every character replaced by the one of code 255 minus its own (its own inverse).
std::string KODUJ(std::string_view text);
// A base-56 code as ten decimal digits (the runtime's STRZERO of the value: a character outside
// the alphabet counts -1, so a value below zero keeps its sign; one that needs more than ten
// digits comes out as asterisks).
std::string K_O(std::string_view code, const CodingSettings& settings = CodingSettings{});
// Exclusive or with the repeating key (its own inverse under the same key).
std::string KODOWANIE1(std::string_view text, const CodingSettings& settings = CodingSettings{});
// Eight "0"/"1" characters: most significant bit first / least significant first.
std::string BYTE_TO_BIN(double n);
std::string BYTE_TO_OPC(double n);
double XOR(double a, double b);
// The first eight characters read as bits, most significant first; a missing position or a
// character that is no digit counts 0.
double BIN_TO_BYTE(std::string_view bits);
// Sum over the positions i of c * i + whole part of (c + length) / i. No modulus: not a CRC.
double LICZ_CRC32(std::string_view text);

}  // namespace qrv::lib
