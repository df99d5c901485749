#pragma once
// The estimate of an upgrade's duration and the record of how long one took. The kit's
// "str\speed.dbf" says which duration class an upgrade past each program version belongs to; the
// database's "str\nazwy.dbf" keeps, per workstation, the last measured duration of each class in
// field 3 + class. The class under which a measurement is stored is the session's klasa_czasu.
#include <string>
#include <string_view>

#include "lib/engine/session.h"
#include "lib/screen/ui.h"

namespace qrv::installer {

// The class of an upgrade from a database last upgraded with program version `since`: the largest
// `speed` of the kit's rows whose `wersja` is above it, at least 1.
struct SpeedRow {
    std::string wersja;
    double speed = 0;
};
int duration_class(const std::vector<SpeedRow>& rows, std::string_view since);
// The parts of a duration above zero: "1 dni ", "1 godz. 2 min. 5 sek. " …
std::string duration_text(double seconds);

// Shows the estimate for an upgrade of the database folder (ending in "\") last upgraded with
// program version `since`; true to go on, false when the user declined. Every failure on the way
// goes on without a dialog.
bool POKAZ_CZAS(Session& s, ui::Ui& ui, std::string_view baza, std::string_view since);
// Stores the duration in seconds under the session's duration class for this workstation; a
// failure loses it silently.
void ZAPISZ_PREDKOSC(Session& s, double seconds, std::string_view baza);

}  // namespace qrv::installer
