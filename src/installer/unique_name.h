#pragma once
// Names of the installer's own scratch files and folders: random letters and digits, so that no
// file or folder of the user's can carry them by chance.
#include <string>

namespace qrv::installer {

// n characters drawn from "a" … "z" and "0" … "9".
std::string random_letters(int n);

}  // namespace qrv::installer
