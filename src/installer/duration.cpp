#include "installer/duration.h"

#include <cmath>

#include "lib/registry/workstation.h"
#include "lib/tables/fields.h"
#include "lib/tables/table_access.h"
#include "lib/values/numbers.h"
#include "lib/values/texts.h"
#include "platform/runtime/error.h"
#include "platform/runtime/numfmt.h"
#include "platform/text/literal.h"

namespace qrv::installer {

using namespace qrv::literals;

namespace {

// Stands on the workstation's row of the open "nn", appending it when there is none.
bool find_or_add_row(Session& s, const std::string& name) {
    auto& nn = lib::area_of(s, "nn");
    for (nn.go_top(); !nn.eof(); nn.skip())
        if (lib::alltrim(nn.field_get(1).str()) == name) return true;
    if (!lib::REK_ADD(s)) return false;
    nn.field_put(1, rt::Value(name));
    return true;
}

// The duration field of a class, or 0 when the table has no such numeric field.
int duration_field(const table::WorkArea& nn, int klasa) {
    int pos = 3 + klasa;
    if (klasa < 1 || pos > nn.field_count()) return 0;
    char type = nn.field(pos).type;
    return type == 'N' || type == 'F' ? pos : 0;
}

std::string whole(double n) { return lib::alltrim(rt::STR(n)); }

}  // namespace

int duration_class(const std::vector<SpeedRow>& rows, std::string_view since) {
    double klasa = 1;
    for (const auto& r : rows)
        if (since < std::string_view(r.wersja) && klasa < r.speed) klasa = r.speed;
    return static_cast<int>(klasa);
}

std::string duration_text(double value) {
    double days = lib::C_INT(value / 86400);
    double rest = value - days * 24 * 3600;
    double hours = lib::C_INT(rest / 3600);
    rest -= hours * 3600;
    double minutes = lib::C_INT(rest / 60);
    double seconds = rest - minutes * 60;
    std::string out;
    if (days > lib::prog_zera) out += lib::alltrim(rt::STR(days, 5)) + " dni ";
    if (hours > lib::prog_zera) out += whole(hours) + " godz. ";
    if (minutes > lib::prog_zera) out += whole(minutes) + " min. ";
    if (seconds > lib::prog_zera) out += whole(rt::round_decimal(seconds, 0)) + " sek. ";
    return out;
}

namespace {

struct Recorded {
    int klasa = 1;
    double value = 0;  // 0 when nothing is recorded
};

Recorded recorded_duration(Session& s, std::string_view baza, std::string_view since) {
    const std::string str = std::string(baza) + "str\\";
    // The workstation's name is taken now, the table or not: a run whose estimate cannot open it
    // keeps its durations under the same name as one that can.
    const std::string name = NERKA(s);
    lib::AliasCloser close_nn(s, {"nn"});
    if (!lib::S_OTWORZ(s, str, "nazwy", "nn")) return {};
    if (!find_or_add_row(s, name)) return {};
    const std::uint32_t row = lib::area_of(s, "nn").recno();

    std::vector<SpeedRow> rows;
    // A kit table that cannot be opened gives no class above 1. The kit is only read, and may lie
    // on media that refuse every write.
    lib::AliasCloser close_sp(s, {"sp"});
    if (lib::open_read_only(s, ".\\str\\", "speed", "sp")) {
        auto& sp = lib::area_of(s, "sp");
        for (sp.go_top(); !sp.eof(); sp.skip()) rows.push_back({lib::rtrim(sp.value("wersja").str()), sp.value("speed").num()});
    }
    Recorded out;
    out.klasa = duration_class(rows, since);

    auto& nn = s.workspace.select("nn");
    nn.go_to(row);
    const int field = duration_field(nn, out.klasa);
    out.value = field ? nn.field_get(field).num() : 0;
    s.workspace.close("nn");
    return out;
}

}  // namespace

bool POKAZ_CZAS(Session& s, ui::Ui& ui, std::string_view baza, std::string_view since) {
    if (!s.files->file_exists(".\\str\\speed.dbf")) return true;
    Recorded r;
    // The estimate is no part of the books: a workstation table the host will not let it write (the
    // row it adds) leaves the upgrade going on without it, as any other failure on its way does.
    try {
        r = recorded_duration(s, baza, since);
    } catch (const rt::RuntimeError&) {
        return true;
    }
    const int klasa = r.klasa;
    const double value = r.value;
    if (value < lib::prog_zera) return true;

    return ui.ALARM(ui::AlarmWhere::app(), ui::AlarmKind::Question, std::string("Czas instalacji (wskaźnik="_pl) + std::to_string(klasa) + ")",
                    std::string("Instalacja potrwa w przybliżeniu;"_pl) + duration_text(value),
                    {std::string("Potwierdź"_pl), "Zrezygnuj"}) == 1;
}

void ZAPISZ_PREDKOSC(Session& s, double seconds, std::string_view baza) {
    const std::string name = NERKA(s);
    lib::AliasCloser close_nn(s, {"nn"});
    if (!lib::S_OTWORZ(s, std::string(baza) + "str\\", "nazwy", "nn")) return;
    // A measurement the host will not let it write is lost, as one whose row cannot be locked.
    try {
        if (!find_or_add_row(s, name)) return;
        if (!lib::REK_LOCK(s, 1)) return;
        auto& nn = lib::area_of(s, "nn");
        // A class whose field the table lacks stores nothing rather than overwrite another field.
        if (int field = duration_field(nn, s.klasa_czasu)) nn.field_put(field, rt::Value(seconds));
        nn.unlock();
    } catch (const rt::RuntimeError&) {
    }
}

}  // namespace qrv::installer
