#include <gtest/gtest.h>

#include "lib/screen/scripted_ui.h"
#include "platform/text/literal.h"

using namespace qrv;
using namespace qrv::ui;
using namespace qrv::literals;

namespace {

// Copies the literal's text into a std::string so it can be joined with "\x04" and compared with
// recorded fields.
std::string pl(std::string_view s) { return std::string(s); }

TEST(ScriptedUi, AnswersInOrderAndRecordsWhatWasShown) {
    ScriptedUi ui;
    const Window screen = ui.make_window();
    // The entry call below uses two answers: its validator refuses "zla", so "dobra" is taken and
    // both are recorded.
    ui.answer(2).answer("C:\\Qrv").answer("zla").answer("dobra");
    std::vector<std::string> labels = {pl("Kontynuuję"_pl), "\x04" + pl("Rezygnuję"_pl)};
    // Given only the code "ZD", the title comes from that code, the leading "\\L" is dropped from
    // the text, the label vector loses its "\x04" prefix in place, and the record carries a
    // timeout of 1000.
    EXPECT_EQ(ui.ALARM(AlarmWhere::over(screen), AlarmKind::QuestionBulb, "ZD", "\\LTekst;drugi", labels), 2);
    EXPECT_EQ(labels, (std::vector<std::string>{pl("Kontynuuję"_pl), pl("Rezygnuję"_pl)}));
    // The answered folder comes back with a trailing backslash, and the record keeps the owner
    // window and keep_open set.
    EXPECT_EQ(ui.VQXDIRSELECT(std::nullopt, false, screen), "C:\\Qrv\\");
    EXPECT_EQ(ui.VQX_EDTSTR("NowyKatalog", 100, "Nowy katalog", "", [](const std::string& s) { return s == "dobra"; }),
              "dobra");
    // Nothing left: a question times out, a message too, an entry gives up.
    EXPECT_EQ(ui.ALARM(AlarmWhere::app(), AlarmKind::MessageAlert, "B", "", 30.0), 0);
    // With the queue empty, a text entry returns "".
    EXPECT_EQ(ui.VQX_EDTSTR("x", 10, "t", "p"), "");
    // The "CLOSE" call also returns "", and its record has keep_open false.
    EXPECT_EQ(ui.VQXDIRSELECT("CLOSE"), "");
    EXPECT_TRUE(ui.all_answers_taken());

    // There are six records: two alarms, two folder selections and two entries, in call order.
    ASSERT_EQ(ui.shown.size(), 6u);
    const auto& q = ui.shown[0];
    EXPECT_EQ(q.what, "ALARM");
    EXPECT_EQ(q.kind, AlarmKind::QuestionBulb);
    EXPECT_EQ(q.where, AlarmWhere::over(screen));
    EXPECT_EQ(q.timeout, 1000);
    EXPECT_EQ(q.title, pl("Zdecyduj co robić!"_pl));
    EXPECT_EQ(q.text, "Tekst;drugi");
    EXPECT_EQ(q.buttons, labels);
    EXPECT_EQ(q.focus, 2);
    EXPECT_EQ(ui.shown[1].owner, screen);
    EXPECT_TRUE(ui.shown[1].keep_open);
    EXPECT_EQ(ui.shown[2].answers, (std::vector<std::string>{"zla", "dobra"}));
    EXPECT_EQ(ui.shown[2].max_length, 100);
    // The message given code "B" and empty text is recorded with a fixed text, one close button,
    // the title tied to "B" and the 30 it was passed.
    EXPECT_EQ(ui.shown[3].text, pl("Proszę czekać..."_pl));
    EXPECT_EQ(ui.shown[3].buttons, (std::vector<std::string>{"Zamknij to okno"}));
    EXPECT_EQ(ui.shown[3].title, pl("Błąd!"_pl));
    EXPECT_EQ(ui.shown[3].timeout, 30);
    EXPECT_FALSE(ui.shown[5].keep_open);
    // Only ALARM records contribute, in order.
    EXPECT_EQ(ui.alarm_texts(), (std::vector<std::string>{"Tekst;drugi", pl("Proszę czekać..."_pl)}));
}

// Each script mismatch throws logic_error: a text answer to a question, button 3 where only two
// buttons exist, a number for a text entry, Wait through plain ALARM, and bar() before any bar
// exists.
TEST(ScriptedUi, ScriptMistakesAreRefused) {
    ScriptedUi a;
    a.answer("tekst");
    EXPECT_THROW(a.ALARM(AlarmWhere::app(), AlarmKind::QuestionBulb, "U", "?"), std::logic_error);
    ScriptedUi b;
    b.answer(3);
    EXPECT_THROW(b.ALARM(AlarmWhere::app(), AlarmKind::QuestionBulb, "U", "?"), std::logic_error);  // two buttons only
    ScriptedUi c;
    c.answer(1);
    EXPECT_THROW(c.VQX_EDTSTR("", 1, "", ""), std::logic_error);
    ScriptedUi d;
    EXPECT_THROW(d.ALARM(AlarmWhere::app(), AlarmKind::Wait), std::logic_error);
    EXPECT_THROW(d.bar(), std::logic_error);
}

TEST(ScriptedUi, KindsKeepTheirCodes) {
    // Codes "1" to "6" round-trip, and any other string, empty or longer ones included, falls back
    // to QuestionNoIcon.
    for (const char* code : {"1", "2", "3", "4", "5", "6"}) EXPECT_EQ(alarm_kind_code(alarm_kind(code)), code);
    for (const char* code : {"x", "", "7", "45"}) EXPECT_EQ(alarm_kind(code), AlarmKind::QuestionNoIcon) << code;
}

TEST(ScriptedUi, ProgressWindowEveryBarPhaseAndWaitWindows) {
    ScriptedUi ui;
    {
        // The open count follows the handle's lifetime, so leaving the block closes the window.
        auto wait = ui.ALARM_WAIT(AlarmWhere::desktop(), "I", "");
        EXPECT_EQ(ui.open_wait_windows, 1);
        EXPECT_EQ(ui.shown.back().where, AlarmWhere::desktop());
    }
    EXPECT_EQ(ui.open_wait_windows, 0);
    const Window screen = ui.make_window();
    // Opens a new area distinct from the owner and a bar inside it, whose first phase has total 10
    // and a preset caption.
    auto w = ui.PREPARE_INS(screen, "Aktualizacja Bazy Danych");
    EXPECT_EQ(ui.open_progress_windows, 1);
    EXPECT_EQ(ui.shown.back().owner, screen);
    EXPECT_TRUE(w->area());
    EXPECT_NE(w->area(), screen);
    EXPECT_EQ(ui.bar().parent, w->area());
    ui.LICZNIK();
    ui.LICZNIK_NEW(0.5);  // under one step, a caption kept from before
    // The calls up to the delete leave this third phase at count 4, with only the captions passed
    // alongside a step.
    ui.LICZNIK_NEW(3, "Firmy");
    ui.LICZNIK();
    ui.LICZNIK(2.0, "Koniec");
    ui.LICZNIK(std::nullopt, "bez kroku");  // a caption without a step is not shown
    ui.OPISY(*w, std::nullopt, "?", "3/3");
    // The bar stops being live, so the two later calls add neither a count nor a phase.
    ui.LICZNIK_DEL();
    ui.LICZNIK();  // no live bar: nothing counted
    ui.LICZNIK_NEW(7, "po usunięciu");

    const auto& phases = ui.bar().phases;
    ASSERT_EQ(phases.size(), 3u);
    EXPECT_EQ(phases[0].total, 10);
    EXPECT_EQ(phases[0].count, 1);
    EXPECT_EQ(phases[0].captions, (std::vector<std::string>{pl("Czynności przygotowawcze..."_pl)}));
    EXPECT_EQ(phases[1].total, 0.5);
    EXPECT_EQ(phases[1].captions, phases[0].captions);
    EXPECT_EQ(phases[2].total, 3);
    EXPECT_EQ(phases[2].count, 4);
    EXPECT_EQ(phases[2].captions, (std::vector<std::string>{"Firmy", "Koniec"}));
    EXPECT_FALSE(ui.bar().live);

    ASSERT_EQ(ui.opisy.size(), 1u);
    EXPECT_EQ(ui.opisy[0].remaining, "?");
    EXPECT_EQ(ui.opisy[0].area, w->area());
    EXPECT_FALSE(ui.opisy[0].name);
    // Releasing the handle closes the progress window.
    w.reset();
    EXPECT_EQ(ui.open_progress_windows, 0);

    // Adds a second bar, and bar() now returns this newest one.
    ui.LICZNIK_CREATE(screen, 10, 20, 300, 42, "Pliki");
    ASSERT_EQ(ui.bars.size(), 2u);
    EXPECT_EQ(ui.bar().x, 10);
    EXPECT_EQ(ui.bar().y, 20);
    EXPECT_EQ(ui.bar().width, 300);
    EXPECT_EQ(ui.bar().caption(), "Pliki");
}

TEST(ObliczCzas, TheRunHoldsItsItemCount) {
    ObliczCzas oblicz;
    // A call with a count alone yields ""; the later call on the same object returns an hh:mm:ss
    // text.
    EXPECT_EQ(oblicz(10), "");
    EXPECT_EQ(oblicz(100, 160, 2), "00:04:00");
}

}  // namespace
