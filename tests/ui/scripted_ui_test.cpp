#include <gtest/gtest.h>

#include "platform/text/literal.h"
#include "ui/scripted_ui.h"

using namespace qrv;
using namespace qrv::ui;
using namespace qrv::literals;

namespace {

std::string pl(std::string_view s) { return std::string(s); }

TEST(ScriptedUi, AnswersInOrderAndRecordsWhatWasShown) {
    ScriptedUi ui;
    ui.answer(2).answer("C:\\Qrv").answer("zla").answer("dobra");
    std::vector<std::string> labels = {pl("Kontynuuję"_pl), "\x04" + pl("Rezygnuję"_pl)};
    EXPECT_EQ(ui.ALARM(AlarmWhere::app(), "5", "ZD", "\\LTekst;drugi", labels), 2);
    EXPECT_EQ(labels, (std::vector<std::string>{pl("Kontynuuję"_pl), pl("Rezygnuję"_pl)}));
    EXPECT_EQ(ui.VQXDIRSELECT(), "C:\\Qrv\\");
    EXPECT_EQ(ui.VQX_EDTSTR("NowyKatalog", 100, "Nowy katalog", "", [](const std::string& s) { return s == "dobra"; }),
              "dobra");
    // Nothing left: a question times out, a message too, an entry gives up.
    EXPECT_EQ(ui.ALARM(AlarmWhere::app(), "3", "B", ""), 0);
    EXPECT_EQ(ui.VQX_EDTSTR("x", 10, "t", "p"), "");
    EXPECT_EQ(ui.VQXDIRSELECT("CLOSE"), "");
    EXPECT_TRUE(ui.all_answers_taken());

    ASSERT_EQ(ui.shown.size(), 6u);
    const auto& q = ui.shown[0];
    EXPECT_EQ(q.what, "ALARM");
    EXPECT_EQ(q.title, pl("Zdecyduj co robić!"_pl));
    EXPECT_EQ(q.text, "Tekst;drugi");
    EXPECT_EQ(q.buttons, labels);
    EXPECT_EQ(q.focus, 2);
    EXPECT_EQ(ui.shown[2].answers, (std::vector<std::string>{"zla", "dobra"}));
    EXPECT_EQ(ui.shown[3].text, pl("Proszę czekać..."_pl));
    EXPECT_EQ(ui.shown[3].buttons, (std::vector<std::string>{"Zamknij to okno"}));
    EXPECT_EQ(ui.shown[3].title, pl("Błąd!"_pl));
    EXPECT_EQ(ui.alarm_texts(), (std::vector<std::string>{"Tekst;drugi", pl("Proszę czekać..."_pl)}));
}

TEST(ScriptedUi, AnswersOfTheWrongKindAreScriptMistakes) {
    ScriptedUi a;
    a.answer("tekst");
    EXPECT_THROW(a.ALARM(AlarmWhere::app(), "5", "U", "?"), std::logic_error);
    ScriptedUi b;
    b.answer(3);
    EXPECT_THROW(b.ALARM(AlarmWhere::app(), "5", "U", "?"), std::logic_error);  // two buttons only
    ScriptedUi c;
    c.answer(1);
    EXPECT_THROW(c.VQX_EDTSTR("", 1, "", ""), std::logic_error);
}

TEST(ScriptedUi, ProgressWindowBarAndWaitWindows) {
    ScriptedUi ui;
    {
        auto wait = ui.alarm_wait(AlarmWhere::app(), "I", "");
        EXPECT_EQ(ui.open_wait_windows, 1);
    }
    EXPECT_EQ(ui.open_wait_windows, 0);
    auto w = ui.PREPARE_INS(nullptr, "Aktualizacja Bazy Danych");
    EXPECT_EQ(ui.open_progress_windows, 1);
    EXPECT_EQ(ui.bar.caption, pl("Czynności przygotowawcze..."_pl));
    ui.LICZNIK_NEW(3, "Firmy");
    ui.LICZNIK();
    ui.LICZNIK(2.0, "Koniec");
    EXPECT_EQ(ui.bar.count, 3);
    EXPECT_EQ(ui.bar.caption, "Koniec");
    ui.OPISY(*w, std::nullopt, "?", "3/3");
    ASSERT_EQ(ui.opisy.size(), 1u);
    EXPECT_EQ(ui.opisy[0].remaining, "?");
    EXPECT_FALSE(ui.opisy[0].name);
    ui.LICZNIK_DEL();
    ui.LICZNIK();
    EXPECT_EQ(ui.bar.count, 3);  // no live bar: nothing counted
    w.reset();
    EXPECT_EQ(ui.open_progress_windows, 0);
    EXPECT_EQ(ui.OBLICZ_CZAS(10), "");
    EXPECT_EQ(ui.OBLICZ_CZAS(100, 160, 2), "00:04:00");
}

}  // namespace
