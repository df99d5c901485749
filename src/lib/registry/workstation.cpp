#include "lib/registry/workstation.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "lib/files/files.h"
#include "lib/registry/store.h"
#include "lib/values/texts.h"
#include "platform/system/system.h"
#include "platform/text/codepage.h"
#include "platform/text/literal.h"
#include "platform/text/plain.h"

namespace qrv {

using namespace qrv::literals;

namespace {

constexpr std::size_t kPaddedLength = 20;

struct Replacement {
    std::string_view from, to;
};

// Applied one after the other, each on the whole text.
constexpr std::array<Replacement, 44> kReplacements = {{
    {" ", "_"},     {".", ""},      {"/", ""},      {"\\", ""},     {"-", ""},      {":", ""},
    {";", ""},      {",", ""},      {"\"", ""},     {"'", ""},      {"Ą"_pl, "A"},  {"Ć"_pl, "C"},
    {"Ę"_pl, "E"},  {"Ł"_pl, "L"},  {"Ń"_pl, "N"},  {"Ó"_pl, "O"},  {"Ś"_pl, "S"},  {"Ż"_pl, "Z"},
    {"Ź"_pl, "Z"},  {"<", ""},      {">", ""},      {"=", ""},      {"!", ""},      {"@", ""},
    {"+", ""},      {"Á"_pl, "A"},  {"Ä"_pl, "A"},  {"Č"_pl, "C"},  {"Ç"_pl, "C"},  {"Ë"_pl, "E"},
    {"Ě"_pl, "E"},  {"É"_pl, "E"},  {"Í"_pl, "J"},  {"Ö"_pl, "OE"}, {"Ő"_pl, "O"},  {"Ř"_pl, "R"},
    {"Š"_pl, "S"},  {"Ş"_pl, "S"},  {"Ť"_pl, "T"},  {"Ü"_pl, "UE"}, {"Ú"_pl, "U"},  {"Ů"_pl, "U"},
    {"Ý"_pl, "Y"},  {"Ž"_pl, "Z"},
}};

constexpr std::string_view kComputerNameKey = "System\\CurrentControlSet\\Control\\ComputerName\\ComputerName";

// The runtime's test for an empty string.
bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n") == std::string_view::npos; }

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// Trimmed, every run of spaces reduced to one.
std::string single_spaced(std::string_view s) {
    std::string out(text::trim(s));
    while (out.find("  ") != std::string::npos) out = replace_all(out, "  ", " ");
    return out;
}

std::string normalise(std::string_view raw) {
    std::string name = text::upper852(raw);
    std::replace(name.begin(), name.end(), '_', ' ');
    name = single_spaced(name);
    for (const auto& r : kReplacements) name = replace_all(std::move(name), r.from, r.to);
    return name;
}

std::string padded_to_20(std::string s) {
    s.resize(kPaddedLength, ' ');
    return s;
}

reg::Registry& store_of(Session& session) { return *session.registry; }

std::string workstation_name(Session& session) {
    if (!session.sNazwa.empty()) return session.sNazwa;
    std::string raw;
    if (!blank(session.nazwa_sieciowa)) raw = text::upper852(text::trim(session.nazwa_sieciowa));
    if (blank(raw)) raw = text::cp1250_to_cp852(sys::getenv_ansi("VQX_NAME").value_or(""));
    if (blank(raw)) raw = NETNAME(session);
    if (blank(raw)) raw = "BEZ_NAZWY";
    session.sNazwa = normalise(raw);
    return session.sNazwa;
}

}  // namespace

void read_workstation_setting(Session& session, const std::string& prog_dir) {
    // The file is written by hand as often as not: line ends and tabs around the name are blanks too.
    auto blanks_off = [](std::string_view t) { return std::string(text::trim(t, " \t\r\n")); };
    // A file the host will not let be read raises: the run would go on under another name.
    const auto file = lib::read_file_there(session, prog_dir + "setings\\ns.cfg");
    if (!file) return;
    const std::string whole = blanks_off(*file);
    if (whole.empty()) return;
    session.nazwa_sieciowa = blanks_off(lib::TOKEN(whole, 1).value_or(""));
}

std::string NERKA(Session& session) { return workstation_name(session); }

std::string NERKA(Session& session, const rt::Value& /*padded*/) { return padded_to_20(workstation_name(session)); }

std::string NERKA(Session& session, const rt::Value& padded, const rt::Value& reset) {
    if (!reset.is_nil()) {
        session.sNazwa.clear();
        return "";
    }
    return NERKA(session, padded);
}

std::string NETNAME(Session& session) {
    if (session.netname_cache.empty())
        session.netname_cache =
            QUERYREGISTRY(reg::HKEY_LOCAL_MACHINE, std::string(kComputerNameKey), "ComputerName", store_of(session));
    return session.netname_cache;
}

std::string QUERYREGISTRY(reg::HKEY root, const std::string& key, const std::string& value, reg::Registry& store) {
    reg::HKEY handle = 0;
    reg::DWORD type = 0, size = 0;
    std::string data;
    if (REGOPENKEYEXA(root, key, 0, reg::KEY_QUERY_VALUE, handle, store) != reg::ERROR_SUCCESS) return "";
    REGQUERYVALUEEXA(handle, value, 0, type, data, size, store);  // the size alone, zero included
    std::string result;
    if (size > 0) {
        // Room for the terminating zero as well; a failed read gives nothing, not the blank buffer.
        const reg::DWORD wanted = size;
        data.assign(wanted, ' ');
        if (REGQUERYVALUEEXA(handle, value, 0, type, data, size, store) == reg::ERROR_SUCCESS && size > 0)
            result = data.substr(0, std::min(size, wanted) - 1);
    }
    REGCLOSEKEY(handle, store);
    return result;
}

reg::LONG REGOPENKEYEXA(reg::HKEY key, const std::string& sub_key, reg::DWORD options, reg::REGSAM sam,
                        reg::HKEY& result, reg::Registry& store) {
    return store.RegOpenKeyExA(key, sub_key, options, sam, &result);
}

reg::LONG REGQUERYVALUEEXA(reg::HKEY key, const std::string& value_name, reg::DWORD /*reserved*/, reg::DWORD& type,
                           std::string& data, reg::DWORD& size, reg::Registry& store) {
    return store.RegQueryValueExA(key, value_name, &type, &data, &size);
}

reg::LONG REGCLOSEKEY(reg::HKEY key, reg::Registry& store) { return store.RegCloseKey(key); }

}  // namespace qrv
