#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "platform/gui/look.h"
#include "platform/gui/qt_text.h"
#include "platform/text/literal.h"
#include "tests/ui/ui_fixture.h"
#include "ui/edtstr.h"

using namespace qrv;
using namespace qrv::ui;
using namespace qrv::ui::test;
using namespace qrv::literals;

namespace {

TEST(EdtStr, ResultsOnEveryPath) {
    Kit kit;
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::string result;
        std::vector<std::string> validated;
    };
    const Step clear = [](QWidget* d) { d->findChild<QLineEdit*>("entry")->clear(); };
    const Step blanks = [](QWidget* d) { d->findChild<QLineEdit*>("entry")->setText("   "); };
    const std::vector<Case> table = {
        {"Enter in the field saves", {key(Qt::Key_Return)}, "NowyKatalog", {"NowyKatalog"}},
        {"typed text", {type("Faktury"), key(Qt::Key_Return)}, "Faktury", {"Faktury"}},
        {"save button clicked", {type("A"), click("save")}, "A", {"A"}},
        {"give up clicked", {click("give_up")}, "", {}},
        {"Esc", {key(Qt::Key_Escape)}, "", {}},
        {"close box", {close_box()}, "", {}},
        {"empty text saved: no validator", {clear, key(Qt::Key_Return)}, "", {}},
        {"blanks returned as they are", {blanks, key(Qt::Key_Return)}, "   ", {}},
        // Tab order: the field, "Rezygnuję", "Zapamiętaj" (the order they are made in).
        {"Tab to give up, Enter", {key(Qt::Key_Tab), idle(), key(Qt::Key_Return)}, "", {}},
        {"Tab twice to save, Enter", {key(Qt::Key_Tab), idle(), key(Qt::Key_Tab), idle(), key(Qt::Key_Return)}, "NowyKatalog", {"NowyKatalog"}},
        {"Right on give up moves to save", {key(Qt::Key_Tab), idle(), key(Qt::Key_Right), idle(), key(Qt::Key_Return)}, "NowyKatalog", {"NowyKatalog"}},
        {"Left on give up moves back to the field", {key(Qt::Key_Tab), idle(), key(Qt::Key_Left), idle(), type("X"), key(Qt::Key_Return)}, "X", {"X"}},  // the text is selected on the way in
    };
    for (const auto& c : table) {
        std::vector<std::string> validated;
        drive("VQX_EDTSTR", c.steps);
        const std::string r = VQX_EDTSTR(kit.env, "NowyKatalog", 100, "Nowy katalog",
                                         std::string("Wprowadź nazwę dla nowego katalogu"_pl),
                                         [&](const std::string& s) {
                                             validated.push_back(s);
                                             return true;
                                         },
                                         nullptr);
        EXPECT_EQ(r, c.result) << c.name;
        EXPECT_EQ(validated, c.validated) << c.name;
        EXPECT_EQ(find_window("VQX_EDTSTR"), nullptr) << c.name;
    }
}

TEST(EdtStr, ARejectedTextFlashesSoundsAndStays) {
    Kit kit;
    std::vector<QColor> during;
    kit.pauser.probe = [&] {
        QWidget* d = find_window("VQX_EDTSTR");
        if (d) during.push_back(d->findChild<QLineEdit*>("entry")->palette().color(QPalette::Base));
    };
    int calls = 0;
    drive("VQX_EDTSTR", {key(Qt::Key_Return), idle(),
                         [&](QWidget* d) {
                             auto* e = d->findChild<QLineEdit*>("entry");
                             EXPECT_EQ(e->text(), QStringLiteral("Stary"));  // still there for another try
                             EXPECT_NE(e->palette().color(QPalette::Base), gui::kErrorColour);
                         },
                         key(Qt::Key_Return), idle(), key(Qt::Key_Escape)});
    const std::string r = VQX_EDTSTR(kit.env, "Stary", 100, "Zmiana nazwy", "", [&](const std::string&) {
        ++calls;
        return false;
    }, nullptr);
    EXPECT_EQ(r, "");
    EXPECT_EQ(calls, 2);
    ASSERT_EQ(kit.tone.calls.size(), 2u);
    EXPECT_EQ(kit.tone.calls[0].frequency, 500);
    EXPECT_EQ(kit.tone.calls[0].duration, 1);
    EXPECT_EQ(kit.pauser.pauses, (std::vector<int>{20, 20}));
    EXPECT_EQ(during, (std::vector<QColor>{gui::kErrorColour, gui::kErrorColour}));
}

TEST(EdtStr, LayoutWithAndWithoutAPrompt) {
    const gui::Vec B{100, 25};
    const EdtLayout bare = edtstr_layout({400, 300}, {0, 0}, 30, B);
    EXPECT_FALSE(bare.has_frame);
    EXPECT_EQ(bare.outer.w, 2 * 100 + 60 + 28);
    EXPECT_EQ(bare.outer.h, 84 + 25 + 30);
    EXPECT_EQ(bare.entry, (gui::Box{10, 45, 260, 30}));
    const double g = (bare.outer.w - 8 - 200) / 3;
    EXPECT_EQ(bare.save, (gui::Box{g, 10, 100, 25}));
    EXPECT_EQ(bare.give_up, (gui::Box{2 * g + 100, 10, 100, 25}));

    const EdtLayout wide = edtstr_layout({0, 0}, {400, 40}, 30, B);
    EXPECT_EQ(wide.frame.w, 414);
    EXPECT_EQ(wide.frame.h, 49);
    EXPECT_EQ(wide.text, (gui::Box{2, 2, 410, 45}));
    EXPECT_EQ(wide.outer.w, 414 + 28);
    EXPECT_EQ(wide.frame.y, wide.outer.h - 34 - 49 - 10);

    const EdtLayout narrow = edtstr_layout({0, 0}, {50, 20}, 30, B);
    EXPECT_EQ(narrow.frame.w, 260);
    EXPECT_EQ(narrow.text.w, 256);
}

TEST(EdtStr, PromptLinesAndEntryLimit) {
    Kit kit;
    drive("VQX_EDTSTR", {[&](QWidget* d) {
                             EXPECT_EQ(d->windowTitle(), QStringLiteral("Zmiana nazwy"));
                             auto* p = d->findChild<QLabel*>("prompt");
                             ASSERT_NE(p, nullptr);
                             EXPECT_EQ(p->text(), QString::fromUtf8("Pierwsza linia\nDruga\n"));
                             auto* e = d->findChild<QLineEdit*>("entry");
                             EXPECT_EQ(e->maxLength(), 5);
                             EXPECT_EQ(e->text(), QStringLiteral("Katal"));
                         },
                         key(Qt::Key_Return)});
    EXPECT_EQ(VQX_EDTSTR(kit.env, "Katalog", 5, "Zmiana nazwy", "Pierwsza linia;Druga;", {}, nullptr), "Katal");
}

}  // namespace
