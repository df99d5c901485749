#pragma once
// Issuing record keys and numbers from counter tables that the caller has opened (exclusively, or
// with the counter record locked). Each key issue is committed before the key is handed out.
#include <cstdint>
#include <optional>
#include <string>

#include "lib/engine/session.h"

namespace qrv::lib {

// Record 1 of the company's key counter under the alias "klic" / of a counter under "plic" / the
// current record of "plic". Without a mode: the next key (NEXT_LPP), "" when the key space is
// spent; with a mode: the block jump or steps of SKOK_LPP, and the key as now stored (ten blanks
// when spent). The selected work area stays as it was; an alias not in use is a run-time error.
std::string QRV_LPP(Session& s, std::optional<double> mode = std::nullopt);
std::string PLC_LPP(Session& s, std::optional<double> mode = std::nullopt);
std::string PUB_LPP(Session& s, std::optional<double> mode = std::nullopt);

// Adds 1 to the field nr of the given record of the numeric counter under the alias "lic" and
// returns it (not committed).
double GET_LPP(Session& s, std::uint32_t recno);

}  // namespace qrv::lib
