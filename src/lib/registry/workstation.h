#pragma once
// The workstation name, which tells apart the computers sharing one database, and the small
// registry reader behind the Windows computer name.
#include <string>

#include "lib/engine/session.h"
#include "platform/registry/registry.h"
#include "platform/runtime/value.h"

namespace qrv {

// The name unpadded; with one argument (any value, NIL too) cut or padded to 20 characters; with
// a second argument other than NIL the cached name is forgotten and "" returned.
std::string NERKA(Session& session);
std::string NERKA(Session& session, const rt::Value& padded);
std::string NERKA(Session& session, const rt::Value& padded, const rt::Value& reset);

// Sets nazwa_sieciowa to the workstation name the program folder's "setings\ns.cfg" gives: its
// first "|"-separated token, trimmed. A missing or blank file leaves nazwa_sieciowa as it was; one
// the host will not let be read raises lib::refused_read.
void read_workstation_setting(Session& session, const std::string& prog_dir);

// The Windows computer name as the registry holds it (ANSI), "" when it cannot be read; kept for
// the run once read.
std::string NETNAME(Session& session);

// A value's data as a string, "" when the key cannot be opened or the value has no data.
std::string QUERYREGISTRY(reg::HKEY root, const std::string& key, const std::string& value,
                          reg::Registry& store);

// Thin calls of the registry functions; arguments by reference are written back.
reg::LONG REGOPENKEYEXA(reg::HKEY key, const std::string& sub_key, reg::DWORD options, reg::REGSAM sam,
                        reg::HKEY& result, reg::Registry& store);
reg::LONG REGQUERYVALUEEXA(reg::HKEY key, const std::string& value_name, reg::DWORD reserved, reg::DWORD& type,
                           std::string& data, reg::DWORD& size, reg::Registry& store);
reg::LONG REGCLOSEKEY(reg::HKEY key, reg::Registry& store);

}  // namespace qrv
